/*
 * Brings the application up once its windows exist, and ends its child processes on exit. Set-up
 * reaches the tray, the environment, the port search, the dialog and the hard exit through the
 * SetupServices it is given, while shared state is looked up in the AppHandle. Those states must
 * be managed before either entry point runs, since a missing required one is fatal. The endpoint
 * is worked out before the build gate but published in ServerState only once the gate has passed.
 */
#include "shell/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "base/engine_endpoint.hpp"
#include "base/serial_worker.hpp"
#include "common/console.hpp"
#include "common/text.hpp"
#include "diagnostics/diagnostics_state.hpp"
#include "diagnostics/run_state.hpp"
#include "panic_report/panic_report.hpp"
#include "pellkin_child/pellkin_state.hpp"
#include "platform/message_box.hpp"
#include "platform/windows_build.hpp"
#include "plugins/plugins_startup.hpp"
#include "shell/window_handlers.hpp"
#include "sidecar/free_port.hpp"
#include "sidecar/server_state.hpp"
#include "sidecar/sidecar_state.hpp"

namespace tarnwick::shell {

namespace {

// Finds the state by its type alone; the name only goes into the message. The pointer is
// dereferenced straight after the check, so this relies on fatal not returning.
template <class T>
T& required_state(base::AppHandle& app, std::string_view name) {
    T* state = app.state<T>();
    if (state == nullptr) fatal(fmt::format("state {} is not managed", name));
    return *state;
}

// A failed init is only printed and leaves both diagnostics fields as they were, so the start-up
// goes on without them.
void init_diagnostics(base::AppHandle& app) {
    auto& diagnostics = required_state<diagnostics::DiagnosticsState>(app, "DiagnosticsState");
    const std::filesystem::path dir = diagnostics.folder();
    auto abnormal = diagnostics::init_run_state(dir, base::app_version);
    if (!abnormal) {
        common::print_err(fmt::format("[diagnostics] run-state init failed: {}", abnormal.error()));
        return;
    }
    diagnostics.last_run_abnormal.set(*abnormal);
    const auto record = diagnostics::read_run_state(dir);
    // An unreadable record and a record without a start time both end up as an empty value.
    diagnostics.last_run_started_at.set(record && record->started_at
                                            ? std::optional(static_cast<std::int64_t>(*record->started_at))
                                            : std::nullopt);
}

}  // namespace

bool windows_build_supported() {
    return platform::windows_build_supported();
}

void show_version_too_low_dialog() {
    platform::show_error_message("系统版本不兼容",
                                 "当前 Windows 版本过低，无法启动引擎。\n\n"
                                 "引擎需要 Windows 10 版本 1607 (Build 14393) 或更高版本。\n\n"
                                 "请升级您的 Windows 系统后重试。\n\n"
                                 "按 Win+R 输入 winver 可查看当前系统版本。");
}

SetupServices SetupServices::real() {
    SetupServices services;
    services.create_tray = &create_shell_tray;
    services.build_supported = &windows_build_supported;
    services.version_too_low_dialog = &show_version_too_low_dialog;
    services.hard_exit = [](int code) {
        // _Exit does not promise to flush the stdio buffers, so the last messages could be lost
        // without these two calls.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    };
    services.engine_url_variable = []() -> std::optional<std::string> {
        const char* value = std::getenv("TARNWICK_ENGINE_URL");
        // A variable that is set but empty is passed on as an empty string, not as an absent one.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    services.free_port = &sidecar::find_free_port;
    return services;
}

void setup_app(base::AppHandle& app, const SetupServices& services) {
    services.create_tray(app.application());
    init_diagnostics(app);

    // The port search is handed over as a function and is not called here.
    const base::EngineEndpoint endpoint =
        base::engine_endpoint(services.engine_url_variable(), services.free_port);
    if (endpoint.external) common::print_out(fmt::format("[tarnwick] 使用外部 engine: {}", endpoint.url));

    if (!services.build_supported()) {
        common::print_err("[tarnwick] Windows version too low, engine requires Build 14393+");
        services.version_too_low_dialog();
        services.hard_exit(1);
        // Needed when a substituted hard_exit comes back: without it, ServerState would be filled
        // and the plugins installed on an unsupported build.
        return;
    }

    auto& server = required_state<sidecar::ServerState>(app, "ServerState");
    server.url.set(endpoint.url);
    server.port.set(endpoint.port);

    plugins::install_shipped_skills_and_plugins(app);
    common::print_out("[tarnwick] Tarnwick app 已启动");
}

void on_run_event(base::AppHandle& app, framework::RunEvent event) {
    if (event != framework::RunEvent::exit) return;

    auto& diagnostics = required_state<diagnostics::DiagnosticsState>(app, "DiagnosticsState");
    // A failed mark is only printed, so the children below are still killed.
    if (auto marked = diagnostics::mark_clean_exit(diagnostics.folder()); !marked) {
        common::print_err(fmt::format("[diagnostics] failed to mark clean exit: {}", marked.error()));
    }

    auto& pellkin = required_state<pellkin_child::PellkinState>(app, "PellkinState");
    // Moving the pointer out leaves null behind, so the kill runs after the lock is released and a
    // repeated exit event finds no child to kill.
    std::unique_ptr<platform::ChildProcess> companion =
        pellkin.child.with_lock([](auto& child) { return std::move(child); });
    if (companion) {
        common::print_out("[tarnwick] Killing pellkin process...");
        (void)companion->kill();
    }

    auto& sidecar = required_state<sidecar::SidecarState>(app, "SidecarState");
    std::unique_ptr<platform::ChildProcess> engine =
        sidecar.child.with_lock([](auto& child) { return std::move(child); });
    if (engine) {
        common::print_out("[tarnwick] Killing engine sidecar...");
        (void)engine->kill();
    }

    // The worker posts its answers to the application, so it ends before the application does:
    // the task that runs is finished, queued ones are dropped.
    if (base::SerialWorker* worker = app.state<base::SerialWorker>()) worker->stop();
}

}  // namespace tarnwick::shell
