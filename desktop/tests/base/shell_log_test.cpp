/*
 * Checks the shell's logging: the dated file name, delivery of one record to standard output and
 * two files, shortening of a record to one terminal line, and rotation by size. The delivery test
 * replaces spdlog's process-wide default logger and installs another at its end, while the
 * rotation test drives its sink through a logger of its own.
 */
#include "base/shell_log.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/rotating_file_sink.hpp"
#include "base/terminal_sink.hpp"
#include "support/temp_env.hpp"

namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// text search and not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ShellLog, DatedNameUsesTheLocalDate) {
    std::tm date{};
    date.tm_year = 2025 - 1900;
    // tm_mon counts from 0, so 2 is March and must be printed as 03.
    date.tm_mon = 2;
    date.tm_mday = 7;
    EXPECT_EQ(tarnwick::base::dated_log_name(date), "Tarnwick_2025-03-07");
}

TEST(ShellLog, InfoReachesAllThreeTargetsAndDebugIsDropped) {
    test_support::TempEnv env;
    const auto folder = env.data_home() / "logs-not-yet-there";
    ASSERT_TRUE(tarnwick::base::configure_shell_log({folder, "Tarnwick_2025-03-07"}));
    // The capture redirects the descriptor behind standard output, so it also catches a logger
    // that was set up earlier.
    testing::internal::CaptureStdout();
    spdlog::info("info line {}", 1);
    spdlog::debug("debug line");
    tarnwick::base::module_logger("commands")->info("module line");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(names_in(folder), (std::set<std::string>{"tarnwick-desktop.log", "Tarnwick_2025-03-07.log"}));
    // No flush is called before the files are read, so each line must already have reached them
    // when the logging call returned.
    for (const std::string& text :
         {out, read_file(folder / "tarnwick-desktop.log"), read_file(folder / "Tarnwick_2025-03-07.log")}) {
        EXPECT_NE(text.find("[tarnwick_desktop_lib][info] info line 1"), std::string::npos) << text;
        EXPECT_NE(text.find("[tarnwick_desktop_lib::commands][info] module line"), std::string::npos) << text;
        EXPECT_EQ(text.find("debug line"), std::string::npos) << text;
    }
    // A record of a line that is printed as well stays off standard output, which has the line.
    testing::internal::CaptureStdout();
    tarnwick::base::file_only_logger()->info("printed line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const char* name : {"tarnwick-desktop.log", "Tarnwick_2025-03-07.log"}) {
        EXPECT_NE(read_file(folder / name).find("[tarnwick_desktop_lib][info] printed line"),
                  std::string::npos);
    }
    // The default logger is global to the process, so later tests would otherwise keep writing to
    // this test's files. The process id goes into the name because spdlog refuses to register a
    // name twice.
    spdlog::set_default_logger(spdlog::stdout_logger_mt("restored-" + std::to_string(::getpid())));
    spdlog::drop("tarnwick_desktop_lib::commands");
}

// What the terminal shows of one record when it shows warnings only: its first line, within a width.
TEST(TerminalLine, FirstLineWithinTheWidthAndAMarkWhereSomethingIsLeftOut) {
    const std::string wide(200, 'w');
    std::string chinese;
    // Each character takes three bytes in UTF-8, so the first 600 bytes are exactly 200
    // characters.
    for (int i = 0; i < 201; ++i) chinese += "错";
    // The limit of 200 does not count the mark: 200 letters pass unchanged, and 201 become 200
    // plus the mark. Dropped further lines earn a mark too, but the carriage return of a CRLF
    // ending goes without one.
    const struct {
        std::string formatted;
        std::string shown;
    } cases[] = {
        {"[error] short\n", "[error] short\n"},
        {"[error] 加载失败: ApiError\n    at load (index.js:1:2)\n    at run\n",
         "[error] 加载失败: ApiError…\n"},
        {wide + "\n", wide + "\n"},
        {wide + "x\n", wide + "…\n"},
        // Characters, not bytes: 200 of them kept whole, the 201st left out.
        {chinese + "\n", chinese.substr(0, 600) + "…\n"},
        {"[warning] crlf\r\n", "[warning] crlf\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarnwick::base::terminal_line(c.formatted), c.shown) << c.formatted;
}

TEST(RotatingFileSink, FullFilesAreSetAsideAndAllKept) {
    test_support::TempEnv env;
    const auto path = env.tmp() / "Tarnwick_2025-03-07.log";
    {
        std::ofstream(path) << std::string(150, 'o') << '\n';  // left by an earlier run
    }
    auto sink = std::make_shared<tarnwick::base::RotatingFileSink>(path, 200);
    spdlog::logger logger("rotation", sink);
    // The bare message pattern keeps timestamps out of the file, which makes the size of each
    // record predictable.
    logger.set_pattern("%v");
    const std::string line(59, 'x');  // 60 bytes with the newline
    for (int i = 0; i < 12; ++i) logger.info(line);
    logger.flush();

    std::uint64_t total = 0;
    int set_aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env.tmp())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(entry.path().extension(), ".log") << name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("Tarnwick_2025-03-07", 0), 0u) << name;
        EXPECT_LE(entry.file_size(), 200u) << name;
        total += entry.file_size();
        if (entry.path() != path) ++set_aside;
    }
    // Nothing is lost and nothing deleted: the earlier run's file and every full one are kept.
    EXPECT_EQ(total, 151u + 12u * 60u);
    // 151 + 60 exceeds 200, so the old file is set aside first. Three lines make 180 and a fourth
    // would make 240, so twelve lines fill four files: three more are set aside, and the last
    // keeps the main name with 180 bytes.
    EXPECT_EQ(set_aside, 4);
    EXPECT_EQ(std::filesystem::file_size(path), 180u);
}

}  // namespace
