#pragma once
/// Daily log files of the child processes: rotation, retention and opening for appending.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::sidecar {

/// An open log file (append mode). Closes its descriptor when dropped.
class LogFile {
  public:
    explicit LogFile(int fd) : m_fd(fd) {}
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    int fd() const { return m_fd; }
    /// Appends `bytes` with one write call where the system allows; failures are ignored.
    void write(std::string_view bytes);

  private:
    int m_fd;
};

/// A day's file larger than this is set aside before the day's file is opened.
inline constexpr std::uintmax_t sidecar_log_limit = 5'242'880;
/// How many of a child's files the clean-up keeps.
inline constexpr std::size_t sidecar_log_keep = 7;

/// "{name}-YYYY-MM-DD" with the UTC date of `now`.
std::string sidecar_log_stem(std::string_view name, std::chrono::system_clock::time_point now);

/// Creates `folder`, rotates the day's oversized file, deletes all but the 7 newest files of the
/// child and opens the day's file for appending. Nothing (after a line on standard error) on failure.
std::unique_ptr<LogFile> open_sidecar_log(
    const std::filesystem::path& folder, std::string_view name,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// The engine's log file shared between start_engine and the output pump.
struct LogSink {
    std::mutex mutex;
    std::unique_ptr<LogFile> file;
};

/// The app's log folder, or the system's temporary folder when it cannot be given.
std::filesystem::path child_log_dir();

}  // namespace tarnwick::sidecar
