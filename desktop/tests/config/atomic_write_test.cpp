// The one atomic write that every configuration file goes through: what a failed write leaves.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicWrite, AFailedWriteLeavesNoTemporaryAndTheOldFile) {
    test_support::TempEnv env;
    const fs::path folder = env.root() / "config";
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << "old";

    // The rename fails: the target is a folder that holds something.
    fs::create_directories(folder / "blocked" / "inside");
    EXPECT_FALSE(common::atomic_write(folder / "blocked", "new"));
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"blocked", "config.json"}));

    // The writing fails half way: the file size limit of a child process cuts it short.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto written = common::atomic_write(folder / "config.json", std::string(1 << 20, 'x'));
        ::_exit(!written && written.error() == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"blocked", "config.json"}));
    EXPECT_EQ(*common::read_file(folder / "config.json"), "old");
}

}  // namespace
