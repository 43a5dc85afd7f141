#pragma once
/// The run-state record (run-state.json): whether the last run ended cleanly, and the last
/// startup failure reported.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tarnwick::diagnostics {

enum class RunStatus { running, clean };

struct StartupFailure {
    std::string kind;
    std::uint64_t at = 0;
    std::optional<std::string> message;
};

struct RunState {
    RunStatus status = RunStatus::running;
    std::optional<std::uint64_t> started_at;
    std::optional<std::uint64_t> exited_at;
    std::optional<std::string> app_version;
    std::optional<StartupFailure> last_startup_failure;
};

/// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_millis();

/// {kind, at, message?} with absent keys left out.
nlohmann::ordered_json startup_failure_json(const StartupFailure& failure);
/// The record as written: keys in order, absent optional keys left out.
nlohmann::ordered_json run_state_json(const RunState& state);
/// The record in `text`, or nothing when it is not a readable record.
std::optional<RunState> parse_run_state(std::string_view text);

/// dir/run-state.json, or nothing when missing or unreadable.
std::optional<RunState> read_run_state(const std::filesystem::path& dir);
/// Writes through run-state.json.tmp and a rename.
common::status write_run_state(const std::filesystem::path& dir, const RunState& state);
/// Marks this run "running"; answers whether the previous run ended without being marked clean.
common::result<bool> init_run_state(const std::filesystem::path& dir, std::string_view version);
/// Marks this run "clean".
common::status mark_clean_exit(const std::filesystem::path& dir);
/// Records a startup failure, creating a record when there is none.
common::status mark_startup_failure(const std::filesystem::path& dir, const std::string& kind,
                                    std::optional<std::string> message);
/// Removes the recorded startup failure; writes nothing without a record.
common::status clear_startup_failure(const std::filesystem::path& dir);

}  // namespace tarnwick::diagnostics
