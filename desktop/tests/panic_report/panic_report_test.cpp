/*
 * Checks that a fatal error ends the process with code 101 and leaves a report naming the place
 * and the message. Each fatal case runs in a forked child that installs the handler itself, so the
 * test process keeps its own; the parent then reads the file the child wrote into the shared
 * temporary folder. The expected line number is computed by counting lines from the constant to
 * the fatal call, so nothing may be inserted between them.
 */
#include "panic_report/panic_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/temp_env.hpp"

namespace {

// A file that cannot be opened reads as an empty string, so a report that was never written shows
// up as a failed comparison.
std::string read_report_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The line of the fatal call below, which the report must name.
constexpr unsigned raise_line = __LINE__ + 2;
[[noreturn]] void raise_fatal(std::string_view message) {
    tarnwick::fatal(message);
}

// Death tests fork: the child sees the same temporary folders as the test.
class PanicReport : public testing::Test {
  protected:
    test_support::TempEnv env;
    std::filesystem::path report() const { return env.config_home() / "panic-report.txt"; }
};

TEST_F(PanicReport, NamesThePlaceAndTheMessageOnlyAndPrintsNothing) {
    // The pattern "^$" requires that the child wrote nothing to standard error.
    EXPECT_EXIT(
        {
            tarnwick::panic_report::install(env.config_home());
            raise_fatal("Failed to bind to find free port");
        },
        testing::ExitedWithCode(101), "^$");
    const std::string text = read_report_file(report());
    // The column may be any positive number. The whole text has to match, so the report ends right
    // after the message, without a line feed.
    const std::regex expected("panicked at .*panic_report_test\\.cpp:" + std::to_string(raise_line) +
                              ":[1-9][0-9]*:\nFailed to bind to find free port");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(PanicReport, ALaterFatalErrorReplacesTheWholeReport) {
    EXPECT_EXIT(
        {
            tarnwick::panic_report::install(env.config_home());
            raise_fatal("a first, much longer message that would leave a tail behind");
        },
        testing::ExitedWithCode(101), "");
    EXPECT_EXIT(
        {
            tarnwick::panic_report::install(env.config_home());
            raise_fatal("second");
        },
        testing::ExitedWithCode(101), "");
    // Everything after the first line feed is compared, so leftovers of the longer first message
    // would follow "second" and fail the test.
    const std::string text = read_report_file(report());
    EXPECT_EQ(text.substr(text.find('\n') + 1), "second");
}

TEST_F(PanicReport, AnUncaughtExceptionOnAnyThreadIsReportedWithAnUnknownPlace) {
    // The exit code shows that the process ends through the handler and not through the abort that
    // normally follows an uncaught exception.
    EXPECT_EXIT(
        {
            tarnwick::panic_report::install(env.config_home());
            std::thread([] { throw std::runtime_error("lock left broken"); }).join();
        },
        testing::ExitedWithCode(101), "^$");
    // An exception does not carry the place where it was thrown, so only its text can be reported.
    EXPECT_EQ(read_report_file(report()), "panicked at an unknown place:\nlock left broken");
}

TEST_F(PanicReport, AMissingFolderGetsNoReportAndTheProcessStillEnds) {
    const auto missing = env.config_home() / "com.velbra.tarnwick-desktop";
    EXPECT_EXIT(
        {
            tarnwick::panic_report::install(missing);
            raise_fatal("before the folder exists");
        },
        testing::ExitedWithCode(101), "");
    // The handler does not create the folder; the report is dropped and the exit code stays the
    // same.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(PanicReport, BeforeInstallationTheMessageGoesToStandardErrorOnly) {
    EXPECT_EXIT(raise_fatal("无法初始化配置管理器: 无法获取配置目录"), testing::ExitedWithCode(101),
                "无法初始化配置管理器: 无法获取配置目录");
    EXPECT_TRUE(std::filesystem::is_empty(env.config_home()));
}

TEST(PanicReportFolder, IsTheConfigurationFolderOrTheTemporaryOne) {
    // A non-empty folder is returned unchanged, so this case needs no temporary environment; the
    // empty one below does, because it falls back to the temporary folder.
    EXPECT_EQ(tarnwick::panic_report::report_folder_for("/home/u/.config/com.velbra.tarnwick-desktop"),
              std::filesystem::path("/home/u/.config/com.velbra.tarnwick-desktop"));
    test_support::TempEnv env;
    EXPECT_EQ(tarnwick::panic_report::report_folder_for(""), env.tmp());
}

}  // namespace
