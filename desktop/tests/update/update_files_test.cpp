/*
 * Checks the rules for update files that need no network: which file name a download address
 * gives, which addresses may be used at all, and which file in the downloads folder counts as the
 * installer of a version. The first two tests are tables of input and expected answer; the third
 * builds up a folder step by step and searches it again after each change.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_env.hpp"
#include "update/update_files.hpp"

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;

TEST(InstallerFileName, KeepsSafeNamesAndCleansTheRest) {
    // The query is cut off before the last path part is taken, or the "/z" in the first address
    // would give the name. Leading dots are dropped, and an empty remainder gets the default name.
    // "%2e%2e" is not decoded; its percent signs become "_" like "&" and the backslash.
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/dl/Tarnwick_1.6.0_x64-setup.exe?x=1&y=/z", "Tarnwick_1.6.0_x64-setup.exe"},
        {"https://h/dl/installer", "installer.exe"},
        {"https://h/dl/", "Tarnwick-Update.exe"},
        {"https://h/dl/..", "Tarnwick-Update.exe"},
        {"https://h/dl/a&calc.exe", "a_calc.exe"},
        {"https://h/dl/x\\..\\y.exe", "x_.._y.exe"},
        {"https://h/dl/%2e%2e", "_2e_2e.exe"},
        {"https://h/dl/.hidden", "hidden.exe"},
        {"https://h/dl/...setup.msi", "setup.msi"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(installer_file_name(url), name) << url;
}

TEST(DownloadUrlRule, HttpsOrLoopbackHttpOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"https://cdn.example.test/a.exe", true},
        {"HTTPS://cdn.example.test/a.exe", true},
        {"http://127.0.0.1:8080/a.exe", true},
        {"http://cdn.example.test/a.exe", false},
        {"http://127.0.0.1.example.test/a.exe", false},
        {"http://user@evil.test/127.0.0.1/a.exe", false},
        {"http://localhost/a.exe", false},
        {"ftp://127.0.0.1/a.exe", false},
        {"file:///tmp/a.exe", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : cases) {
        const auto refusal = check_download_url(url);
        EXPECT_EQ(!refusal.has_value(), allowed) << url;
        if (refusal) {
            EXPECT_EQ(*refusal, "下载地址必须使用 https");
        }
    }
}

TEST(FindInstaller, PicksOnlyFinishedInstallersOfTheVersion) {
    test_support::TempEnv env;
    const fs::path folder = env.root() / "downloads";
    // A folder that does not exist is an empty answer, not an error.
    EXPECT_EQ(find_installer(folder, "1.6.0").value(), std::nullopt);

    // Near misses: a directory with a fitting name, an unfinished ".part" file, a name without the
    // version, another version and a wrong extension.
    fs::create_directories(folder / "x_1.6.0_.exe");
    for (const char* name : {"Tarnwick_1.6.0_x64-setup.exe.part", "Tarnwick-Update.exe",
                             "Tarnwick_1.5.0_x64-setup.exe", "Tarnwick_1.6.0_notes.txt"})
        std::ofstream(folder / name) << "x";
    EXPECT_EQ(find_installer(folder, "1.6.0").value(), std::nullopt);

    for (const char* name : {"Tarnwick_1.6.0_x64-setup.EXE", "tarnwick_1.6.0.msi"}) {
        fs::remove_all(folder / "found");
        const fs::path file = folder / name;
        std::ofstream(file) << "x";
        EXPECT_EQ(find_installer(folder, "1.6.0").value(), std::optional<fs::path>(file)) << name;
        // Removed so that the next name is found on its own merit.
        fs::remove(file);
    }
    // A link to an installer counts as the file it names.
    std::ofstream(env.root() / "elsewhere.exe") << "x";
    fs::create_symlink(env.root() / "elsewhere.exe", folder / "Tarnwick_1.6.0_x64-setup.exe");
    // The answer is the path of the link itself, not the file it leads to.
    EXPECT_EQ(find_installer(folder, "1.6.0").value(),
              std::optional<fs::path>(folder / "Tarnwick_1.6.0_x64-setup.exe"));
}

}  // namespace
}  // namespace tarnwick::update
