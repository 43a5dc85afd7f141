#pragma once
/// Revealing a path in the file manager: a folder opened, a file selected in its folder.

#include <string>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::system {

/// Every "/" replaced by "\", as the Windows layer hands paths to Explorer.
std::string to_windows_separators(std::string path);

/// Explorer's arguments: the folder itself, or "/select," and the file.
std::vector<std::string> explorer_arguments(const std::string& path, bool is_directory);

/// Reveals `path`: "路径不存在: {path}" when it cannot be read (nothing is started),
/// "打开目录失败: {error}" when the file manager cannot be started.
common::status show_in_folder(const std::string& path);

}  // namespace tarnwick::system
