#pragma once
/// The run-state folder, this run's start time and whether the previous run ended abnormally.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tarnwick::diagnostics {

/// Refusal of the status commands when a field's lock cannot be taken.
inline constexpr std::string_view lock_poisoned_text = "diagnostics state lock poisoned";

/// Managed state of the diagnostics commands.
class DiagnosticsState {
public:
    explicit DiagnosticsState(std::filesystem::path dir) : m_dir(std::move(dir)) {}

    /// Folder of run-state.json (the configuration folder).
    const std::filesystem::path& dir() const { return m_dir; }
    common::result<std::optional<std::uint64_t>> last_run_started_at() const;
    common::status set_last_run_started_at(std::optional<std::uint64_t> value);
    common::result<bool> last_run_abnormal() const;
    common::status set_last_run_abnormal(bool value);

private:
    const std::filesystem::path m_dir;
    mutable std::mutex m_started_mutex;
    std::optional<std::uint64_t> m_last_run_started_at;
    mutable std::mutex m_abnormal_mutex;
    bool m_last_run_abnormal = false;
};

/// Setup hook: marks this run "running" and fills the state; a failure is printed and left.
void init_diagnostics_on_setup(DiagnosticsState& state, std::string_view version);
/// Exit sequence: marks the run clean; a failure is printed and the exit goes on.
void mark_clean_exit_on_exit(DiagnosticsState& state);

/// {lastRunAbnormal, lastRunStartedAt?, lastStartupFailure?}, the failure read from disk now.
common::result<nlohmann::ordered_json> diagnostics_status(const DiagnosticsState& state);

}  // namespace tarnwick::diagnostics
