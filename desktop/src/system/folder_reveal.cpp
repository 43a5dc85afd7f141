#include "system/folder_reveal.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/shell_log.hpp"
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
    std::string printed;
    auto started = fs::is_directory(status) ? platform::reveal_folder(path, printed)
                                            : platform::reveal_file(path, printed);
    // What the desktop's opener printed (a failed one prints its whole fallback search) is for
    // the log files; the failure reaches the page as its one line.
    if (!printed.empty()) {
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        base::file_only_logger()->warn("[tarnwick] 打开目录的程序输出:\n{}", printed);
    }
    if (!started) return common::fail(fmt::format("打开目录失败: {}", started.error()));
    return {};
}

}  // namespace tarnwick::system
