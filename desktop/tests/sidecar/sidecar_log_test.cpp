/*
 * Opens sidecar logs in real temporary folders and checks which files exist afterwards and what
 * they hold. The main test is a table: it creates files of given sizes, opens the log at a fixed
 * time and compares the whole folder listing, so both a missing and a surplus file fail. The
 * remaining tests cover appending to an existing file and a folder that cannot be made.
 */
#include "sidecar/sidecar_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "support/children.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// One minute before midnight UTC. A name built from local time would show here in any zone ahead
// of UTC: 7 March 23:59 is already 8 March one hour further east.
system_clock::time_point utc(int y, unsigned m, unsigned d) {
    return sys_days{year{y} / month{m} / day{d}} + hours(23) + minutes(59);
}

void make_file(const fs::path& path, std::uintmax_t size = 3) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// A set, because directory iteration has no fixed order.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

// `before` lists names with sizes in bytes; `after` is the complete folder content expected once
// the log has been opened.
struct LogCase {
    const char* what;
    std::vector<std::pair<std::string, std::uintmax_t>> before;
    system_clock::time_point now;
    std::set<std::string> after;
    /// Expected size of a named file afterwards (-1: not checked).
    std::pair<std::string, std::intmax_t> size_check{"", -1};
};

// Opening the log does two things: a day file over the limit becomes `.old.log`, and older files
// of the same child are removed.
TEST(OpenSidecarLog, RotatesAndKeepsTheSevenNewestFilesOfTheChild) {
    const std::uintmax_t limit = tarnwick::sidecar::sidecar_log_limit;
    std::vector<std::pair<std::string, std::uintmax_t>> ten_days;
    std::set<std::string> seven_newest;
    for (int d = 1; d <= 10; ++d) {
        const std::string name = fmt::format("engine-2026-01-{:02}.log", d);
        ten_days.emplace_back(name, 3);
        // Days 04 to 10 are the seven that survive. The file opened for day 11 comes on top, so
        // eight files remain in all.
        if (d >= 4) seven_newest.insert(name);
    }
    auto ten_after = seven_newest;
    ten_after.insert("engine-2026-01-11.log");
    auto with_engine_log = ten_days;
    // `engine.log` uses one of the seven places, so day 04 goes as well and only 05 to 10 stay.
    // The two files with other prefixes are older by date but do not belong to `engine`, so they
    // neither count nor disappear.
    with_engine_log.emplace_back("engine.log", 3);
    with_engine_log.emplace_back("pellkin-2025-01-01.log", 3);
    with_engine_log.emplace_back("Tarnwick_2025-01-01.log", 3);
    std::set<std::string> engine_log_after{"engine.log", "pellkin-2025-01-01.log", "Tarnwick_2025-01-01.log",
                                           "engine-2026-01-11.log"};
    for (int d = 5; d <= 10; ++d) engine_log_after.insert(fmt::format("engine-2026-01-{:02}.log", d));

    // Rotation needs more than the limit: a file of exactly `limit` bytes keeps its name and size,
    // while `limit + 1` leaves an empty day file. An existing `.old.log` of 5 bytes is
    // overwritten, so at most one old file per day is kept.
    const std::vector<LogCase> cases{
        {"exactly the limit stays",
         {{"engine-2026-03-07.log", limit}},
         utc(2026, 3, 7),
         {"engine-2026-03-07.log"},
         {"engine-2026-03-07.log", static_cast<std::intmax_t>(limit)}},
        {"one byte over is set aside",
         {{"engine-2026-03-07.log", limit + 1}},
         utc(2026, 3, 7),
         {"engine-2026-03-07.log", "engine-2026-03-07.old.log"},
         {"engine-2026-03-07.log", 0}},
        {"a second rotation replaces the first",
         {{"engine-2026-03-07.log", limit + 1}, {"engine-2026-03-07.old.log", 5}},
         utc(2026, 3, 7),
         {"engine-2026-03-07.log", "engine-2026-03-07.old.log"},
         {"engine-2026-03-07.old.log", static_cast<std::intmax_t>(limit + 1)}},
        {"ten days and a new one", ten_days, utc(2026, 1, 11), ten_after},
        {"engine.log takes a place, others untouched", with_engine_log, utc(2026, 1, 11), engine_log_after},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempEnv env;
        const fs::path folder = env.root() / "logs";
        fs::create_directories(folder);
        for (const auto& [name, size] : c.before) make_file(folder / name, size);
        auto file = tarnwick::sidecar::open_sidecar_log(folder, "engine", c.now);
        ASSERT_TRUE(file);
        EXPECT_EQ(names(folder), c.after);
        // A negative size means no check. The name is empty then, and the path would be the folder
        // itself.
        if (c.size_check.second >= 0) {
            EXPECT_EQ(fs::file_size(folder / c.size_check.first),
                      static_cast<std::uintmax_t>(c.size_check.second));
        }
    }
}

TEST(OpenSidecarLog, AppendsToTheDaysFile) {
    test_support::TempEnv env;
    // None of these folders exists yet, so the call has to create the parents too.
    const fs::path folder = env.root() / "a/b/logs";
    {
        // The inner scope closes the first log before the second is opened, as after a restart on
        // the same day. The second must continue the file, not truncate it.
        auto first = tarnwick::sidecar::open_sidecar_log(folder, "pellkin", utc(2026, 2, 28));
        ASSERT_TRUE(first);
        first->write("one\n");
    }
    auto second = tarnwick::sidecar::open_sidecar_log(folder, "pellkin", utc(2026, 2, 28));
    ASSERT_TRUE(second);
    second->write("two\n");
    // `second` is still open here, so a written line must reach the file without waiting for the
    // close.
    EXPECT_EQ(test_support::read_text(folder / "pellkin-2026-02-28.log"), "one\ntwo\n");
}

TEST(OpenSidecarLog, UncreatableFolderAnswersNothing) {
    test_support::TempEnv env;
    make_file(env.root() / "plain-file");
    // A regular file stands where a parent folder is needed, so creation fails whatever the user's
    // permissions are.
    const fs::path folder = env.root() / "plain-file/logs";
    testing::internal::CaptureStderr();
    auto file = tarnwick::sidecar::open_sidecar_log(folder, "engine", utc(2026, 1, 1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(file);
    // `rfind` with position 0 tests only the start of the text; the system's reason after the
    // colon is left open.
    EXPECT_EQ(err.rfind("[tarnwick] Failed to create log dir " + folder.string() + ": ", 0), 0u) << err;
}

}  // namespace
