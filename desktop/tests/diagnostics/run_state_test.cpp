/*
 * Checks the run-state.json record that tells whether the last run ended cleanly and whether a
 * startup failed. A table runs each transition in its own folder and compares the complete file
 * text, with times masked. Further tests cover what the parser accepts and a write that cannot
 * replace its target. The command tests then call the registered handlers, which combine the flags
 * held in the shared DiagnosticsState with the failure read from disk.
 */
#include "diagnostics/run_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/async_runtime.hpp"
#include "commands/supervision_commands.hpp"
#include "diagnostics/diagnostics_state.hpp"
#include "support/children.hpp"
#include "support/recording_app.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace diag = tarnwick::diagnostics;

// Times in the written file vary: each run of digits after a time key becomes "T".
std::string masked(const std::string& text) {
    // The pattern needs digits, so a null would stay visible. The quotes around "at" are part of
    // the match, which turns "at": 6 into "at": T.
    static const std::regex times(R"re(("(startedAt|exitedAt|at)": )\d+)re");
    return std::regex_replace(text, times, "$1T");
}

// One transition: the file before it, the call to make, and the exact text expected afterwards.
struct Step {
    const char* what;
    std::optional<std::string> before;  // file content first; nullopt: no file
    std::function<void(const fs::path&)> act;
    std::optional<std::string> after;  // nullopt: no file afterwards
};

TEST(RunState, TransitionsWriteTheExactRecord) {
    // A record from an earlier run that never reached a clean exit. Its version differs from the
    // 1.5.0 passed on start, which shows whether a step keeps or replaces it.
    const std::string running_with_failure =
        "{\n  \"status\": \"running\",\n  \"startedAt\": 5,\n  \"appVersion\": \"1.4.0\",\n"
        "  \"lastStartupFailure\": {\n    \"kind\": \"engine_start_failed\",\n    \"at\": 6,\n    "
        "\"message\": \"m\"\n  }\n}";
    // init_run_state returns true when the previous record still says "running", meaning that run
    // did not exit cleanly. A missing file, a clean record or an unknown status gives false.
    // Marking a failure without a file creates a running record, and absent fields are left out of
    // the text, not written as null.
    const std::vector<Step> steps{
        {"first start", std::nullopt,
         [](const fs::path& d) { EXPECT_EQ(diag::init_run_state(d, "1.5.0"), false); },
         "{\n  \"status\": \"running\",\n  \"startedAt\": T,\n  \"appVersion\": \"1.5.0\"\n}"},
        {"start after a running record keeps the failure", running_with_failure,
         [](const fs::path& d) { EXPECT_EQ(diag::init_run_state(d, "1.5.0"), true); },
         "{\n  \"status\": \"running\",\n  \"startedAt\": T,\n  \"appVersion\": \"1.5.0\",\n"
         "  \"lastStartupFailure\": {\n    \"kind\": \"engine_start_failed\",\n    \"at\": T,\n    "
         "\"message\": \"m\"\n  }\n}"},
        {"start after a clean record", "{\"status\": \"clean\", \"exitedAt\": null, \"extra\": [1]}",
         [](const fs::path& d) { EXPECT_EQ(diag::init_run_state(d, "1.5.0"), false); },
         "{\n  \"status\": \"running\",\n  \"startedAt\": T,\n  \"appVersion\": \"1.5.0\"\n}"},
        {"unknown status is no record", "{\"status\": \"paused\", \"startedAt\": 1}",
         [](const fs::path& d) { EXPECT_EQ(diag::init_run_state(d, "1.5.0"), false); },
         "{\n  \"status\": \"running\",\n  \"startedAt\": T,\n  \"appVersion\": \"1.5.0\"\n}"},
        {"mark without message", std::nullopt,
         [](const fs::path& d) {
             EXPECT_TRUE(diag::mark_startup_failure(d, "pellkin_start_failed", std::nullopt));
         },
         "{\n  \"status\": \"running\",\n  \"startedAt\": T,\n"
         "  \"lastStartupFailure\": {\n    \"kind\": \"pellkin_start_failed\",\n    \"at\": T\n  }\n}"},
        {"clear without a file writes nothing", std::nullopt,
         [](const fs::path& d) { EXPECT_TRUE(diag::clear_startup_failure(d)); }, std::nullopt},
        {"clear keeps the rest", running_with_failure,
         [](const fs::path& d) { EXPECT_TRUE(diag::clear_startup_failure(d)); },
         "{\n  \"status\": \"running\",\n  \"startedAt\": T,\n  \"appVersion\": \"1.4.0\"\n}"},
        {"clean exit without a file", std::nullopt,
         [](const fs::path& d) { EXPECT_TRUE(diag::mark_clean_exit(d)); },
         "{\n  \"status\": \"clean\",\n  \"exitedAt\": T\n}"},
        {"clean exit keeps start, version and failure", running_with_failure,
         [](const fs::path& d) { EXPECT_TRUE(diag::mark_clean_exit(d)); },
         "{\n  \"status\": \"clean\",\n  \"startedAt\": T,\n  \"exitedAt\": T,\n  \"appVersion\": "
         "\"1.4.0\",\n"
         "  \"lastStartupFailure\": {\n    \"kind\": \"engine_start_failed\",\n    \"at\": T,\n    "
         "\"message\": \"m\"\n  }\n}"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // A new environment for each step keeps one step's file from becoming the next one's
        // starting point.
        test_support::TempEnv env;
        const fs::path dir = env.root() / "config";
        // For steps without a starting file the test does not create the folder, so the call under
        // test has to cope with that.
        if (step.before) {
            fs::create_directories(dir);
            std::ofstream(dir / "run-state.json", std::ios::binary) << *step.before;
        }
        step.act(dir);
        if (step.after) {
            // Masked times show that a time is present, not which one: a kept startedAt of 5 and a
            // new one both read T.
            EXPECT_EQ(masked(test_support::read_text(dir / "run-state.json")), *step.after);
        } else {
            EXPECT_FALSE(fs::exists(dir / "run-state.json"));
        }
        // Records are written to a temporary name and then renamed, so none may remain after a
        // successful step.
        EXPECT_FALSE(fs::exists(dir / "run-state.json.tmp"));
    }
}

TEST(RunState, ReadingAcceptsNullAndExtraKeysButNeedsStatusKindAndAt) {
    // Null counts as absent for both fields, and the unknown key x is ignored.
    EXPECT_TRUE(
        diag::parse_run_state(R"({"status":"running","startedAt":null,"x":1,"lastStartupFailure":null})"));
    EXPECT_FALSE(diag::parse_run_state(R"({"startedAt":1})"));
    // An incomplete failure makes the whole record invalid, even though its status is fine.
    EXPECT_FALSE(diag::parse_run_state(R"({"status":"running","lastStartupFailure":{"at":1}})"));
    EXPECT_FALSE(diag::parse_run_state(R"({"status":"running","lastStartupFailure":{"kind":"k"}})"));
    EXPECT_FALSE(diag::parse_run_state("not json"));
}

TEST(RunState, ATargetThatCannotBeReplacedAnswersTheRenameFailure) {
    test_support::TempEnv env;
    const fs::path dir = env.root() / "config";
    // Creates run-state.json as a directory with something in it, which a rename of a file cannot
    // replace.
    fs::create_directories(dir / "run-state.json/inside");
    auto written = diag::write_run_state(dir, diag::RunState{});
    ASSERT_FALSE(written);
    // rfind with position 0 looks at the start of the text alone, so this is a prefix test.
    EXPECT_EQ(written.error().rfind("rename failed: ", 0), 0u) << written.error();
}

// Everything a command handler needs, without a real application. The order of the members
// matters: handle is built from application, states and runtime, and diagnostics from env, so
// those must be declared earlier.
struct CommandFixture {
    test_support::TempEnv env;
    test_support::RecordingApp application;
    tarnwick::base::StateRegistry states;
    tarnwick::base::AsyncRuntime runtime{1};
    tarnwick::base::AppHandle handle{application, states, runtime, {}};
    tarnwick::base::CommandTable table;
    // Shared with the registry, so a test can set a flag here and a command will see it.
    std::shared_ptr<diag::DiagnosticsState> diagnostics;

    CommandFixture() : diagnostics(std::make_shared<diag::DiagnosticsState>(env.root() / "config")) {
        states.manage(diagnostics);
        tarnwick::commands::register_supervision_commands(table);
    }

    // Runs a handler directly by name. The name must be one registered in the constructor, because
    // the lookup result is dereferenced at once. payload and args are locals and stay alive until
    // the handler returns.
    common::result<nlohmann::json> call(const std::string& name, nlohmann::json body) {
        const framework::Body payload = std::move(body);
        tarnwick::base::CommandArgs args(name, payload, handle);
        return table.find(name)->body(args);
    }
};

TEST(DiagnosticsCommands, MarkDecodesKindAndAnOptionalMessage) {
    CommandFixture f;
    // A null message and a missing one must both be stored as no message.
    for (const auto& body :
         {nlohmann::json{{"kind", "k"}, {"message", nullptr}}, nlohmann::json{{"kind", "k"}}}) {
        ASSERT_TRUE(f.call("diagnostics_mark_startup_failure", body));
        const auto record = diag::read_run_state(f.env.root() / "config");
        ASSERT_TRUE(record && record->last_startup_failure);
        EXPECT_EQ(record->last_startup_failure->message, std::nullopt);
    }
    // kind is required, and the refusal names both the key and the command.
    auto refused = f.call("diagnostics_mark_startup_failure", nlohmann::json{{"message", "m"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `kind` for command `diagnostics_mark_startup_failure`: command "
              "diagnostics_mark_startup_failure missing required key kind");
}

TEST(DiagnosticsCommands, StatusReportsThisRunAndTheFailureOnDisk) {
    CommandFixture f;
    f.diagnostics->last_run_abnormal.set(true);
    f.diagnostics->last_run_started_at.set(42);
    // Written straight to disk, past the shared state, so the status can report it only by reading
    // the file.
    ASSERT_TRUE(diag::mark_startup_failure(f.env.root() / "config", "engine_start_failed", "boom"));
    auto status = f.call("get_diagnostics_status", nlohmann::json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["lastRunAbnormal"], true);
    EXPECT_EQ((*status)["lastRunStartedAt"], 42);
    EXPECT_EQ((*status)["lastStartupFailure"]["message"], "boom");

    ASSERT_TRUE(f.call("diagnostics_clear_last_run_abnormal", nlohmann::json::object()));
    ASSERT_TRUE(f.call("diagnostics_clear_startup_failure", nlohmann::json::object()));
    status = f.call("get_diagnostics_status", nlohmann::json::object());
    ASSERT_TRUE(status);
    // The start time survives both clears, and the failure key disappears from the answer instead
    // of turning null.
    EXPECT_EQ(*status, (nlohmann::json{{"lastRunAbnormal", false}, {"lastRunStartedAt", 42}}));
}

}  // namespace
