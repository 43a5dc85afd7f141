#pragma once
/// What the run-state diagnostics know about this run and the one before it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/guarded.hpp"
#include "common/result.hpp"

namespace tarnwick::diagnostics {

/// Managed state: the run-state folder, the start time of this run (ms since the epoch) and
/// whether the previous run ended abnormally, each behind its own lock.
struct DiagnosticsState {
    explicit DiagnosticsState(std::filesystem::path folder) : dir(std::move(folder)) {}

    common::Guarded<std::filesystem::path> dir;
    common::Guarded<std::optional<std::int64_t>> last_run_started_at;
    common::Guarded<bool> last_run_abnormal{false};

    /// A copy of `dir`, taken under its lock.
    std::filesystem::path folder();
};

/// Refusal of the status commands when a field's lock cannot be taken.
inline constexpr std::string_view lock_poisoned_text = "diagnostics state lock poisoned";

/// {lastRunAbnormal, lastRunStartedAt?, lastStartupFailure?}, the failure read from disk now.
common::result<nlohmann::ordered_json> diagnostics_status(DiagnosticsState& state);
/// Sets `last_run_abnormal` false; the record on disk is not changed.
common::status clear_last_run_abnormal(DiagnosticsState& state);

}  // namespace tarnwick::diagnostics
