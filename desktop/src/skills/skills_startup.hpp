#pragma once
/// The shell's side of installing the shipped skills: the system's home folder and the
/// application's resource folder.

#include <filesystem>
#include <optional>

#include "base/app_handle.hpp"
#include "common/result.hpp"

namespace tarnwick::skills {

/// The application's resource folder; none when the program does not know it.
std::optional<std::filesystem::path> resource_folder(const base::AppHandle& app);

/// `init_skills` for the user's home folder and the application's resource folder.
common::status init_skills(base::AppHandle& app);

}  // namespace tarnwick::skills
