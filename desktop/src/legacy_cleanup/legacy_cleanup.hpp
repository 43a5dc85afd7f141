#pragma once
/// Removal of the two earlier editions' installations at start-up.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/process_start.hpp"

namespace tarnwick::legacy_cleanup {

/// Runs a program with its arguments, waits, and answers its exit code and output (or why it could not
/// start).
using CommandRunner =
    std::function<common::result<platform::ToolOutput>(const std::string&, const std::vector<std::string>&)>;
/// Starts a program and does not wait for it.
using DetachedStarter = std::function<common::status(const std::string&, const std::vector<std::string>&)>;

/// What the clean-up works with; unset folders are nullopt.
struct CleanupEnvironment {
    CommandRunner run;
    DetachedStarter start;
    std::optional<std::filesystem::path> local_app_data;  ///< stands for LOCALAPPDATA
    std::optional<std::filesystem::path> app_data;        ///< stands for APPDATA
    std::optional<std::filesystem::path> profile;
};

/// This system's probes, starter and folders.
CleanupEnvironment system_cleanup_environment();

/// The clean-up's own log: standard output, plus the file when it could be opened.
class CleanupLog {
  public:
    explicit CleanupLog(std::optional<std::filesystem::path> file);
    ~CleanupLog();
    CleanupLog(const CleanupLog&) = delete;
    CleanupLog& operator=(const CleanupLog&) = delete;

    /// Prints and appends one line; write failures are ignored.
    void write(std::string_view line);

  private:
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

/// Formats "[%Y-%m-%d %H:%M:%S] {message}" in local time and writes it.
void write_cleanup_log(CleanupLog& log, std::string_view message);

/// The log file: LOCALAPPDATA/<identifier>/logs/legacy-cleanup.log, else in `config_dir`.
std::filesystem::path cleanup_log_path(const CleanupEnvironment& environment,
                                       const std::filesystem::path& config_dir);

/// The uninstall key of an edition.
std::string uninstall_key(std::string_view name);

/// The value of the first line naming QuietUninstallString: the text after "REG_SZ", trimmed.
std::optional<std::string> parse_quiet_uninstall_string(std::string_view output);

/// Splits a command value into program and arguments (a quoted program path keeps its blanks).
std::pair<std::string, std::vector<std::string>> split_uninstall_command(std::string_view value);

/// The per-edition steps over the table of earlier editions.
void cleanup_legacy_editions(CleanupLog& log, const CleanupEnvironment& environment);

/// Opens the log and runs the clean-up with this system's environment.
void cleanup_legacy_installs(const std::filesystem::path& config_dir);
void cleanup_legacy_installs(const std::filesystem::path& config_dir, const CleanupEnvironment& environment);

}  // namespace tarnwick::legacy_cleanup
