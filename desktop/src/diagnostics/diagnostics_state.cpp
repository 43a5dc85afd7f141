/*
 * Reports on the previous run by joining the in-memory fields with the startup failure read from
 * the run-state file, and lets the abnormal flag be cleared in memory; locked turns a lock failure
 * into an error result.
 */
#include "diagnostics/diagnostics_state.hpp"

#include <system_error>

#include "diagnostics/run_state.hpp"

namespace tarnwick::diagnostics {

namespace {

// std::mutex is never left poisoned, but locking can still fail with a system error.
template <class F>
auto locked(F&& f) -> common::result<decltype(f())> {
    try {
        // A void call has no value to pass on, so it needs its own branch that returns an empty
        // success.
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            return {};
        } else {
            return f();
        }
    } catch (const std::system_error&) {
        return common::fail(std::string(lock_poisoned_text));
    }
}

}  // namespace

std::filesystem::path DiagnosticsState::folder() {
    return dir.get();
}

common::result<nlohmann::ordered_json> diagnostics_status(DiagnosticsState& state) {
    auto abnormal = locked([&] { return state.last_run_abnormal.get(); });
    if (!abnormal) return common::fail(abnormal.error());
    // The two fields are locked one after the other, so they are not a joint snapshot.
    auto started = locked([&] { return state.last_run_started_at.get(); });
    if (!started) return common::fail(started.error());
    nlohmann::ordered_json status;
    status["lastRunAbnormal"] = *abnormal;
    if (*started) status["lastRunStartedAt"] = **started;
    // A missing or unreadable record is no error here; the key is just left out.
    const auto record = read_run_state(state.folder());
    if (record && record->last_startup_failure) {
        status["lastStartupFailure"] = startup_failure_json(*record->last_startup_failure);
    }
    return status;
}

common::status clear_last_run_abnormal(DiagnosticsState& state) {
    return locked([&] { state.last_run_abnormal.set(false); });
}

}  // namespace tarnwick::diagnostics
