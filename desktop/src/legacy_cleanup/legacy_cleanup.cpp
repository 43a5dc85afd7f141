/*
 * Clears what two earlier editions left behind for a Windows user: the install directory and the
 * Start menu and desktop shortcuts, with a silent uninstall where one is registered. For each
 * edition it probes for traces, backs off when the program is running, then tries the registered
 * uninstaller and deletes the directory itself only if that was not started. Commands and folders
 * come in through CleanupEnvironment. Failed steps are logged or passed over, and the next edition
 * still gets its turn.
 */
#include "legacy_cleanup/legacy_cleanup.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "common/console.hpp"
#include "common/text.hpp"
#include "platform/known_folders.hpp"

namespace tarnwick::legacy_cleanup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view edition_names[] = {"Corvane", "ystrel-desktop"};

// Runs of blanks count as one separator, so no empty piece comes out; quotes have no meaning here.
std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !blank(s[i])) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// An error while checking, such as denied access, counts as not existing instead of throwing.
bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A folder that cannot be resolved becomes nullopt, and the steps that depend on it are skipped.
std::optional<fs::path> resolved(common::result<fs::path> folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

void clean_edition(CleanupLog& log, const CleanupEnvironment& env, std::string_view name) {
    const std::string key = uninstall_key(name);
    const std::optional<fs::path> install_dir =
        env.local_app_data ? std::optional<fs::path>(*env.local_app_data / std::string(name)) : std::nullopt;

    // Either trace is enough: the registry key, shown by reg exiting with 0, or the install
    // directory. With neither, the function returns before it logs anything.
    auto detection = env.run("reg", {"query", key});
    const bool present =
        (detection && detection->exit_code == 0) || (install_dir && exists_quietly(*install_dir));
    if (!present) return;
    write_cleanup_log(log, fmt::format("检测到旧版本 {} 残留，开始清理", name));

    const std::string image = fmt::format("{}.exe", name);
    // The output is searched for the image name to tell whether the filter matched. On a match the
    // registry, files and shortcuts all stay as they are.
    auto running = env.run("tasklist", {"/FI", fmt::format("IMAGENAME eq {}", image), "/NH"});
    if (running && common::utf8_lossy(running->standard_output).find(image) != std::string::npos) {
        write_cleanup_log(log, fmt::format("跳过清理 {}：进程仍在运行", name));
        return;
    }

    // Decides the directory's fate below: env.start does not wait, so a started uninstaller may
    // still be working in that directory, and deleting it would get in its way.
    bool uninstaller_started = false;
    auto lookup = env.run("reg", {"query", key, "/v", "QuietUninstallString"});
    if (lookup && lookup->exit_code == 0) {
        if (auto value = parse_quiet_uninstall_string(common::utf8_lossy(lookup->standard_output))) {
            write_cleanup_log(log, fmt::format("正在静默卸载旧版本 {}: {}", name, *value));
            auto [program, arguments] = split_uninstall_command(*value);
            auto started = env.start(program, arguments);
            if (started) {
                write_cleanup_log(log, fmt::format("已启动旧版本 {} 的卸载程序", name));
                uninstaller_started = true;
            } else {
                write_cleanup_log(log, fmt::format("启动卸载程序失败: {} - {}", *value, started.error()));
            }
        }
    }

    if (!uninstaller_started && install_dir && exists_quietly(*install_dir)) {
        std::error_code ec;
        fs::remove_all(*install_dir, ec);
        if (!ec) {
            write_cleanup_log(log, fmt::format("已删除旧安装目录: {}", install_dir->string()));
        } else {
            write_cleanup_log(
                log, fmt::format("删除旧安装目录失败: {} - {}", install_dir->string(), ec.message()));
        }
    }

    // Shortcuts are removed whether the uninstaller was started or not; a failed removal leaves no
    // log line.
    if (env.app_data) {
        const fs::path shortcut =
            *env.app_data / "Microsoft" / "Windows" / "Start Menu" / "Programs" / fmt::format("{}.lnk", name);
        std::error_code ec;
        if (exists_quietly(shortcut) && fs::remove(shortcut, ec) && !ec) {
            write_cleanup_log(log, fmt::format("已删除开始菜单快捷方式: {}", shortcut.string()));
        }
    }
    if (env.profile) {
        const fs::path shortcut = *env.profile / "Desktop" / fmt::format("{}.lnk", name);
        std::error_code ec;
        if (exists_quietly(shortcut) && fs::remove(shortcut, ec) && !ec) {
            write_cleanup_log(log, fmt::format("已删除桌面快捷方式: {}", shortcut.string()));
        }
    }
    write_cleanup_log(log, fmt::format("{} 清理完成", name));
}

}  // namespace

CleanupEnvironment system_cleanup_environment() {
    CleanupEnvironment env;
    env.run = platform::run_system_tool;
    env.start = platform::start_detached;
    // The known-folder resolvers already treat empty and relative values as unset.
    env.local_app_data = resolved(platform::local_app_data_dir());
    env.app_data = resolved(platform::roaming_app_data_dir());
    env.profile = resolved(platform::home_dir());
    return env;
}

// Without a file, or when it cannot be opened, m_file stays null and lines go to standard output
// alone. An error creating the directory is not checked here; fopen then fails.
CleanupLog::CleanupLog(std::optional<fs::path> file) {
    if (!file) return;
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    m_file = std::fopen(file->c_str(), "a");
}

CleanupLog::~CleanupLog() {
    if (m_file) std::fclose(m_file);
}

void CleanupLog::write(std::string_view line) {
    // One lock covers both outputs, so lines from several threads stay whole and in the same order
    // in each.
    std::lock_guard lock(m_mutex);
    // The newline is stripped for print_out but kept for the file, so callers must supply it to
    // keep file lines apart.
    common::print_out(line.ends_with('\n') ? line.substr(0, line.size() - 1) : line);
    if (m_file) {
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fflush(m_file);
    }
}

void write_cleanup_log(CleanupLog& log, std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    log.write(fmt::format("[{}] {}\n", stamp, message));
}

fs::path cleanup_log_path(const CleanupEnvironment& environment, const fs::path& config_dir) {
    if (environment.local_app_data) {
        return *environment.local_app_data / std::string(base::app_identifier) / "logs" /
               "legacy-cleanup.log";
    }
    return config_dir / "legacy-cleanup.log";
}

std::string uninstall_key(std::string_view name) {
    return fmt::format("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", name);
}

std::optional<std::string> parse_quiet_uninstall_string(std::string_view output) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.find("QuietUninstallString") == std::string_view::npos) continue;
        const size_t marker = line.find("REG_SZ");
        if (marker == std::string_view::npos) return std::nullopt;
        std::string_view value = line.substr(marker + 6);
        if (const size_t second = value.find("REG_SZ"); second != std::string_view::npos)
            value = value.substr(0, second);
        value = common::trim(value);
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::pair<std::string, std::vector<std::string>> split_uninstall_command(std::string_view value) {
    if (!value.empty() && value.front() == '"') {
        const size_t closing = value.find('"', 1);
        if (closing != std::string_view::npos) {
            return {std::string(value.substr(1, closing - 1)),
                    split_blanks(common::trim(value.substr(closing + 1)))};
        }
    }
    std::vector<std::string> pieces = split_blanks(value);
    if (pieces.empty()) return {std::string(), {}};
    std::string program = pieces.front();
    pieces.erase(pieces.begin());
    return {program, pieces};
}

void cleanup_legacy_editions(CleanupLog& log, const CleanupEnvironment& environment) {
    for (std::string_view name : edition_names) clean_edition(log, environment, name);
}

void cleanup_legacy_installs(const fs::path& config_dir) {
    cleanup_legacy_installs(config_dir, system_cleanup_environment());
}

void cleanup_legacy_installs(const fs::path& config_dir, const CleanupEnvironment& environment) {
    // Opening the log creates the file even when no edition is found; it is closed when this call
    // returns.
    CleanupLog log(cleanup_log_path(environment, config_dir));
    cleanup_legacy_editions(log, environment);
}

}  // namespace tarnwick::legacy_cleanup
