/*
 * Runs the cleanup of older installs against a scripted host and temporary folders, then checks
 * the log text, the commands issued and what is left on disk. Scenario plugs FakeHost into a
 * CleanupEnvironment; a test first prepares folders and recorded tool answers, then calls run()
 * for one cleanup, and then inspects the result. Registry and process queries are answered from
 * the table, while uninstall commands go through the real platform::start_detached. The final test
 * calls the two output parsers directly.
 */
#include "legacy_cleanup/legacy_cleanup.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace tarnwick::legacy_cleanup;
namespace fs = std::filesystem;
using Call = std::vector<std::string>;

// These strings are compared as whole arguments, both in the answer table and in the recorded
// calls, so they must equal the keys the cleanup queries character for character.
const std::string corvane_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
const std::string ystrel_key =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ystrel-desktop";

// Answers recorded outputs per command line and remembers every call.
struct FakeHost {
    // The key is the program followed by all its arguments, so an answer applies only to exactly
    // that command line.
    std::map<Call, platform::ToolOutput> answers;
    std::vector<Call> calls;

    CommandRunner runner() {
        // The runner refers back to this object, so it must not be used after the FakeHost is gone
        // or has been moved elsewhere.
        return [this](const std::string& program,
                      const std::vector<std::string>& args) -> common::result<platform::ToolOutput> {
            Call call{program};
            call.insert(call.end(), args.begin(), args.end());
            // Recorded before the lookup, so commands without an answer show up in the list as
            // well.
            calls.push_back(call);
            auto it = answers.find(call);
            // A command line without an answer behaves like a tool that cannot be started. A test
            // therefore lists only the answers it depends on.
            if (it == answers.end()) return common::fail("cannot be started");
            return it->second;
        };
    }
};

// Imitates the layout of a registry query for one value: a blank line, the key, then an indented
// row of name, type and data, with CRLF line ends.
std::string quiet_string_output(const std::string& key, const std::string& value) {
    return "\r\n" + key + "\r\n    QuietUninstallString    REG_SZ    " + value + "\r\n\r\n";
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The messages of the log, without their time stamps.
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    // Group 1 is the message after the bracketed time stamp and one blank.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::smatch m;
        // The match results point into this string, so it has to be a named variable that lives
        // until the message has been copied out.
        const std::string piece = text.substr(start, end - start);
        // A line of the wrong shape fails the test but does not stop it; its message is then added
        // as an empty string.
        EXPECT_TRUE(std::regex_match(piece, m, line)) << piece;
        out.push_back(m[1]);
        start = end + 1;
    }
    return out;
}

// The environment is declared first because config_dir and the cleanup folders are derived from
// its paths. The runner holds the address of host, so a Scenario must stay where it was built.
struct Scenario {
    test_support::TempEnv env;
    FakeHost host;
    CleanupEnvironment cleanup;
    fs::path config_dir;

    Scenario() : config_dir(env.config_home() / "com.velbra.tarnwick-desktop") {
        cleanup.run = host.runner();
        cleanup.start = platform::start_detached;
        cleanup.local_app_data = env.data_home();
        cleanup.app_data = env.config_home();
        cleanup.profile = env.home();
    }
    fs::path install(const std::string& name) const { return env.data_home() / name; }
    // Worked out anew on each call from the current settings, so a test that resets local_app_data
    // before run() gets the matching path.
    fs::path log_file() const { return cleanup_log_path(cleanup, config_dir); }
    // Performs one cleanup and returns its messages. Standard output and the log file must be
    // identical, time stamps included, and the file must exist even when nothing was logged.
    std::vector<std::string> run() {
        testing::internal::CaptureStdout();
        cleanup_legacy_installs(config_dir, cleanup);
        const std::string out = testing::internal::GetCapturedStdout();
        auto file = common::read_file(log_file());
        EXPECT_TRUE(file) << "log file missing";
        EXPECT_EQ(file.value_or(""), out);
        return messages(out);
    }
};

TEST(LegacyCleanup, NothingInstalled) {
    Scenario s;
    EXPECT_TRUE(s.run().empty());
    // The exact list shows that, with nothing found, one registry query per edition is made and no
    // process is looked up.
    EXPECT_EQ(s.host.calls, (std::vector<Call>{{"reg", "query", corvane_key}, {"reg", "query", ystrel_key}}));
    EXPECT_EQ(s.log_file(), s.env.data_home() / "com.velbra.tarnwick-desktop/logs/legacy-cleanup.log");
}

// The registry has no answer here, so the folder alone is enough to count as a leftover.
TEST(LegacyCleanup, FolderOnlyIsDeletedWithShortcuts) {
    Scenario s;
    touch(s.install("Corvane") / "Corvane.exe");
    const fs::path start_menu = s.env.config_home() / "Microsoft/Windows/Start Menu/Programs/Corvane.lnk";
    touch(start_menu);
    const auto lines = s.run();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "检测到旧版本 Corvane 残留，开始清理",
                         "已删除旧安装目录: " + s.install("Corvane").string(),
                         "已删除开始菜单快捷方式: " + start_menu.string(),
                         "Corvane 清理完成",
                     }));
    EXPECT_FALSE(fs::exists(s.install("Corvane")));
    EXPECT_FALSE(fs::exists(start_menu));
    // Call 0 was the query for the key itself. The process check comes next and has no answer
    // either, yet the cleanup goes on, so a failed tasklist does not count as a running program.
    EXPECT_EQ(s.host.calls[1], (Call{"tasklist", "/FI", "IMAGENAME eq Corvane.exe", "/NH"}));
    EXPECT_EQ(s.host.calls[2], (Call{"reg", "query", corvane_key, "/v", "QuietUninstallString"}));
}

TEST(LegacyCleanup, RunningEditionIsLeftAlone) {
    Scenario s;
    touch(s.install("ystrel-desktop") / "a");
    // A row naming the program is what marks it as running; the cleanup then stops before it
    // touches the folder.
    s.host.answers[{"tasklist", "/FI", "IMAGENAME eq ystrel-desktop.exe", "/NH"}] = {
        0, "\r\nystrel-desktop.exe            4242 Console                    1     81,234 K\r\n"};
    EXPECT_EQ(s.run(), (std::vector<std::string>{"检测到旧版本 ystrel-desktop 残留，开始清理",
                                                 "跳过清理 ystrel-desktop：进程仍在运行"}));
    EXPECT_TRUE(fs::exists(s.install("ystrel-desktop")));
}

TEST(LegacyCleanup, QuotedUninstallerIsStartedAndFolderKept) {
    Scenario s;
    // The blank in the folder name makes the quotes in the registry value matter: without them the
    // command would be cut after "Un".
    const fs::path script = s.env.root() / "Un install" / "uninstall.sh";
    const fs::path marker = s.env.root() / "marker";
    fs::create_directories(script.parent_path());
    // Written aside and renamed, so the marker never exists half-written while the test polls for it.
    std::ofstream(script) << "#!/bin/sh\necho \"$#:$1\" > '" << marker.string() << ".tmp' && mv '"
                          << marker.string() << ".tmp' '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms(0755));
    touch(s.install("Corvane") / "a");
    s.host.answers[{"reg", "query", corvane_key}] = {0, "\r\n" + corvane_key + "\r\n"};
    const std::string value = "\"" + script.string() + "\" /S";
    s.host.answers[{"reg", "query", corvane_key, "/v", "QuietUninstallString"}] = {
        0, quiet_string_output(corvane_key, value)};
    EXPECT_EQ(s.run(), (std::vector<std::string>{"检测到旧版本 Corvane 残留，开始清理",
                                                 "正在静默卸载旧版本 Corvane: " + value,
                                                 "已启动旧版本 Corvane 的卸载程序", "Corvane 清理完成"}));
    EXPECT_TRUE(fs::exists(s.install("Corvane")));
    // The uninstaller runs detached, so run() may return before it has finished. The wait is at
    // most 200 times 25 ms, which is 5 seconds.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The script writes its argument count and first argument, so "1:/S" proves that the quoted
    // path was not passed on as an extra argument.
    EXPECT_EQ(common::read_file(marker).value_or(""), "1:/S\n");
}

TEST(LegacyCleanup, UnquotedPathWithBlankFailsAndFolderIsDeleted) {
    Scenario s;
    touch(s.install("Corvane") / "a");
    // Without quotes the command is cut at the first blank, so the program becomes the path up to
    // "Program", which does not exist. After the failed start the cleanup falls back to deleting
    // the folder.
    const std::string value = (s.env.root() / "Program Files" / "Corvane" / "uninstall").string() + " /S";
    s.host.answers[{"reg", "query", corvane_key, "/v", "QuietUninstallString"}] = {
        0, quiet_string_output(corvane_key, value)};
    const auto lines = s.run();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "启动卸载程序失败: " + value + " - No such file or directory");
    EXPECT_EQ(lines[3], "已删除旧安装目录: " + s.install("Corvane").string());
    EXPECT_FALSE(fs::exists(s.install("Corvane")));
}

TEST(LegacyCleanup, WithoutLocalFolderTheLogGoesToConfigDir) {
    Scenario s;
    // With no local data folder the log path falls back to the configuration folder.
    s.cleanup.local_app_data.reset();
    EXPECT_TRUE(s.run().empty());
    EXPECT_EQ(s.log_file(), s.config_dir / "legacy-cleanup.log");

    // Empty and relative values count as unset in the system environment.
    for (const char* value : {"", "relative/share"}) {
        s.env.set("XDG_DATA_HOME", value);
        // HOME is unset too, so no default folder can be derived from it and only the tested value
        // decides.
        s.env.set("HOME", std::nullopt);
        EXPECT_FALSE(system_cleanup_environment().local_app_data) << value;
    }
    // The system probes start nothing and report no edition.
    EXPECT_FALSE(platform::run_system_tool("reg", {"query", corvane_key}));
}

TEST(LegacyCleanup, OutputParsers) {
    // The quotes belong to the value and are kept; only the line end is cut off.
    EXPECT_EQ(parse_quiet_uninstall_string(quiet_string_output(corvane_key, "\"C:\\a b\\u.exe\" /S")),
              "\"C:\\a b\\u.exe\" /S");
    // The value ends where a second REG_SZ appears, and the blank before it is trimmed: "a.exe
    // REG_SZ b" gives "a.exe".
    EXPECT_EQ(parse_quiet_uninstall_string("QuietUninstallString REG_SZ  a.exe REG_SZ b\r\n"), "a.exe");
    EXPECT_FALSE(parse_quiet_uninstall_string("QuietUninstallString REG_EXPAND x\r\n"));
    // A value made only of blanks counts as no value at all.
    EXPECT_FALSE(parse_quiet_uninstall_string("QuietUninstallString REG_SZ    \r\n"));
    EXPECT_FALSE(parse_quiet_uninstall_string("ERROR: not found\r\n"));

    using Split = std::pair<std::string, std::vector<std::string>>;
    // Quotes are removed only around the program. Runs of blanks separate arguments once, and
    // quotes inside an argument stay.
    EXPECT_EQ(split_uninstall_command("\"C:\\a b\\u.exe\"  /S  /x=\"1\""),
              (Split{"C:\\a b\\u.exe", {"/S", "/x=\"1\""}}));
    EXPECT_EQ(split_uninstall_command("C:\\a b\\u.exe /S"), (Split{"C:\\a", {"b\\u.exe", "/S"}}));
    // Without a closing quote the text is split at blanks, and the opening quote remains part of
    // the program name.
    EXPECT_EQ(split_uninstall_command("\"unterminated /S"), (Split{"\"unterminated", {"/S"}}));
}

}  // namespace
