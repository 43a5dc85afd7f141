// The shell's own command table behind the real framework: the exit commands and the not-found answer.
#include <gtest/gtest.h>

#include <glib.h>

#include "base/async_runtime.hpp"
#include "diagnostics/diagnostics_state.hpp"
#include "framework/application.hpp"
#include "pellkin_child/pellkin_state.hpp"
#include "shell/command_list.hpp"
#include "shell/setup.hpp"
#include "sidecar/sidecar_state.hpp"
#include "support/temp_env.hpp"

const framework::AssetTable& gui_test_assets();

namespace {

using nlohmann::json;

struct ExitRun {
    int code = -1;
    std::vector<framework::RunEvent> events;
    std::vector<json> reports;
    std::string out;
};

// Runs a page that asks for a command the shell does not have, then for `command`.
ExitRun run_page_calling(const std::string& command) {
    test_support::TempEnv env;
    framework::AppContext context;
    context.product_name = "Test";
    context.version = "0.0.1";
    context.identifier = "com.example.shell-commands-test";
    framework::WindowSettings main;
    main.label = "main";
    main.url = "index.html?command=" + command + "#shell_exit";
    context.windows.push_back(main);
    context.assets = &gui_test_assets();
    auto created = framework::Application::create(std::move(context));
    if (!created) throw std::runtime_error(created.error());
    framework::Application& app = **created;

    tarnwick::base::StateRegistry states;
    states.manage(std::make_shared<tarnwick::sidecar::SidecarState>());
    states.manage(std::make_shared<tarnwick::pellkin_child::PellkinState>());
    states.manage(std::make_shared<tarnwick::diagnostics::DiagnosticsState>(env.config_home()));
    tarnwick::base::AsyncRuntime runtime(1);
    tarnwick::base::AppHandle handle(app, states, runtime, {});
    const tarnwick::base::CommandTable table = tarnwick::shell::build_command_table();

    ExitRun run;
    app.set_command_handler([&](framework::Invocation& call) {
        if (tarnwick::base::invoke_handler(table, handle, call)) return true;
        if (call.command != "report") return false;
        run.reports.push_back(*framework::body_member(call.body, "value"));
        call.responder->resolve(nullptr);
        return true;
    });
    app.set_run_event_listener([&](framework::Application&, framework::RunEvent event) {
        run.events.push_back(event);
        tarnwick::shell::on_run_event(handle, event);
    });
    // A page that never asks gets the loop ended with a code no command uses.
    // Removed once the loop has ended: it must not fire into a later test of the same process.
    const guint guard = g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
            static_cast<framework::Application*>(data)->request_exit(99);
            return G_SOURCE_REMOVE;
        },
        &app);
    testing::internal::CaptureStdout();
    run.code = app.run();
    g_source_remove(guard);
    run.out = testing::internal::GetCapturedStdout();
    runtime.stop();
    return run;
}

class ExitCommand : public testing::TestWithParam<std::string> {};

TEST_P(ExitCommand, EndsTheLoopWithZeroThroughTheExitEvent) {
    const ExitRun run = run_page_calling(GetParam());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.events.back(), framework::RunEvent::exit);
    EXPECT_EQ(run.out.find("Killing"), std::string::npos) << run.out;  // no child ran, so none was killed
    ASSERT_EQ(run.reports.size(), 1u);
    // The page reached the real command table, which has no managed states in this harness.
    EXPECT_EQ(run.reports[0],
              (json{{"rejected",
                     "state not managed for field `manager` on command `get_config`. You must call "
                     "`.manage()` before using this command"}}));
}

INSTANTIATE_TEST_SUITE_P(Shell, ExitCommand, testing::Values("exit_app", "force_exit_app"));

}  // namespace
