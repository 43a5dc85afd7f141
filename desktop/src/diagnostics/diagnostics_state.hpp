#pragma once
/// What the run-state diagnostics know about this run and the one before it.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tarnwick::diagnostics {

/// Managed state: the run-state folder, the start time of this run (ms since the epoch) and
/// whether the previous run ended abnormally, each behind its own lock.
struct DiagnosticsState {
    explicit DiagnosticsState(std::filesystem::path folder) : dir(std::move(folder)) {}

    std::mutex dir_lock;
    std::filesystem::path dir;
    std::mutex started_lock;
    std::optional<std::int64_t> last_run_started_at;
    std::mutex abnormal_lock;
    bool last_run_abnormal = false;
};

}  // namespace tarnwick::diagnostics
