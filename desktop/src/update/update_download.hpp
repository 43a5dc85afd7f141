#pragma once
/// Streaming an installer into the downloads folder with progress reports.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace spdlog {
class logger;
}

namespace tarnwick::update {

/// One progress report of a download.
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    double percentage = 0;
};

/// The event payload with its keys in their fixed order.
nlohmann::ordered_json to_json(const DownloadProgress& progress);

/// A download stalls out when no byte arrives for this long.
inline constexpr long default_stall_timeout_ms = 60'000;

struct DownloadOptions {
    /// The folder that receives the file; created with its parents once the answer is good.
    std::function<common::result<std::filesystem::path>()> downloads_dir;
    long stall_timeout_ms = default_stall_timeout_ms;
    /// A report during the download (only while the size is known).
    std::function<void(const DownloadProgress&)> on_progress;
    /// The report at the end, with percentage 100.
    std::function<void(const DownloadProgress&)> on_finished;
    /// Where the lines go; the commands' logger when null.
    std::shared_ptr<spdlog::logger> logger;
};

/// Downloads `url` to "<downloads>/<name>" through "<name>.part" and answers the final path.
/// Failures are the rejection texts of the download command.
common::result<std::filesystem::path> download_installer(const std::string& url,
                                                         const DownloadOptions& options);

}  // namespace tarnwick::update
