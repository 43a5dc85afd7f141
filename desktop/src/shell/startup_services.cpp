/*
 * Thin adapters that let the start-up call the configuration, diagnostics, relay, port, skills and
 * plugins modules through one set of signatures. Most forward the call and its result unchanged;
 * the ones that do more print an outcome, convert a value or assemble options.
 */
#include "shell/startup_services.hpp"

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "base/async_runtime.hpp"
#include "common/console.hpp"
#include "config/config_store.hpp"
#include "diagnostics/run_state.hpp"
#include "framework/facility.hpp"
#include "panic_report/panic_report.hpp"
#include "platform/known_folders.hpp"
#include "sidecar/free_port.hpp"
#include "skills/skills_startup.hpp"
#include "vnc_proxy/vnc_proxy_state.hpp"

namespace tarnwick::shell::startup_services {

common::result<ConfigManager> create_config_manager() { return config::create_config_manager(); }

// The outcome is only printed, not returned, so a configuration that fails to load does not stop
// the caller.
void load_config(ConfigManager& manager) {
    auto loaded = config::load_config(manager);
    if (loaded) {
        common::print_out(fmt::format("配置初始化成功: 版本 {}, 首次启动: {}", loaded->version, loaded->first_launch));
    } else {
        common::print_err(fmt::format("配置初始化失败: {}", loaded.error()));
    }
}

// The lanes callback keeps a reference to the runtime, so the runtime must outlive the returned
// state and every copy of that callback.
std::shared_ptr<vnc_proxy::VncProxyState> make_vnc_proxy_state(base::AsyncRuntime& runtime) {
    vnc_proxy::RelayOptions options;
    // Made when the relay first starts, not before.
    options.lanes = [&runtime] { return runtime.lanes(vnc_proxy::default_relay_lanes); };
    return std::make_shared<vnc_proxy::VncProxyState>(runtime.io(), std::move(options));
}

common::result<bool> init_run_state(const std::filesystem::path& dir, std::string_view version) {
    return diagnostics::init_run_state(dir, version);
}

// A missing record and a record without a start time give the same empty answer, so callers cannot
// tell them apart.
std::optional<std::int64_t> read_run_state_started_at(const std::filesystem::path& dir) {
    const auto record = diagnostics::read_run_state(dir);
    if (!record || !record->started_at) return std::nullopt;
    return static_cast<std::int64_t>(*record->started_at);
}

common::status mark_clean_exit(const std::filesystem::path& dir) { return diagnostics::mark_clean_exit(dir); }

std::uint16_t find_free_port() { return sidecar::find_free_port(); }

common::status init_skills(base::AppHandle& app) { return skills::init_skills(app); }

common::status init_plugins(base::AppHandle& app) { return plugins::init_plugins(app); }

}  // namespace tarnwick::shell::startup_services
