/*
 * Writes formatted log lines to one file while counting its bytes, and renames the file before a
 * line would overfill it. The sink base class calls the write and flush hooks under its mutex,
 * which also guards the count and the rotation.
 */
#include "base/rotating_file_sink.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace tarnwick::base {

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes)
    : m_path(std::move(path)), m_max_bytes(max_bytes) {
    m_file.open(m_path.string(), false);
    // Counts what an earlier run left, since the file is opened for appending.
    m_size = m_file.size();
}

std::filesystem::path RotatingFileSink::set_aside_name(const std::filesystem::path& path) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    const std::string base = path.stem().string();
    std::filesystem::path candidate = path.parent_path() / fmt::format("{}.{}.log", base, stamp);
    // If the stamped name exists, "_1" is tried, then "_2", so files set aside within one second
    // stay apart.
    for (int n = 1; std::filesystem::exists(candidate); ++n) {
        candidate = path.parent_path() / fmt::format("{}.{}_{}.log", base, stamp, n);
    }
    return candidate;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    // With a limit of 1000 and 900 written, 100 bytes still fit and 101 rotate. An empty file
    // takes even an oversized line, as rotating would gain nothing.
    if (m_size > 0 && m_size + formatted.size() > m_max_bytes) rotate();
    m_file.write(formatted);
    m_size += formatted.size();
}

void RotatingFileSink::flush_() {
    m_file.flush();
}

void RotatingFileSink::rotate() {
    m_file.close();
    std::error_code error;
    std::filesystem::rename(m_path, set_aside_name(m_path), error);
    // When the rename fails the same file is appended to again rather than losing lines.
    m_file.open(m_path.string(), false);
    // Zero after a successful rename; after a failed one the old size, so the next line tries
    // again.
    m_size = m_file.size();
}

}  // namespace tarnwick::base
