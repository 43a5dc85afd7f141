#include "sidecar/engine.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include <boost/asio/io_context.hpp>

#include "base/async_runtime.hpp"
#include "sidecar/free_port.hpp"
#include "support/children.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::read_text;

// A shell install in a temporary folder: `engine` beside the "program", a config folder, logs.
struct EngineFixture {
    // Declared first, so it is destroyed last: the folder and the environment settings outlast the
    // runtime and the sidecar state that work with them.
    test_support::TempEnv env;
    tarnwick::sidecar::ServerState server;
    tarnwick::sidecar::SidecarState sidecar;
    tarnwick::base::AsyncRuntime runtime{2};
    std::uint16_t port = 0;

    EngineFixture() {
        fs::create_directories(env.root() / "bin");
        fs::create_symlink(test_support::engine_standin(), env.root() / "bin/engine");
        fs::create_directories(env.root() / "config");
        fs::create_directories(env.root() / "res");
        // Both switches would make `start_engine` skip the launch if the surrounding shell had set
        // them. They are cleared with nullopt because even an empty URL counts as an external
        // engine.
        env.set("TARNWICK_ENGINE_URL", std::nullopt);
        env.set("YSTREL_DIAG_ENGINE_SKIP_START", std::nullopt);
        env.set("STANDIN_ENGINE_RECORD", (env.root() / "record.json").string());
        // Kept in the fixture as well as in `server`, so that a test can clear the server's port
        // and later put the same number back. The URL must name this port too, since the health
        // request goes through it.
        port = tarnwick::sidecar::find_free_port();
        server.port.set(port);
        server.url.set("http://127.0.0.1:" + std::to_string(port));
    }

    ~EngineFixture() {
        if (auto child = sidecar.child.with_lock([](auto& held) { return std::move(held); }))
            (void)child->kill();
        runtime.stop();
    }

    // The folders are given by position: program, resources, config, logs. The constructor does
    // not create `logs`, so it has to come into being during the start.
    tarnwick::sidecar::EngineLaunch launch() {
        return {env.root() / "bin",  env.root() / "res", env.root() / "config",
                env.root() / "logs", &runtime.io(),      {}};
    }

    // The name depends on the day, so it is worked out at each call with the same stem function
    // that the sidecar code offers.
    fs::path log_file() const {
        return env.root() / "logs" /
               (tarnwick::sidecar::sidecar_log_stem("engine", std::chrono::system_clock::now()) + ".log");
    }
};

// A skipped launch is still a success: the result holds no error, but no child is kept. A present
// URL skips even when empty, whereas the diagnostics switch needs a yes-like value; " TRUE " shows
// that case and outer blanks do not matter, and an empty switch starts the engine.
TEST(StartEngine, SkipsWhenAnExternalEngineOrTheDiagnosticsSwitchSaysSo) {
    struct Case {
        std::optional<std::string> engine_url;
        std::optional<std::string> skip;
        bool starts;
        // Null where the engine starts, since the output is then not compared.
        const char* line;
    };
    const std::vector<Case> cases{
        {"", std::nullopt, false, "[tarnwick] 外部 engine 已配置, skipping sidecar launch\n"},
        {std::nullopt, " TRUE ", false,
         "[ystrel][diag] YSTREL_DIAG_ENGINE_SKIP_START enabled, skip engine spawn\n"},
        {std::nullopt, "Y", false,
         "[ystrel][diag] YSTREL_DIAG_ENGINE_SKIP_START enabled, skip engine spawn\n"},
        {std::nullopt, "0", true, nullptr},
        {std::nullopt, "no", true, nullptr},
        {std::nullopt, "false", true, nullptr},
        {std::nullopt, "", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine_url.value_or("-") + "/" + c.skip.value_or("-"));
        // A new fixture for each row: a child left from an earlier row would turn the next start
        // into "already running".
        EngineFixture f;
        f.env.set("TARNWICK_ENGINE_URL", c.engine_url);
        f.env.set("YSTREL_DIAG_ENGINE_SKIP_START", c.skip);
        testing::internal::CaptureStdout();
        auto started = tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch());
        // The capture ends before the first ASSERT, which returns on failure and would otherwise
        // leave standard output redirected.
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(f.sidecar.has_child(), c.starts);
        if (c.line) {
            EXPECT_EQ(out, c.line);
        }
    }
}

// With both values missing the error names the port, which shows that the port is checked first.
// Once the port is back, the missing URL is reported.
TEST(StartEngine, RefusesWithoutPortBeforeUrl) {
    EngineFixture f;
    f.server.port.set(std::nullopt);
    f.server.url.set(std::nullopt);
    auto started = tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "engine 端口未分配");
    f.server.port.set(f.port);
    started = tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "server url 未初始化");
}

// The error joins the full program path with the system's reason, and a failed spawn must leave no
// child behind, or a later start would be taken for a second one.
TEST(StartEngine, MissingProgramIsASpawnFailure) {
    EngineFixture f;
    fs::remove(f.env.root() / "bin/engine");
    auto started = tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "启动 engine sidecar 失败: " + (f.env.root() / "bin/engine").string() +
                                   ": No such file or directory (os error 2)");
    EXPECT_FALSE(f.sidecar.has_child());
}

TEST(StartEngine, StartsTheEngineWithItsInterfaceAndPumpsItsOutput) {
    EngineFixture f;
    f.env.set("STANDIN_ENGINE_OUTPUT", "1");
    // The placeholder must reach the engine already replaced by the `mcp-modules/node_modules`
    // folder under the resources. The temporary stream closes at the end of this statement, so the
    // file is complete before the start.
    std::ofstream(f.env.root() / "config/engine.json") << R"({"mods": "${CORVANE_MCP_MODULES}"})";

    testing::internal::CaptureStdout();
    auto started = tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch());
    ASSERT_TRUE(started) << started.error();
    // `start_engine` returns before the output has been pumped, so the log is polled. The capture
    // stays on meanwhile, because the pumped lines are looked for in `out` too.
    ASSERT_TRUE(
        eventually([&] { return read_text(f.log_file()).find("listening on") != std::string::npos; }));
    const std::string out = testing::internal::GetCapturedStdout();

    const auto record = test_support::wait_for_json(f.env.root() / "record.json");
    const std::string config_path = (f.env.root() / "config/engine.json").string();
    EXPECT_EQ(record["argv"], nlohmann::json::array({(f.env.root() / "bin/engine").string(), "serve",
                                                     "--port", std::to_string(f.port), "--print-logs"}));
    EXPECT_EQ(record["env"]["TARNWICK_CONFIG_PATH"], config_path);
    EXPECT_EQ(record["env"]["DISABLE_MODELS_FETCH"], "true");
    EXPECT_EQ(record["config"],
              "{\"mods\": \"" + (f.env.root() / "res/mcp-modules/node_modules").string() + "\"}");
    EXPECT_NE(out.find("[tarnwick] Starting engine sidecar on port " + std::to_string(f.port) + "...\n"),
              std::string::npos);
    EXPECT_NE(out.find("[tarnwick] Engine config: " + config_path + "\n"), std::string::npos);
    EXPECT_NE(out.find("[tarnwick] Engine sidecar started successfully at " + *f.server.url.get() + "\n"),
              std::string::npos);

    const std::string log = read_text(f.log_file());
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD: undecodable input is
    // replaced, while the "(" after it and the rest of the line survive.
    EXPECT_NE(log.find("[engine stdout] invalid bytes: \xEF\xBF\xBD( end\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[engine stderr] a line on standard error\n"), std::string::npos) << log;
    EXPECT_NE(out.find("[engine stdout] invalid bytes: \xEF\xBF\xBD( end\n"), std::string::npos) << out;

    auto health = test_support::local_get(*f.server.url.get() + "/global/health");
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(nlohmann::json::parse(health->body), nlohmann::json({{"healthy", true}}));

    // The pid is remembered before the second start. An equal pid afterwards proves that the
    // running child was neither replaced nor restarted.
    const int pid = f.sidecar.child.with_lock([](auto& child) { return child->pid(); });
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[tarnwick] Engine sidecar already running, skip\n");
    EXPECT_EQ(f.sidecar.child.with_lock([](auto& child) { return child->pid(); }), pid);
}

TEST(StartEngine, AfterTheEngineEndsTheNextStartUsesTheSamePort) {
    EngineFixture f;
    f.env.set("STANDIN_ENGINE_GRANDCHILD", "1");
    f.env.set("STANDIN_ENGINE_EXIT_AFTER_MS", "300");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch()));
    // Nobody calls a stop here; the state must drop the child by itself once the process has
    // ended, or the second start below would be skipped.
    ASSERT_TRUE(eventually([&] { return !f.sidecar.has_child(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    const auto record = test_support::wait_for_json(f.env.root() / "record.json");
    EXPECT_NE(read_text(f.log_file()).find("[engine] Process terminated: exit code 3, no signal\n"),
              std::string::npos);
    EXPECT_NE(out.find("[engine] Process terminated: exit code 3, no signal\n"), std::string::npos);
    ::kill(record["grandchild_pid"].get<int>(), SIGKILL);

    // The old record must go first, or the wait below could read the first run's data and pass
    // without a second process.
    fs::remove(f.env.root() / "record.json");
    f.env.set("STANDIN_ENGINE_GRANDCHILD", std::nullopt);
    f.env.set("STANDIN_ENGINE_EXIT_AFTER_MS", std::nullopt);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tarnwick::sidecar::start_engine(f.server, f.sidecar, f.launch()));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(f.sidecar.has_child());
    const auto second = test_support::wait_for_json(f.env.root() / "record.json");
    // The arguments are program, `serve`, `--port`, number, `--print-logs`, so index 3 is the
    // port.
    EXPECT_EQ(second["argv"][3], std::to_string(f.port));
    EXPECT_NE(second["pid"], record["pid"]);
}

}  // namespace
