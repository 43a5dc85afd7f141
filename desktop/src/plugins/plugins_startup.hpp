#pragma once
/// The shell's side of installing the shipped plugins, and the setup hook's step that installs
/// the shipped skills and plugins on the serial worker.

#include "base/app_handle.hpp"
#include "common/result.hpp"

namespace tarnwick::plugins {

/// `init_plugins` for the user's home folder and the application's resource folder.
common::status init_plugins(base::AppHandle& app);

/// Setup-hook step: queues `init_skills`, then `init_plugins`, on the serial worker and waits for
/// both; a failure is printed to standard error ("[tarnwick] 初始化内置技能失败: {}",
/// "[tarnwick] 初始化内置插件失败: {}") and the start goes on. Without a worker both run here.
void install_shipped_skills_and_plugins(base::AppHandle& app);

}  // namespace tarnwick::plugins
