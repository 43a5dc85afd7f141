#include "system/folder_reveal.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_manager.hpp"

namespace tarnwick::system {

std::string to_windows_separators(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::vector<std::string> explorer_arguments(const std::string& path, bool is_directory) {
    if (is_directory) return {path};
    return {"/select,", path};
}

common::status show_in_folder(const std::string& path) {
    // Paths of this machine keep "/"; only the Windows layer converts them.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(path), error);
    if (error || !fs::exists(status)) return common::fail(fmt::format("路径不存在: {}", path));
    auto started = fs::is_directory(status) ? platform::reveal_folder(path) : platform::reveal_file(path);
    if (!started) return common::fail(fmt::format("打开目录失败: {}", started.error()));
    return {};
}

}  // namespace tarnwick::system
