// The real shell program under the test display: start-up, close to tray and the second launch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "support/shell_process.hpp"
#include "support/temp_env.hpp"
// X11 last: its macros clash with names in the headers above.
#include "gui/x11_windows.hpp"

namespace {

// Starts the built shell as a separate process in a temporary environment and watches it from
// outside, through its output, its log files, its X11 windows and its exit code. ShellEnv has to
// be set up first, and the configuration or lock a test needs must be in place before ShellProcess
// starts. Since the shell works at its own pace, states that take time are polled with eventually,
// while snapshots of files are compared directly.
const std::filesystem::path shell_program =
    std::filesystem::path(TARNWICK_BINARY_DIR) / "desktop/tarnwick_desktop";

// Tries the condition before it looks at the clock, so it is tested at least once, then again
// every 50 ms. The limit is checked only between tries: a condition that blocks can overrun it.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Lists one level, without paths. A missing folder throws, so it is called only after the shell
// has reported its start.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A file that cannot be opened reads as an empty string, which lets a caller poll for a log that
// does not exist yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses local time. The ten characters and the closing zero fit the 16-byte buffer.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

struct ShellEnv {
    test_support::TempEnv env;
    // Cleared so that a value from the environment the tests run in does not steer the shell.
    ShellEnv() { env.set("TARNWICK_ENGINE_URL", std::nullopt); }
    std::filesystem::path config_dir() const { return env.config_home() / "com.velbra.tarnwick-desktop"; }
    std::filesystem::path log_dir() const { return env.data_home() / "com.velbra.tarnwick-desktop/logs"; }
};

TEST(ShellProcess, StartsHidesOnCloseAndComesBackOnASecondLaunch) {
    ShellEnv shell_env;
    std::filesystem::create_directories(shell_env.config_dir());
    const auto config = shell_env.config_dir() / "config.json";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the shell starts.
    std::ofstream(config) << "{\n  \"version\": \"1.5.0\",\n  \"firstLaunch\": false\n}";

    test_support::ShellProcess first(shell_program);
    ASSERT_TRUE(first.wait_for_output("app 已启动\n")) << first.out() << first.err();
    const std::string out = first.out();
    // Cuts out the last line. The search starts at size - 2 to step over the final newline: in
    // "a\nb\n" it starts at 2, finds the newline at 1 and yields "b\n". With a single line, npos +
    // 1 wraps to 0 and the whole text is taken.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "[tarnwick] Tarnwick app 已启动\n") << out;
    EXPECT_EQ(names_in(shell_env.log_dir()),
              (std::set<std::string>{"tarnwick-desktop.log", "Tarnwick_" + today() + ".log",
                                     "legacy-cleanup.log"}));

    test_support::X11Windows x11;
    std::optional<::Window> main;
    ASSERT_TRUE(eventually([&] {
        // Looked up anew on each try, as the window may not exist yet; the handle found last is
        // used for the rest of the test.
        main = x11.find(first.pid(), "Tarnwick");
        return main && x11.mapped(*main);
    }));

    // The close button only hides the main window.
    x11.send_delete(*main);
    ASSERT_TRUE(eventually([&] { return !x11.mapped(*main); }));
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(first.pid(), 0), 0);

    // Taken while the first shell is settled and hidden, just before the second launch, so a later
    // difference points to that launch.
    const auto logs_before = names_in(shell_env.log_dir());
    const std::string config_before = read_file(config);
    const auto config_time = std::filesystem::last_write_time(config);
    test_support::ShellProcess second(shell_program, {"--some-arg", "file.txt"});
    EXPECT_EQ(second.wait_exit(), 0) << second.out() << second.err();
    // The notice is awaited in the first shell's output, which shows that the second launch
    // reached it.
    EXPECT_TRUE(first.wait_for_output("已经有实例在运行，激活现有窗口\n"));
    EXPECT_TRUE(eventually([&] { return x11.mapped(*main); }));

    // The launch that handed over touched neither the logs nor the configuration.
    EXPECT_EQ(names_in(shell_env.log_dir()), logs_before);
    EXPECT_EQ(read_file(config), config_before);
    // The time would also give away a rewrite with the same content.
    EXPECT_EQ(std::filesystem::last_write_time(config), config_time);
}

// As scripts/run starts it: the terminal has no info lines, the log files have them all, those
// printed before the files existed among them, and a line that is logged and printed once. The
// configuration of a signed-out user (empty tokens) adds nothing to the terminal either.
TEST(ShellProcess, TerminalOfWarningsOnlyLeavesEveryOtherLineToTheLogFiles) {
    ShellEnv shell_env;
    shell_env.env.set("TARNWICK_TERMINAL_LOG", "warnings");
    std::filesystem::create_directories(shell_env.config_dir());
    std::ofstream(shell_env.config_dir() / "config.json")
        << "{\n  \"version\": \"1.5.0\",\n  \"firstLaunch\": false,\n  \"systemFingerprint\": \"ab\",\n"
           "  \"token\": \"\",\n  \"refreshToken\": \"\"\n}";
    const auto dated_log = shell_env.log_dir() / ("Tarnwick_" + today() + ".log");
    test_support::ShellProcess shell(shell_program);
    // The log file is polled because standard output stays empty in this mode and could not signal
    // the start.
    ASSERT_TRUE(eventually([&] { return read_file(dated_log).find("app 已启动\n") != std::string::npos; }))
        << shell.out() << shell.err();
    const std::string logged = read_file(dated_log);
    // Each text begins at the bracket that closes the field before it, so what precedes it on the
    // line is not compared.
    for (const char* line : {"][tarnwick_desktop_lib][info] 配置初始化成功: 版本 1.5.0",
                             "][tarnwick_desktop_lib][info] [tarnwick] Tarnwick app 已启动",
                             "][tarnwick_desktop_lib::plugins][info] [plugins] init_plugins 被调用了！",
                             "][tarnwick_desktop_lib][info] [skills] ========== 初始化内置技能 =========="}) {
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    }
    EXPECT_NE(read_file(shell_env.log_dir() / "tarnwick-desktop.log").find("[tarnwick] Tarnwick app 已启动"),
              std::string::npos);
    EXPECT_NE(logged.find("][tarnwick_desktop_lib][info] [tarnwick] token 解密失败，清除 token: "),
              std::string::npos)
        << logged;
    // Standard output must be empty, but standard error may carry other lines; only this message
    // is ruled out there.
    EXPECT_EQ(shell.out(), "");
    EXPECT_EQ(shell.err().find("解密失败"), std::string::npos) << shell.err();
}

TEST(ShellProcess, ALockHeldByAnInstanceThatNeverAnswersLetsTheLaunchRun) {
    ShellEnv shell_env;
    const auto lock_path = shell_env.env.root() / "runtime/com.velbra.tarnwick-desktop.lock";
    const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    // LOCK_NB makes a lock that is already taken fail here at once instead of blocking the test.
    // The lock lasts as long as the descriptor is open, so it is closed only after the shell's
    // window has been seen.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    test_support::ShellProcess shell(shell_program);
    EXPECT_TRUE(shell.wait_for_output("app 已启动\n")) << shell.out() << shell.err();
    test_support::X11Windows x11;
    EXPECT_TRUE(eventually([&] {
        auto main = x11.find(shell.pid(), "Tarnwick");
        return main && x11.mapped(*main);
    }));
    ::close(held);
}

}  // namespace
