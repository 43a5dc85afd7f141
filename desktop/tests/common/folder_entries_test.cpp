// Kinds of folder entries: taken from the listing as it gives them, and looked at (without
// following a link) only where the file system gives none.
#include "common/folder_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using common::EntryKind;

TEST(FolderEntries, KindsComeFromTheListingAndAreLookedAtOnlyWhenItGivesNone) {
    test_support::TempEnv env;
    const fs::path folder = env.root() / "listed";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "file.txt") << "x";
    fs::create_symlink(folder / "sub", folder / "link-to-sub");
    fs::create_symlink(folder / "file.txt", folder / "link-to-file");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);

    struct Case {
        const char* name;
        unsigned char listed;
        EntryKind kind;
    };
    const Case cases[] = {
        // What the listing says is taken as it is, with no look at the entry.
        {"file.txt", DT_REG, EntryKind::file},
        {"sub", DT_DIR, EntryKind::folder},
        {"link-to-sub", DT_LNK, EntryKind::link},
        {"pipe", DT_FIFO, EntryKind::other},
        {"gone-since-listed", DT_DIR, EntryKind::folder},
        // A file system that gives no kinds: the entry itself, a link as a link.
        {"file.txt", DT_UNKNOWN, EntryKind::file},
        {"sub", DT_UNKNOWN, EntryKind::folder},
        {"link-to-sub", DT_UNKNOWN, EntryKind::link},
        {"link-to-file", DT_UNKNOWN, EntryKind::link},
        {"dangling", DT_UNKNOWN, EntryKind::link},
        {"pipe", DT_UNKNOWN, EntryKind::other},
        {"gone-since-listed", DT_UNKNOWN, EntryKind::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::entry_kind(fd.get(), c.name, c.listed), c.kind)
            << c.name << " listed as " << static_cast<int>(c.listed);
}

}  // namespace
