/*
 * Exercises the application's startup hook and its exit handling without a real desktop shell.
 * SetupShell joins a recording application and the shared states into one AppHandle, and Recorded
 * supplies services that note their calls in a single list, so that their order can be compared.
 * The startup tests then read the endpoint from the server state. The exit tests put real child
 * processes into the states, send run events and look in /proc until the process groups are gone.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/async_runtime.hpp"
#include "diagnostics/diagnostics_state.hpp"
#include "pellkin_child/pellkin_state.hpp"
#include "sidecar/server_state.hpp"
#include "sidecar/sidecar_state.hpp"
#include "support/recording_app.hpp"
#include "support/temp_env.hpp"

namespace {

struct SetupShell {
    test_support::TempEnv env;  // the shipped skills and plugins are installed into its home
    test_support::RecordingApp application;
    tarnwick::base::StateRegistry states;
    tarnwick::base::AsyncRuntime runtime{1};
    // Built from the three members above, so it must stay declared after them.
    tarnwick::base::AppHandle handle{application, states, runtime, {}};
    // The states are shared with the registry, and the pointers kept here let a test read what the
    // hooks changed.
    std::shared_ptr<tarnwick::sidecar::ServerState> server =
        std::make_shared<tarnwick::sidecar::ServerState>();
    std::shared_ptr<tarnwick::sidecar::SidecarState> sidecar =
        std::make_shared<tarnwick::sidecar::SidecarState>();
    std::shared_ptr<tarnwick::pellkin_child::PellkinState> pellkin =
        std::make_shared<tarnwick::pellkin_child::PellkinState>();

    SetupShell() {
        application.add_window("main");
        states.manage(server);
        states.manage(sidecar);
        states.manage(pellkin);
        states.manage(std::make_shared<tarnwick::diagnostics::DiagnosticsState>("/nonexistent/config"));
    }
};

struct Recorded {
    std::vector<std::string> calls;
    // The callbacks capture this, so the Recorded object must outlive the services. The two
    // arguments are captured by value because they end with this call.
    tarnwick::shell::SetupServices services(bool supported, std::optional<std::string> engine_url) {
        tarnwick::shell::SetupServices s;
        s.create_tray = [this](framework::Application&) { calls.push_back("tray"); };
        s.build_supported = [this, supported] {
            calls.push_back("gate");
            return supported;
        };
        s.version_too_low_dialog = [this] { calls.push_back("dialog"); };
        // Only records the code and returns, so the test process survives and can check that
        // nothing was stored afterwards.
        s.hard_exit = [this](int code) { calls.push_back("hard exit " + std::to_string(code)); };
        // Leaves no entry in calls, so reading the variable never shows up in the expected lists.
        s.engine_url_variable = [engine_url] { return engine_url; };
        // A fixed port makes the stored URL predictable.
        s.free_port = [this] {
            calls.push_back("free port");
            return std::uint16_t{43210};
        };
        return s;
    }
};

TEST(SetupHook, ATooOldBuildShowsTheDialogAndEndsWithOneBeforeStoringTheEndpoint) {
    SetupShell shell;
    Recorded recorded;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tarnwick::shell::setup_app(shell.handle, recorded.services(false, std::nullopt));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"tray", "free port", "gate", "dialog", "hard exit 1"}));
    EXPECT_EQ(err, "[tarnwick] Windows version too low, engine requires Build 14393+\n");
    EXPECT_EQ(out, "");
    // The port was picked before the gate, yet neither it nor the URL may be stored once the gate
    // has refused.
    EXPECT_FALSE(shell.server->url.get());
    EXPECT_FALSE(shell.server->port.get());
    EXPECT_TRUE(shell.application.log.empty());  // no exit was requested: no exit event follows
}

TEST(SetupHook, StoresTheFreePortEndpointAndAnnouncesTheStart) {
    SetupShell shell;
    Recorded recorded;
    testing::internal::CaptureStdout();
    tarnwick::shell::setup_app(shell.handle, recorded.services(true, std::nullopt));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"tray", "free port", "gate"}));
    EXPECT_EQ(shell.server->url.get(), "http://127.0.0.1:43210");
    EXPECT_EQ(shell.server->port.get(), 43210);
    // Takes the last line: searching back from size - 2 skips the final line feed. For "a\nb\n"
    // the search starts at 2, finds the line feed at 1, and the substring from 2 is "b\n". With a
    // single line, npos + 1 wraps to 0 and the whole text is compared.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "[tarnwick] Tarnwick app 已启动\n");
}

TEST(SetupHook, AnExternalEngineUrlIsAnnouncedAndStoredWithItsPort) {
    SetupShell shell;
    Recorded recorded;
    testing::internal::CaptureStdout();
    tarnwick::shell::setup_app(shell.handle, recorded.services(true, "http://127.0.0.1:5123"));
    const std::string out = testing::internal::GetCapturedStdout();

    // With an external URL no free port is requested; the stored port, 5123, comes from the URL.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"tray", "gate"}));
    EXPECT_EQ(shell.server->url.get(), "http://127.0.0.1:5123");
    EXPECT_EQ(shell.server->port.get(), 5123);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("[tarnwick] 使用外部 engine: http://127.0.0.1:5123\n", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "[tarnwick] Tarnwick app 已启动\n");
}

// Members of a process group that are still alive (zombies count as gone).
int live_members(int group) {
    int alive = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries without a readable stat file, and processes that ended since the listing, are
        // skipped. The command name may itself hold spaces or parentheses, so the fields are read
        // from after the last ')'.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') ++alive;
    }
    ::closedir(proc);
    return alive;
}

bool group_gone(int group) {
    // A kill takes effect asynchronously, so the group is polled every 20 ms for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (live_members(group) > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ExitSequence, KillsTheCompanionThenTheEngineAsWholeGroups) {
    SetupShell shell;
    // The companion stand-in has a grandchild in its group.
    auto companion = platform::ChildProcess::spawn("/bin/sh", {"-c", "sleep 300 & sleep 300; wait"});
    auto engine = platform::ChildProcess::spawn("/bin/sleep", {"300"});
    ASSERT_TRUE(companion) << companion.error();
    ASSERT_TRUE(engine) << engine.error();
    // The pids are noted before the handles move into the states. They double as group ids below,
    // which relies on each spawned child leading its own group.
    const int companion_group = (*companion)->pid();
    const int engine_group = (*engine)->pid();
    shell.pellkin->child.set(std::move(*companion));
    shell.sidecar->child.set(std::move(*engine));
    // The grandchild is in place before the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Two live members are the shell and at least one sleep. Killing sooner could hit a lone
    // shell, and the test would not show that the whole group dies.
    while (live_members(companion_group) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    testing::internal::CaptureStdout();
    tarnwick::shell::on_run_event(shell.handle, framework::RunEvent::exit);
    const std::string out = testing::internal::GetCapturedStdout();

    // The text fixes the order as well: companion first, engine second.
    EXPECT_EQ(out, "[tarnwick] Killing pellkin process...\n[tarnwick] Killing engine sidecar...\n");
    EXPECT_FALSE(shell.pellkin->child.with_lock([](const auto& child) { return child != nullptr; }));
    EXPECT_FALSE(shell.sidecar->has_child());
    ::waitpid(companion_group, nullptr, 0);
    ::waitpid(engine_group, nullptr, 0);
    // The companion's sleeps are not children of this process, so waitpid cannot report on them
    // and /proc is searched instead.
    EXPECT_TRUE(group_gone(companion_group));
    EXPECT_TRUE(group_gone(engine_group));
}

TEST(ExitSequence, WithoutChildrenPrintsNoKillLineAndOtherEventsDoNothing) {
    SetupShell shell;
    testing::internal::CaptureStdout();
    tarnwick::shell::on_run_event(shell.handle, framework::RunEvent::ready);
    tarnwick::shell::on_run_event(shell.handle, framework::RunEvent::exit_requested);
    tarnwick::shell::on_run_event(shell.handle, framework::RunEvent::exit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
