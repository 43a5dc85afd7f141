#pragma once
/// A log file that is set aside under a new name once it would grow past a size; set-aside
/// files are never deleted.

#include <cstdint>
#include <filesystem>
#include <mutex>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

namespace tarnwick::base {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    /// Appends to `path`; the file is set aside before a line would take it past `max_bytes`.
    RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes);

    /// The name a full file gets: its base name, a time stamp (and a counter when taken), ".log".
    static std::filesystem::path set_aside_name(const std::filesystem::path& path);

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

  private:
    void rotate();

    std::filesystem::path m_path;
    std::uint64_t m_max_bytes;
    std::uint64_t m_size = 0;
    spdlog::details::file_helper m_file;
};

}  // namespace tarnwick::base
