#include "diagnostics/diagnostics_state.hpp"

#include <cstdio>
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

common::result<std::optional<std::uint64_t>> DiagnosticsState::last_run_started_at() const {
    return locked(m_started_mutex, [&] { return m_last_run_started_at; });
}

common::status DiagnosticsState::set_last_run_started_at(std::optional<std::uint64_t> value) {
    return locked(m_started_mutex, [&] { m_last_run_started_at = value; });
}

common::result<bool> DiagnosticsState::last_run_abnormal() const {
    return locked(m_abnormal_mutex, [&] { return m_last_run_abnormal; });
}

common::status DiagnosticsState::set_last_run_abnormal(bool value) {
    return locked(m_abnormal_mutex, [&] { m_last_run_abnormal = value; });
}

void init_diagnostics_on_setup(DiagnosticsState& state, std::string_view version) {
    auto abnormal = init_run_state(state.dir(), version);
    if (!abnormal) {
        std::fprintf(stderr, "[diagnostics] run-state init failed: %s\n", abnormal.error().c_str());
        std::fflush(stderr);
        return;
    }
    (void)state.set_last_run_abnormal(*abnormal);
    const auto record = read_run_state(state.dir());
    (void)state.set_last_run_started_at(record ? record->started_at : std::nullopt);
}

void mark_clean_exit_on_exit(DiagnosticsState& state) {
    if (auto marked = mark_clean_exit(state.dir()); !marked) {
        std::fprintf(stderr, "[diagnostics] failed to mark clean exit: %s\n", marked.error().c_str());
        std::fflush(stderr);
    }
}

common::result<nlohmann::ordered_json> diagnostics_status(const DiagnosticsState& state) {
    auto abnormal = state.last_run_abnormal();
    if (!abnormal) return common::fail(abnormal.error());
    auto started = state.last_run_started_at();
    if (!started) return common::fail(started.error());
    nlohmann::ordered_json status;
    status["lastRunAbnormal"] = *abnormal;
    if (*started) status["lastRunStartedAt"] = **started;
    const auto record = read_run_state(state.dir());
    if (record && record->last_startup_failure) {
        status["lastStartupFailure"] = startup_failure_json(*record->last_startup_failure);
    }
    return status;
}

}  // namespace tarnwick::diagnostics
