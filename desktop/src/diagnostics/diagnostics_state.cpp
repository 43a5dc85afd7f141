#include "diagnostics/diagnostics_state.hpp"

#include <system_error>

#include "diagnostics/run_state.hpp"

namespace tarnwick::diagnostics {

namespace {

// std::mutex is never left poisoned, but locking can still fail with a system error.
template <class F>
auto locked(std::mutex& mutex, F&& f) -> common::result<decltype(f())> {
    try {
        std::lock_guard lock(mutex);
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
    std::lock_guard lock(dir_lock);
    return dir;
}

common::result<nlohmann::ordered_json> diagnostics_status(DiagnosticsState& state) {
    auto abnormal = locked(state.abnormal_lock, [&] { return state.last_run_abnormal; });
    if (!abnormal) return common::fail(abnormal.error());
    auto started = locked(state.started_lock, [&] { return state.last_run_started_at; });
    if (!started) return common::fail(started.error());
    nlohmann::ordered_json status;
    status["lastRunAbnormal"] = *abnormal;
    if (*started) status["lastRunStartedAt"] = **started;
    const auto record = read_run_state(state.folder());
    if (record && record->last_startup_failure) {
        status["lastStartupFailure"] = startup_failure_json(*record->last_startup_failure);
    }
    return status;
}

common::status clear_last_run_abnormal(DiagnosticsState& state) {
    return locked(state.abnormal_lock, [&] { state.last_run_abnormal = false; });
}

}  // namespace tarnwick::diagnostics
