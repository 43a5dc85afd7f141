#pragma once
/// The diagnostics archive: configuration, run state, panic report and recent logs in one tar.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "diagnostics/tar_writer.hpp"

namespace tarnwick::diagnostics {

/// Whether the file changed at most 48 hours before `now`, or lies in the future.
bool is_recent_log(const std::filesystem::path& path,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Newest modification time first; files whose time cannot be read go last.
std::vector<std::filesystem::path> order_paths_by_metadata(std::vector<std::filesystem::path> paths);

/// Recent regular ".log" files of `folder` whose name matches, newest first; empty when unlistable.
std::vector<std::filesystem::path> collect_recent_logs(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& name_matches,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Adds the file at `source` under `name` with its size, mode (0644, 0444 read-only) and time.
common::status append_archive_file(TarWriter& archive, const std::string& name,
                                   const std::filesystem::path& source);

/// Packs the archive into workspace/diagnostics and answers its path. `config_dir` holds the
/// configuration files and the run-state record; `log_dir` is the app's log folder, if known.
common::result<std::string> export_diagnostics_tar(const std::filesystem::path& workspace,
                                                   const std::filesystem::path& config_dir,
                                                   const std::optional<std::filesystem::path>& log_dir);

}  // namespace tarnwick::diagnostics
