// The record of the file facility's temporaries: a sweep removes what was recorded when it was
// made and is still that file in that folder, abandoned and old; shells sharing the record
// never lose each other's entries.
#include "framework/facilities/written_temporaries.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_older(const fs::path& path, int seconds) {
    const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

common::FileIdentity identity(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A temporary as a write makes it: the file, and its identities as the record keeps them.
common::MadeTemporary make_temporary(const fs::path& path) {
    EXPECT_TRUE(common::atomic_write(path, "partial"));
    const fs::path folder = fs::canonical(path.parent_path());
    return {folder, identity(folder), path.filename().string(), identity(path)};
}

bool present(const fs::path& path) {
    return fs::exists(fs::symlink_status(path));
}

TEST(WrittenTemporaries, OnlyWhatWasRecordedAndIsStillThatFileGoesOnceAbandonedAndOld) {
    test_support::TempEnv env;
    const fs::path record = env.data_home() / "fs" / "written-folders";
    const fs::path dir = env.documents() / "notes";
    fs::create_directories(dir);
    const fs::path target = dir / "t.md";
    enum class Then { nothing, young, held, replaced, linked, foreign, unrecorded };
    struct Case {
        const char* name;
        Then then;
        bool removed_by_write;  // a write of t.md
        bool removed_at_start;
    };
    const Case cases[] = {
        {".t.md.tarnwick-tmp-Ab3xZ9", Then::nothing, true, true},
        {".other.md.tarnwick-tmp-Ab3xZ9", Then::nothing, false, true},  // another file's
        {".t.md.tarnwick-tmp-Young1", Then::young, false, false},
        {".t.md.tarnwick-tmp-Held01", Then::held, false, false},        // a write going on
        {".t.md.tarnwick-tmp-Repl01", Then::replaced, false, false},    // another file by that name
        {".t.md.tarnwick-tmp-Link01", Then::linked, false, false},      // a link by that name
        {".t.md.tarnwick-tmp-Frgn01", Then::foreign, false, false},     // another user's now
        {".t.md.tarnwick-tmp-Unrec1", Then::unrecorded, false, false},  // never recorded
    };
    const fs::path elsewhere = env.root() / "elsewhere";
    ASSERT_TRUE(common::atomic_write(elsewhere, "kept"));
    bool given_away = true;
    std::vector<int> held;
    const auto lay_out = [&] {
        framework::WrittenTemporaries temporaries(record);
        for (const auto& c : cases) {
            const fs::path path = dir / c.name;
            fs::remove_all(path);
            const auto made = make_temporary(path);
            if (c.then != Then::unrecorded) temporaries.note(made);
            switch (c.then) {
                case Then::replaced:
                    // Made before the recorded file goes, so that it cannot take its inode.
                    ASSERT_TRUE(common::atomic_write(dir / "other", "the user's own"));
                    fs::rename(dir / "other", path);
                    break;
                case Then::linked:
                    fs::remove(path);
                    fs::create_symlink(elsewhere, path);
                    break;
                case Then::foreign:
                    given_away = ::chown(path.c_str(), ::geteuid() + 1, ::getegid()) == 0;
                    break;
                case Then::held: {
                    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
                    held.push_back(fd);
                    break;
                }
                default:
                    break;
            }
            make_older(path, c.then == Then::young ? 5 : 120);
        }
    };
    const auto check = [&](const char* when, bool Case::*removed) {
        for (const auto& c : cases) {
            if (c.then == Then::foreign && !given_away) continue;
            EXPECT_EQ(present(dir / c.name), !(c.*removed)) << when << ": " << c.name;
        }
        EXPECT_EQ(*common::read_file(elsewhere), "kept");
    };

    lay_out();
    framework::WrittenTemporaries(record).sweep_for(target, 60s);
    check("at a write", &Case::removed_by_write);

    lay_out();
    framework::WrittenTemporaries(record).sweep(60s);
    check("at the start", &Case::removed_at_start);
    for (const int fd : held) ::close(fd);
}

// A recorded folder swapped for a link (itself or a parent) is not looked into: the same name
// in the folder it leads to stays. Put back, the folder is known by its identity again.
TEST(WrittenTemporaries, AFolderSwappedForALinkIsNotFollowed) {
    test_support::TempEnv env;
    const fs::path record = env.data_home() / "fs" / "written-folders";
    const fs::path parent = env.documents() / "parent";
    const fs::path dir = parent / "photos";
    const fs::path victim = env.documents() / "victim";
    fs::create_directories(dir);
    fs::create_directories(victim / "photos");
    const std::string name = ".photo.jpg.tarnwick-tmp-abcdef";
    const auto made = make_temporary(dir / name);
    make_older(dir / name, 120);
    for (const fs::path& swapped : {dir, parent}) {
        SCOPED_TRACE(swapped.string());
        framework::WrittenTemporaries(record).note(made);
        ASSERT_TRUE(common::atomic_write(victim / "photos" / name, "a photo"));
        make_older(victim / "photos" / name, 120);
        fs::rename(swapped, swapped.string() + ".moved");
        fs::create_symlink(swapped == dir ? victim / "photos" : victim, swapped);
        framework::WrittenTemporaries(record).sweep(60s);
        framework::WrittenTemporaries(record).sweep_for(dir / "photo.jpg", 60s);
        EXPECT_EQ(common::read_file(victim / "photos" / name).value_or(""), "a photo");
        fs::remove(swapped);
        fs::rename(swapped.string() + ".moved", swapped);
    }
    EXPECT_TRUE(present(dir / name));
    framework::WrittenTemporaries(record).note(made);
    framework::WrittenTemporaries(record).sweep(60s);
    EXPECT_FALSE(present(dir / name));
}

// Two shells write at once: each one's entries stay in the shared record, so a later start
// removes what either left.
TEST(WrittenTemporaries, ShellsSharingTheRecordKeepEachOthersEntries) {
    test_support::TempEnv env;
    const fs::path record = env.data_home() / "fs" / "written-folders";
    fs::create_directories(env.documents() / "a");
    fs::create_directories(env.documents() / "b");
    framework::WrittenTemporaries first(record);
    framework::WrittenTemporaries second(record);
    first.sweep(60s);
    second.sweep(60s);
    std::vector<fs::path> left;
    for (int i = 0; i < 3; ++i) {
        const std::pair<framework::WrittenTemporaries*, const char*> shells[] = {{&first, "a"},
                                                                                 {&second, "b"}};
        for (const auto& [shell, folder] : shells) {
            const fs::path path =
                env.documents() / folder / (".f" + std::to_string(i) + ".tarnwick-tmp-Ab3xZ9");
            shell->note(make_temporary(path));
            make_older(path, 120);
            left.push_back(path);
        }
    }
    framework::WrittenTemporaries(record).sweep(60s);
    for (const auto& path : left) EXPECT_FALSE(present(path)) << path;
}

}  // namespace
