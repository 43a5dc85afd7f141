/*
 * Rewrites engine configuration files through resolve_config_variables and checks the file and the
 * console output. Placeholders are replaced in the text, and a local Playwright command without a
 * profile folder gets a --user-data-dir argument. The main table pairs each input with a check
 * function that receives the resulting text. Further tests cover browser names that would leave
 * the profile folder, the search order for the bundled node, and a rewrite killed part-way, after
 * which the file must hold either the old or the new content in full.
 */
#include "sidecar/config_variables.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "common/file_io.hpp"

#include "support/children.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwick::sidecar::PlaceholderContext;
using tarnwick::sidecar::resolve_config_variables;

// No test creates this file; only its text inside a command matters.
const char* const cli = "/m/@playwright/mcp/cli.js";

// command is raw JSON text. type_member goes directly in front of it, so it must bring its own
// trailing comma.
std::string playwright(const std::string& command, const std::string& type_member = "") {
    return R"({"mcp": {"playwright": {)" + type_member + R"("command": )" + command + "}}}";
}

struct VariableCase {
    const char* what;
    std::string input;
    /// Expected file content; empty: the file is untouched (compared with the input).
    std::function<void(const std::string& out, const test_support::TempEnv& env)> check;
    // Both lists hold substrings to look for in the captured stdout, not whole lines.
    std::vector<std::string> console_has = {};
    std::vector<std::string> console_lacks = {};
};

TEST(ResolveConfigVariables, SubstitutesAndPatchesAsTheFileNeeds) {
    // Compares byte for byte, so even a harmless reformatting fails. The input is captured by copy
    // because the returned lambda outlives the argument.
    const auto unchanged = [](const std::string& input) {
        return [input](const std::string& out, const test_support::TempEnv&) { EXPECT_EQ(out, input); };
    };
    const auto command_of = [](const std::string& out) {
        return nlohmann::json::parse(out)["mcp"]["playwright"]["command"];
    };
    // The uneven spacing and the line break would be lost if an unchanged file were parsed and
    // written again.
    const std::string no_vars = "{\"a\":  1,\n \"b\": [true]}";
    const std::vector<VariableCase> cases{
        {"no placeholders",
         no_vars,
         unchanged(no_vars),
         {"has_corvane_vars=false", "[tarnwick] resolve_config_variables: config unchanged"}},
        {"modules path is substituted textually, layout kept",
         "{\"z\": \"${CORVANE_MCP_MODULES}/x\",   \"a\": 1}",
         [](const std::string& out, const test_support::TempEnv& env) {
             // The odd spacing and the order z before a survive, which shows that the value was
             // replaced in the text and the JSON was not written anew.
             EXPECT_EQ(out, "{\"z\": \"" + (env.root() / "res/mcp-modules/node_modules").string() +
                                "/x\",   \"a\": 1}");
         },
         {"has_corvane_vars=true", "Variable CORVANE_MCP_MODULES = "}},
        {"node path with backslashes stays valid JSON", R"({"node": "${CORVANE_NODE}"})",
         [](const std::string& out, const test_support::TempEnv& env) {
             // On Linux a backslash is an ordinary character in a folder name. Inserted as it is,
             // "exe\dir" would contain \d, which is not a valid JSON escape, so parsing proves
             // that the path was escaped.
             const auto json = nlohmann::json::parse(out);
             EXPECT_EQ(json["node"], (env.root() / "exe\\dir/node").string());
         }},
        {"node not found stays",
         R"({"n": "${CORVANE_NODE}", "m": "${CORVANE_MCP_MODULES}"})",
         [](const std::string& out, const test_support::TempEnv&) {
             // A placeholder without a value keeps its text, even though the other one in the same
             // file can be resolved.
             EXPECT_NE(out.find("${CORVANE_NODE}"), std::string::npos);
         },
         {"[tarnwick] Variable CORVANE_NODE not resolved: bundled node not found"}},
        {"existing --user-data-dir",
         playwright(std::string("[\"") + cli + "\", \"--user-data-dir\", \"/p\"]"),
         unchanged(playwright(std::string("[\"") + cli + "\", \"--user-data-dir\", \"/p\"]"))},
        {"existing --user-data-dir=", playwright(std::string("[\"") + cli + "\", \"--user-data-dir=/p\"]"),
         unchanged(playwright(std::string("[\"") + cli + "\", \"--user-data-dir=/p\"]"))},
        {"remote type is not patched", playwright(std::string("[\"") + cli + "\"]", R"("type": "remote", )"),
         unchanged(playwright(std::string("[\"") + cli + "\"]", R"("type": "remote", )"))},
        {"browser after --browser, trimmed, appended at the end",
         playwright(std::string("[\"node\", \"") + cli + "\", \"--browser\", \" firefox \", 7]"),
         [&](const std::string& out, const test_support::TempEnv& env) {
             // Only the folder name uses the trimmed browser name. The command keeps " firefox "
             // and the number 7 as they were, and the new pair goes at the end.
             const auto dir = env.home() / ".config/tarnwick/browser-use/playwright/firefox";
             EXPECT_EQ(command_of(out), nlohmann::json::array({"node", cli, "--browser", " firefox ", 7,
                                                               "--user-data-dir", dir.string()}));
             EXPECT_TRUE(fs::is_directory(dir));
             // Re-serialised: sorted keys, two-space indent.
             EXPECT_EQ(out, nlohmann::json::parse(out).dump(2));
         },
         {"[tarnwick] patched Playwright MCP command with user-data-dir="}},
        {"empty --browser= means chromium",
         playwright(std::string("[\"") + cli + "\", \"--browser=\"]", R"("type": "local", )"),
         [&](const std::string& out, const test_support::TempEnv& env) {
             EXPECT_EQ(command_of(out).back(),
                       (env.home() / ".config/tarnwick/browser-use/playwright/chromium").string());
         }},
        {"invalid JSON reported only with placeholders",
         "{\"m\": \"${CORVANE_MCP_MODULES}\"",
         [](const std::string& out, const test_support::TempEnv&) {
             // The missing closing brace does not stop the replacement: the new text is written
             // and the problem is only reported on the console.
             EXPECT_EQ(out.find("${CORVANE_"), std::string::npos);
         },
         {"[tarnwick] resolve_config_variables: config is not valid JSON after replacement"}},
        {"invalid JSON without placeholders is quiet",
         "{not json",
         unchanged("{not json"),
         {},
         {"not valid JSON"}},
        {"quote and line feed in a path give parseable JSON",
         R"({"p": "${CORVANE_PLAYWRIGHT_USER_DATA_DIR}"})",
         [](const std::string& out, const test_support::TempEnv& env) {
             // The home folder's name holds a quote and a line feed, both of which must be escaped
             // inside a JSON string. Parsing then has to give back the exact path.
             const auto json = nlohmann::json::parse(out);
             EXPECT_EQ(json["p"],
                       (env.root() / "ho\"me\n/.config/tarnwick/browser-use/playwright/chromium").string());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempEnv env;
        fs::create_directories(env.root() / "res");
        fs::create_directories(env.root() / "exe\\dir");
        std::ofstream(env.root() / "exe\\dir/node") << "";
        PlaceholderContext context;
        // The first words of the case name select the setup here and in the next condition, so
        // renaming a case can change what it tests. "nowhere" is never created, which is how the
        // other cases end up without a bundled node.
        context.exe_dir =
            env.root() / (std::string(c.what).starts_with("node path") ? "exe\\dir" : "nowhere");
        if (std::string(c.what).starts_with("quote")) {
            const fs::path odd_home = env.root() / "ho\"me\n";
            fs::create_directories(odd_home);
            env.set("HOME", odd_home.string());
        }
        const fs::path file = env.root() / "engine.json";
        // Binary mode keeps the bytes exactly as given, as the comparison needs.
        std::ofstream(file, std::ios::binary) << c.input;
        testing::internal::CaptureStdout();
        resolve_config_variables(file, env.root() / "res", context);
        const std::string console = testing::internal::GetCapturedStdout();
        // Called for every case, so each one must set check; an empty std::function would throw.
        c.check(test_support::read_text(file), env);
        for (const auto& line : c.console_has)
            EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
        for (const auto& line : c.console_lacks) EXPECT_EQ(console.find(line), std::string::npos) << line;
    }
}

TEST(ResolveConfigVariables, UnsafeBrowserNamesPatchNothingAndCreateNoFolder) {
    // As path parts, these names would leave the profile folder. From
    // .config/tarnwick/browser-use/playwright, "../../x" leads to .config/tarnwick/x, an absolute
    // "/abs" replaces the whole path when joined, and ".." is the parent folder. The three exists
    // checks below look for such folders.
    for (const std::string browser : {"../../x", "/abs", ".."}) {
        SCOPED_TRACE(browser);
        test_support::TempEnv env;
        const std::string input =
            playwright(std::string("[\"") + cli + "\", \"--browser\", \"" + browser + "\"]");
        const fs::path file = env.root() / "engine.json";
        std::ofstream(file, std::ios::binary) << input;
        testing::internal::CaptureStdout();
        resolve_config_variables(file, env.root() / "res", PlaceholderContext{});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(test_support::read_text(file), input);
        EXPECT_FALSE(fs::exists(env.home() / ".config/tarnwick/browser-use"));
        EXPECT_FALSE(fs::exists(env.home() / ".config/tarnwick/x"));
        EXPECT_FALSE(fs::exists("/abs"));
    }
}

TEST(FindBundledNode, TriesTheCandidatesInOrder) {
    test_support::TempEnv env;
    PlaceholderContext context;
    context.exe_dir = env.root() / "bin";
    context.cwd = env.root() / "cwd";
    context.development_build = true;
    const auto candidates = tarnwick::sidecar::bundled_node_candidates(env.root() / "app/res", context);
    // The plain name comes before the one with the platform suffix, and for each name the MacOS
    // folder beside the resources comes before the executable's folder. The two under cwd are
    // added for development builds only, so 6 candidates become 4 without the flag.
    const std::vector<fs::path> expected{
        env.root() / "app/MacOS/node",
        env.root() / "bin/node",
        env.root() / "app/MacOS/node-x86_64-unknown-linux-gnu",
        env.root() / "bin/node-x86_64-unknown-linux-gnu",
        env.root() / "cwd/desktop/binaries/node-x86_64-unknown-linux-gnu",
        env.root() / "cwd/binaries/node-x86_64-unknown-linux-gnu",
    };
    EXPECT_EQ(candidates, expected);
    context.development_build = false;
    EXPECT_EQ(tarnwick::sidecar::bundled_node_candidates(env.root() / "app/res", context).size(), 4u);

    // Of the six, only the file at index 3 is created. The search must report 0 as missing, stop
    // at 3 and never mention 4.
    fs::create_directories(env.root() / "bin");
    std::ofstream(env.root() / "bin/node-x86_64-unknown-linux-gnu") << "";
    testing::internal::CaptureStdout();
    EXPECT_EQ(tarnwick::sidecar::find_bundled_node(candidates), expected[3]);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("checking " + expected[0].string() + " -> false"), std::string::npos);
    EXPECT_NE(console.find("checking " + expected[3].string() + " -> true"), std::string::npos);
    EXPECT_EQ(console.find(expected[4].string()), std::string::npos);
}

TEST(ResolveConfigVariables, AKillDuringTheRewriteLeavesTheOldFileOrTheNew) {
    test_support::TempEnv env;
    const fs::path file = env.root() / "engine.json";
    // Large enough that a rewrite takes a while, so that the kills land inside it.
    const std::string before =
        R"({"m": "${CORVANE_MCP_MODULES}", "pad": ")" + std::string(1 << 20, 'p') + R"("})";
    ASSERT_TRUE(common::atomic_write(file, before));
    testing::internal::CaptureStdout();
    // One undisturbed run provides the complete new content that the trials compare against.
    resolve_config_variables(file, env.root() / "res", PlaceholderContext{});
    testing::internal::GetCapturedStdout();
    const std::string after = test_support::read_text(file);
    // If both versions were equal, the check after each kill could not tell them apart.
    ASSERT_NE(after, before);

    // The fixed seed repeats the same delays in every run, though where a kill lands still depends
    // on scheduling.
    std::minstd_rand random(7);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        // Each trial starts from a whole old file, written before the fork so that there is no
        // second writer.
        ASSERT_TRUE(common::atomic_write(file, before));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves its loop, so it cannot return into the test framework and run the
        // remaining tests a second time. Only the kill ends it.
        if (child == 0) {
            // Rewrites for ever, the placeholders brought back each time as the engine
            // configuration writer brings them back.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            for (;;) {
                resolve_config_variables(file, env.root() / "res", PlaceholderContext{});
                (void)common::atomic_write(file, before);
            }
        }
        // Killed at a random moment, or at once when the file is seen with a size that neither
        // whole version has (a rewrite caught half way).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 80'000);
        // Polls without sleeping, for 0 to 79,999 microseconds, so that a short-lived partial size
        // can be seen. A failed stat is passed over and polling goes on.
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) != before.size() &&
                static_cast<std::size_t>(info.st_size) != after.size())
                break;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read only after waitpid has returned, when the child can no longer write.
        const std::string seen = test_support::read_text(file);
        // Only the size is printed on failure, since the content is over a megabyte.
        EXPECT_TRUE(seen == before || seen == after) << "size " << seen.size();
    }
}

}  // namespace
