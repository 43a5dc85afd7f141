#include "shell/run.hpp"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>

#include "base/app_paths.hpp"
#include "base/async_runtime.hpp"
#include "base/context_thread.hpp"
#include "base/serial_worker.hpp"
#include "base/shell_log.hpp"
#include "common/console.hpp"
#include "common/program_path.hpp"
#include "config/config_manager.hpp"
#include "config/config_store.hpp"
#include "diagnostics/diagnostics_state.hpp"
#include "framework/application.hpp"
#include "framework/facilities/http_facility.hpp"
#include "framework/facilities/shell_facility.hpp"
#include "framework/facility.hpp"
#include "framework/single_instance.hpp"
#include "framework/toolkit_log.hpp"
#include "panic_report/panic_report.hpp"
#include "pellkin_child/pellkin_state.hpp"
#include "platform/process_arguments.hpp"
#include "platform/termination_signals.hpp"
#include "shell/app_context.hpp"
#include "shell/command_list.hpp"
#include "shell/setup.hpp"
#include "shell/window_handlers.hpp"
#include "sidecar/server_state.hpp"
#include "sidecar/sidecar_state.hpp"
#include "vnc_proxy/vnc_proxy_state.hpp"

const framework::AssetTable& web_assets();

namespace tarnwick::shell {

namespace {

// Everything the running shell keeps; it lives until the process ends.
struct Shell {
    base::StateRegistry states;
    std::unique_ptr<base::AsyncRuntime> runtime;
    base::CommandTable table;
    std::unique_ptr<framework::Application> application;
    std::unique_ptr<base::AppHandle> handle;
    std::unique_ptr<framework::SingleInstance> instance;
    /// What the page started with `shell|spawn`; their groups end with the shell.
    std::shared_ptr<framework::SpawnedChildren> page_children;
};

// The exit that a termination signal asks for: one that arrives before the application exists
// is kept until it does, so that an interrupt during start-up still ends the run in order.
class SignalledExit {
  public:
    void request() {
        std::lock_guard lock(m_mutex);
        m_requested = true;
        if (m_app != nullptr) m_app->request_exit(0);
    }
    void attach(framework::Application& app) {
        std::lock_guard lock(m_mutex);
        m_app = &app;
        if (m_requested) m_app->request_exit(0);
    }

  private:
    std::mutex m_mutex;
    framework::Application* m_app = nullptr;
    bool m_requested = false;
};

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

std::string working_folder() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

std::filesystem::path program_folder() {
    auto folder = common::program_folder();
    return folder ? *folder : std::filesystem::path();
}

std::string signal_name(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? fmt::format("SIG{}", abbreviation) : fmt::format("signal {}", signal);
}

// Start-up step 4: loads the configuration and prints its outcome.
void load_and_report_config(const config::ConfigManager& manager) {
    auto loaded = config::load_config(manager);
    if (loaded) {
        common::print_out(
            fmt::format("配置初始化成功: 版本 {}, 首次启动: {}", loaded->version, loaded->first_launch));
    } else {
        common::print_err(fmt::format("配置初始化失败: {}", loaded.error()));
    }
}

// No relay running; its lanes are made when it first starts, not before.
std::shared_ptr<vnc_proxy::VncProxyState> make_vnc_proxy_state(base::AsyncRuntime& runtime) {
    vnc_proxy::RelayOptions options;
    options.lanes = [&runtime] { return runtime.lanes(vnc_proxy::default_relay_lanes); };
    return std::make_shared<vnc_proxy::VncProxyState>(runtime.io(), std::move(options));
}

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

void run() {
    // Lines must leave at once even when standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before the first line: where the terminal shows warnings only, the rest goes to the log files.
    base::route_standard_output(base::terminal_shows_from_environment());
    auto* shell = new Shell();
    // An interrupt in the terminal, a termination request or a hang-up ends the shell as exit_app
    // does: the run-state record marked clean and both children stopped. Taken from the start;
    // the exit is requested once the application exists, and waits in the loop's queue until the
    // setup hook has run.
    auto* signalled = new SignalledExit();
    platform::on_termination_signal([signalled](int signal) {
        common::print_out(fmt::format("[tarnwick] {} received, exiting", signal_name(signal)));
        signalled->request();
    });
    const std::vector<std::string> args = platform::process_arguments();
    bool automation = false;
    for (const auto& arg : args) {
        if (arg == "--automation") automation = true;
    }

    // 1. A second launch hands over before it touches any configuration or log file.
    framework::InstanceCheck check =
        framework::check_single_instance(base::app_identifier, framework::HandOver{args, working_folder()});
    if (check.kind == framework::InstanceCheck::Kind::handed_over) end_process(0);
    shell->instance = std::move(check.instance);

    // 2. The configuration manager; the report handler does not exist yet.
    auto manager = config::create_config_manager();
    if (!manager) fatal(fmt::format("无法初始化配置管理器: {}", manager.error()));

    // 3. From here on every fatal error leaves a report beside the engine configuration.
    const std::filesystem::path report_dir = panic_report::report_folder_for(manager->config_dir());
    panic_report::install(report_dir);

    // 4.
    load_and_report_config(*manager);

    // 5. The date is taken once: the dated log keeps its name for the whole run.
    const std::string dated_name = base::dated_log_name(local_now());

    // 6. The log first, so that the other steps' lines land in it.
    auto log_dir = base::app_log_dir();
    const common::status log_ready = log_dir
                                         ? base::configure_shell_log(base::LogTargets{*log_dir, dated_name})
                                         : common::status(common::fail(log_dir.error()));

    // The toolkit's own warnings (a file chooser prints dozens) are for the log files; where the
    // terminal shows everything they are printed there too, as records of the shell's log.
    framework::route_toolkit_messages(
        [files_only = base::terminal_shows_from_environment() ==
                      base::TerminalShows::warnings](const framework::ToolkitMessage& message) {
            const auto logger = files_only ? base::file_only_logger() : spdlog::default_logger();
            const bool grave = message.level == framework::ToolkitLevel::critical ||
                               message.level == framework::ToolkitLevel::warning ||
                               message.level == framework::ToolkitLevel::message;
            logger->log(grave ? spdlog::level::warn : spdlog::level::info, "[toolkit] {}: {}",
                        message.domain.empty() ? "-" : message.domain, message.text);
        });

    // 7. The page facilities are added to the application once it exists (step 13).
    const std::filesystem::path program_dir = program_folder();

    // 8.
    auto close_listener = [](framework::Application& app, framework::CloseRequest& request) {
        on_main_window_close_requested(app, request);
    };

    // 9. The managed states, in their order.
    shell->runtime = std::make_unique<base::AsyncRuntime>(4);
    shell->states.manage(std::make_shared<config::ConfigManager>(std::move(*manager)));
    shell->states.manage(std::make_shared<sidecar::ServerState>());
    shell->states.manage(std::make_shared<sidecar::SidecarState>());
    shell->states.manage(std::make_shared<pellkin_child::PellkinState>());
    shell->states.manage(std::make_shared<diagnostics::DiagnosticsState>(report_dir));
    shell->states.manage(make_vnc_proxy_state(*shell->runtime));
    // Not one of the specified states: the thread on which the skills and plugins commands run.
    shell->states.manage(std::make_shared<base::SerialWorker>());

    // 10. and 11.
    auto setup_hook = [shell](framework::Application&) { setup_app(*shell->handle); };
    shell->table = build_command_table();
    auto command_handler = [shell](framework::Invocation& invocation) {
        return base::invoke_handler(shell->table, *shell->handle, invocation);
    };

    // 12. The context is built on a thread of its own with a large stack.
    framework::AppContext context;
    const base::ThreadOutcome built =
        base::run_on_thread("tarnwick-context", base::context_thread_stack_bytes,
                            [&] { context = build_app_context(web_assets(), automation); });
    if (built.kind == base::ThreadOutcome::Kind::not_created)
        fatal("unable to create thread with 8MiB stack");
    if (built.kind == base::ThreadOutcome::Kind::failed) {
        panic_report::write_panic_report(report_dir, std::nullopt, built.message);
        common::print_err(fmt::format(
            "[tarnwick] the generated application context panicked during creation: {}", built.message));
        end_process(panic_report::fatal_exit_code);
    }

    // 13.
    if (!log_ready) fatal(fmt::format("error while building tarnwick application: {}", log_ready.error()));
    auto application = framework::Application::create(std::move(context));
    if (!application)
        fatal(fmt::format("error while building tarnwick application: {}", application.error()));
    shell->application = std::move(*application);
    framework::Application& app = *shell->application;
    // The page facilities (HTTP, opener, files, dialogs, clipboard, notifications, window) are
    // the framework's own: it registers them when the application is built. The shell facility
    // starts its children on the runtime, so it is added here; the HTTP facility is put on the
    // runtime in place of the framework's own context.
    shell->page_children = std::make_shared<framework::SpawnedChildren>(shell->runtime->io());
    app.facilities().add(framework::make_shell_facility(framework::executable_dir(), shell->page_children));
    app.facilities().add(framework::make_http_facility(shell->runtime->io().get_executor()));
    app.set_close_listener(close_listener);
    shell->handle = std::make_unique<base::AppHandle>(app, shell->states, *shell->runtime, program_dir);
    app.set_setup_hook(setup_hook);
    app.set_command_handler(command_handler);
    app.set_call_body_sink_opener([shell](const framework::CallBodyTarget& target) {
        return base::open_call_body_sink(shell->table, *shell->handle, target);
    });
    app.set_run_event_listener([shell](framework::Application&, framework::RunEvent event) {
        on_run_event(*shell->handle, event);
        if (event == framework::RunEvent::exit) shell->page_children->end_all();
    });
    if (shell->instance) {
        framework::Application* target = &app;
        shell->instance->on_hand_over([target](framework::HandOver hand_over) {
            target->post([target, hand_over = std::move(hand_over)] {
                activate_existing_instance(*target, hand_over.args, hand_over.cwd);
            });
        });
    }

    signalled->attach(app);

    // 14.
    const int code = app.run();
    shell->instance.reset();
    spdlog::default_logger()->flush();
    end_process(code);
}

}  // namespace tarnwick::shell
