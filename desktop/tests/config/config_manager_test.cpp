/*
 * Checks what create_config_manager does to a user's folders before it returns the paths in use.
 * The tests lay out folders of earlier editions or leftover temporary files under a TempEnv, make
 * the call, then look at the disk, the printed lines and the result. Migrating an earlier
 * config.json, renaming earlier folders to .bak and removing stale temporaries happen in that one
 * call, and the renaming stays done even when the call fails. ensure_workspace_dir is tested
 * apart, on managers built by hand.
 */
#include "config/config_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "platform/known_folders.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace tarnwick::config;
namespace fs = std::filesystem;

// The other lookups stay real and follow the environment, so a TempEnv must be in place before the
// manager is created.
KnownFolderSource test_folders() {
    KnownFolderSource folders = system_folder_source();
    folders.cleanup = {};  // the clean-up has tests of its own
    return folders;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ConfigManager, MigrationAndMarking) {
    struct Case {
        const char* name;
        std::optional<std::string> corvane;  // earlier config.json contents; nullopt: no folder
        std::optional<std::string> ystrel;
        bool current_exists;
        std::optional<std::string> expected;  // resulting current config.json; nullopt: none
    };
    // In the first row the Corvane file is used: its keys come out sorted and /w/Corvane becomes
    // /w/Tarnwick. The replacement heeds case, so /ystrel/ stays in the second row. In the third
    // row broken JSON ends the migration, yet both folders are still renamed. In the last row the
    // current file is left as it was.
    const Case cases[] = {
        {"both editions: only the first migrated",
         R"({"b": 1, "a": {"z": 1, "y": 2}, "workspace": "/w/Corvane"})", R"({"workspace": "/w/Ystrel"})",
         false,
         "{\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"b\": 1,\n  \"workspace\": "
         "\"/w/Tarnwick\"\n}"},
        {"replacements, lower case untouched", std::nullopt,
         R"({"workspace": "/Ystrel/ystrel/Corvane-Ystrel"})", false,
         "{\n  \"workspace\": \"/Tarnwick/ystrel/Tarnwick-Tarnwick\"\n}"},
        {"invalid earlier JSON: nothing written, second not tried", "{not json", R"({"workspace": "x"})",
         false, std::nullopt},
        {"current file present", R"({"workspace": "/w"})", std::nullopt, true, "current"},
    };
    for (const auto& c : cases) {
        test_support::TempEnv env;
        const fs::path roaming = env.config_home();
        const fs::path current = roaming / "com.velbra.tarnwick-desktop" / "config.json";
        if (c.corvane) write(roaming / "com.velbra.corvane-desktop" / "config.json", *c.corvane);
        if (c.ystrel) write(roaming / "com.velbra.ystrel-desktop" / "config.json", *c.ystrel);
        if (c.current_exists) write(current, "current");
        testing::internal::CaptureStdout();
        auto manager = create_config_manager(test_folders());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(manager) << c.name;
        if (c.expected) {
            EXPECT_EQ(*common::read_file(current), *c.expected) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(current)) << c.name;
        }
        for (const char* earlier : {"com.velbra.corvane-desktop", "com.velbra.ystrel-desktop"}) {
            // Picks the row's entry for this folder, because a .bak folder and a printed line are
            // expected exactly for the folders that the row created.
            const bool existed = std::string(earlier).find("corvane") != std::string::npos
                                     ? c.corvane.has_value()
                                     : c.ystrel.has_value();
            EXPECT_FALSE(fs::exists(roaming / earlier)) << c.name;
            EXPECT_EQ(fs::exists(roaming / (std::string(earlier) + ".bak")), existed) << c.name;
            EXPECT_EQ(out.find(std::string("[tarnwick] 已标记废弃: ") + (roaming / earlier).string() +
                               " -> ") != std::string::npos,
                      existed)
                << c.name;
        }
        // The last row expects contents too, but they were there before the call, so no migration
        // line may be printed for it.
        const bool migrated = c.expected && !c.current_exists;
        EXPECT_EQ(out.find("[tarnwick] 已从旧路径迁移配置: ") != std::string::npos, migrated)
            << c.name << out;
    }
}

TEST(ConfigManager, NoEarlierEditionAndOldBackupReplaced) {
    test_support::TempEnv env;
    testing::internal::CaptureStdout();
    auto manager = create_config_manager(test_folders());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->config_dir(), env.config_home() / "com.velbra.tarnwick-desktop");
    EXPECT_EQ(manager->config_path(), manager->config_dir() / "config.json");
    EXPECT_EQ(manager->default_workspace_dir(), env.documents() / "Tarnwick");
    // Creating the manager works out the paths and leaves creating the folder to a later save.
    EXPECT_FALSE(fs::exists(manager->config_dir()));

    const fs::path earlier = env.config_home() / "com.velbra.ystrel-desktop";
    write(earlier / "new.txt", "new");
    write(env.config_home() / "com.velbra.ystrel-desktop.bak" / "old.txt", "old");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(create_config_manager(test_folders()));
    testing::internal::GetCapturedStdout();
    // The old backup is replaced and not merged into: new.txt has moved in and old.txt is gone.
    EXPECT_TRUE(fs::exists(env.config_home() / "com.velbra.ystrel-desktop.bak" / "new.txt"));
    EXPECT_FALSE(fs::exists(env.config_home() / "com.velbra.ystrel-desktop.bak" / "old.txt"));
}

TEST(ConfigManager, UnavailableFolders) {
    test_support::TempEnv env;
    KnownFolderSource folders = test_folders();
    folders.documents = [] { return common::result<fs::path>(common::fail("unavailable")); };
    EXPECT_EQ(create_config_manager(folders)->default_workspace_dir(), env.home() / "Documents" / "Tarnwick");

    // No profile while Documents is set: still a failure, after the earlier steps have run.
    env.set("HOME", std::nullopt);
    write(env.config_home() / "com.velbra.corvane-desktop" / "x", "");
    testing::internal::CaptureStdout();
    auto refused = create_config_manager(test_folders());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused.error(), "无法获取用户主目录");
    // Earlier folders are renamed before the home folder is looked up, so the backup exists
    // although the call failed.
    EXPECT_TRUE(fs::exists(env.config_home() / "com.velbra.corvane-desktop.bak"));

    env.set("XDG_CONFIG_HOME", "relative/place");
    // HOME is still unset, yet the error is about the config folder, so that one is looked up
    // first.
    EXPECT_EQ(create_config_manager(test_folders()).error(), "无法获取配置目录");
}

TEST(ConfigManager, EnsureWorkspaceDir) {
    test_support::TempEnv env;
    ConfigManager manager("/c", "/c/config.json", env.root() / "a" / "b" / "Tarnwick");
    EXPECT_EQ(*ensure_workspace_dir(manager), (env.root() / "a/b/Tarnwick").string());
    EXPECT_TRUE(fs::is_directory(env.root() / "a/b/Tarnwick"));
    EXPECT_TRUE(ensure_workspace_dir(manager));

    // A regular file in the place of a parent folder makes the creation fail. The path with byte
    // 0xff gets a different message: that byte cannot occur in UTF-8 text.
    write(env.root() / "file", "");
    ConfigManager blocked("/c", "/c/config.json", env.root() / "file" / "Tarnwick");
    EXPECT_TRUE(ensure_workspace_dir(blocked).error().starts_with("创建工作目录失败: "));

    ConfigManager invalid("/c", "/c/config.json", env.root() / "bad\xff" / "Tarnwick");
    EXPECT_EQ(ensure_workspace_dir(invalid).error(), "工作目录路径无效");
}

TEST(ConfigManager, RemovesOnlyStaleTemporariesOfInterruptedSaves) {
    test_support::TempEnv env;
    const fs::path dir = env.config_home() / "com.velbra.tarnwick-desktop";
    // Moves access and modification time into the past. It must run after the file is written,
    // since writing would make it fresh again. AT_SYMLINK_NOFOLLOW ages the link itself; otherwise
    // its target would be aged and the link might be kept just for being new.
    const auto age = [](const fs::path& path, int seconds) {
        const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    struct Entry {
        const char* name;
        int age_seconds;
        bool removed;
    };
    // The names removed have a leading dot and six letters or digits after tarnwick-tmp-. AB_C.D
    // has six characters, but two are of the wrong kind. The age limit lies somewhere between the
    // 5 seconds kept and the 120 removed.
    const Entry files[] = {
        {".config.json.tarnwick-tmp-Ab3xZ9", 120, true},
        {".engine.json.tarnwick-tmp-000000", 3600, true},
        {".config.json.tarnwick-tmp-Qw3rty", 5, false},  // a save that may still be going on
        {".config.json.tarnwick-tmp-ABC", 120, false},   // not the write's pattern
        {".config.json.tarnwick-tmp-AB_C.D", 120, false},
        {"config.json.tarnwick-tmp-Ab3xZ9", 120, false},
        {"config.json", 120, false},
    };
    for (const auto& file : files) {
        write(dir / file.name, "{\"token\": \"sealed\"}");
        age(dir / file.name, file.age_seconds);
    }
    fs::create_directories(dir / ".folder.tarnwick-tmp-Ab3xZ9");
    age(dir / ".folder.tarnwick-tmp-Ab3xZ9", 120);
    write(env.root() / "elsewhere", "kept");
    fs::create_symlink(env.root() / "elsewhere", dir / ".link.tarnwick-tmp-Ab3xZ9");
    age(dir / ".link.tarnwick-tmp-Ab3xZ9", 120);
    // Someone else's file is not ours to remove (only checkable where the test may give files away).
    const fs::path foreign = dir / ".shared.tarnwick-tmp-Ab3xZ9";
    write(foreign, "");
    // Giving a file away needs privilege on Linux, so for an ordinary user this is false and the
    // ownership check at the end is skipped.
    const bool given_away = ::chown(foreign.c_str(), ::geteuid() + 1, ::getegid()) == 0;
    age(foreign, 120);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(create_config_manager(test_folders()));
    testing::internal::GetCapturedStdout();
    for (const auto& file : files) EXPECT_EQ(fs::exists(dir / file.name), !file.removed) << file.name;
    EXPECT_TRUE(fs::is_directory(dir / ".folder.tarnwick-tmp-Ab3xZ9"));
    EXPECT_TRUE(fs::is_symlink(dir / ".link.tarnwick-tmp-Ab3xZ9"));
    EXPECT_EQ(*common::read_file(env.root() / "elsewhere"), "kept");
    if (given_away) {
        EXPECT_TRUE(fs::exists(foreign));
    }
}

}  // namespace
