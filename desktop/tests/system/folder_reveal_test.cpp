/*
 * Tests how a folder or file is shown in the desktop's file manager. The Windows helpers are
 * checked as plain string functions; the other tests call `show_in_folder` against a fake
 * `xdg-open` that the fixture puts first on `PATH`. That script writes its arguments to a record
 * file, which the tests wait for or expect to be absent. The last test swaps in scripts that
 * refuse or hand over, and looks at the result, the log and the captured output.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "common/file_io.hpp"
#include "support/temp_env.hpp"
#include "system/folder_reveal.hpp"

namespace tarnwick::system {
namespace {

namespace fs = std::filesystem;

// Only forward slashes change, so the mixed `C:\x/y` becomes `C:\x\y`. A folder is passed to
// Explorer by itself, while a file follows a separate `/select,` argument.
TEST(WindowsReveal, ConvertsSlashesAndBuildsExplorerArguments) {
    EXPECT_EQ(to_windows_separators("C:/Users/a b/file.txt"), "C:\\Users\\a b\\file.txt");
    EXPECT_EQ(to_windows_separators("C:\\x/y"), "C:\\x\\y");
    EXPECT_EQ(explorer_arguments("C:\\dir", true), (std::vector<std::string>{"C:\\dir"}));
    EXPECT_EQ(explorer_arguments("C:\\dir\\f.txt", false),
              (std::vector<std::string>{"/select,", "C:\\dir\\f.txt"}));
}

// A recording xdg-open first on the search path, and a session bus nobody answers on.
class RevealTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bin = env.root() / "bin";
        fs::create_directories(bin);
        record = env.root() / "opened.txt";
        const fs::path script = bin / "xdg-open";
        // The script writes one argument per line to a `.tmp` file and renames it, so the record
        // appears only when complete and the polling reader cannot catch half of it.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << record.string() << ".tmp\"\nmv \"" << record.string() << ".tmp\" \""
                              << record.string() << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
        env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    }

    std::string wait_for_record() {
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        auto text = common::read_file(record);
        return text ? *text : std::string("<nothing started>");
    }

    test_support::TempEnv env;
    fs::path bin;
    fs::path record;
};

TEST_F(RevealTest, MissingPathIsRefusedAndStartsNothing) {
    const std::string missing = (env.root() / "nope" / "x.txt").string();
    auto shown = show_in_folder(missing);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "路径不存在: " + missing);
    // Nothing signals that no opener ran, so a wrongly started one gets 200 ms to leave its
    // record.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(RevealTest, FolderAndFileReachTheOpenerAsFileUris) {
    // The leading dash would look like an option if passed bare, and the space must arrive as
    // `%20`.
    const fs::path folder = env.root() / "-dir with space";
    fs::create_directories(folder);
    ASSERT_TRUE(show_in_folder(folder.string()));
    EXPECT_EQ(wait_for_record(), "file://" + env.root().string() + "/-dir%20with%20space\n");

    // The old record has to go, or the second wait would return at once with the first result.
    // Revealing the file is then expected to give the URI of its folder.
    fs::remove(record);
    const fs::path file = folder / "report.zip";
    std::ofstream(file) << "x";
    ASSERT_TRUE(show_in_folder(file.string()));
    EXPECT_EQ(wait_for_record(), "file://" + env.root().string() + "/-dir%20with%20space\n");
}

// The desktop's opener with no program for folders answers at once with an error status; one that
// hands the folder to a program that stays open is still running when the reveal answers. What
// the opener prints (a failing one prints its whole fallback search) reaches the log, not our
// own output.
TEST_F(RevealTest, AnOpenerThatRefusesFailsTheRevealHoweverSlowAndOneThatHandsOverDoesNot) {
    const fs::path script = bin / "xdg-open";
    // Each case pairs a script with whether the reveal should succeed. In the last one `exec`
    // turns the script's own process into `sleep`, with its output sent away from the inherited
    // streams.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\necho tried-kde\nexit 3\n",
         false},
        // Slow to refuse, as xdg-open going through its fallbacks on a busy machine.
        {"#!/bin/sh\nsleep 4\necho \"xdg-open: no method available for opening '$1'\" >&2\necho "
         "tried-kde\nexit 3\n",
         false},
        {"#!/bin/sh\necho handed-over\nexec sleep 1 </dev/null >/dev/null 2>&1\n", true},
    };
    std::ostringstream logged;
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "reveal-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)));
    for (const auto& [body, opens] : cases) {
        std::ofstream(script, std::ios::trunc) << body;
        fs::permissions(script, fs::perms::owner_all);
        logged.str("");
        // The capture works on the file descriptors, so text from a child that inherited them
        // would show up too.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto shown = show_in_folder(env.root().string());
        const std::string ours =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<bool>(shown), opens) << body;
        EXPECT_EQ(ours, "") << body;
        if (!shown) {
            EXPECT_EQ(shown.error(), "打开目录失败: 没有可打开文件夹的程序 (xdg-open exit status 3)");
            EXPECT_NE(logged.str().find("xdg-open: no method available for opening"), std::string::npos);
            EXPECT_NE(logged.str().find("tried-kde"), std::string::npos);
        } else {
            EXPECT_NE(logged.str().find("handed-over"), std::string::npos);
        }
    }
    // The sink refers to the local `logged`, so the previous logger returns before that stream is
    // destroyed.
    spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace tarnwick::system
