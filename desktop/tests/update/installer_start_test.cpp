/*
 * Checks how a downloaded installer is turned into a launch and what happens around that launch.
 * The first test looks at the launch description alone. The fixture then runs UpdateInstaller with
 * callbacks that record the launch, the wait and the exit code, so nothing is started and the test
 * process survives. The last test uses the standard installer, with just the exit replaced, to see
 * this system refuse.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/installer_start.hpp"
#include "support/temp_env.hpp"
#include "update/installer_start.hpp"

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;

TEST(InstallerLaunch, PackagesGoToMsiexecAndProgramsStartDirectly) {
    // The upper-case extension still selects msiexec, and the path is passed on with its case
    // unchanged.
    const auto msi = installer_launch("/d/SETUP.MSI");
    EXPECT_EQ(msi.kind, InstallerLaunch::Kind::msi);
    EXPECT_EQ(msi.program, "msiexec");
    EXPECT_EQ(msi.arguments, (std::vector<std::string>{"/i", "/d/SETUP.MSI"}));
    EXPECT_FALSE(msi.open_as_document);

    // The "&" stays inside the program path and no arguments are split off, so the name is not
    // treated as a command line.
    const auto exe = installer_launch("/d/a&calc.exe");
    EXPECT_EQ(exe.kind, InstallerLaunch::Kind::exe);
    EXPECT_EQ(exe.program, "/d/a&calc.exe");
    EXPECT_TRUE(exe.arguments.empty());
    EXPECT_TRUE(exe.open_as_document);
}

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resolves links in the temporary root first, because the tests compare launch arguments
        // with paths built from this folder. The root must exist for canonical; the downloads
        // folder is created afterwards.
        downloads = fs::canonical(env.root()) / "downloads";
        fs::create_directories(downloads);
    }

    // The callbacks capture the fixture, so the returned installer must not outlive the test. Wait
    // and exit share one list, which lets a test check their order.
    UpdateInstaller recording() {
        return UpdateInstaller(
            [this](const InstallerLaunch& launch) {
                launches.push_back(launch);
                return common::status{};
            },
            [this](std::chrono::milliseconds delay) {
                events.push_back("wait " + std::to_string(delay.count()));
            },
            [this](int code) { events.push_back("exit " + std::to_string(code)); });
    }

    test_support::TempEnv env;
    fs::path downloads;
    std::vector<InstallerLaunch> launches;
    std::vector<std::string> events;
};

TEST_F(InstallTest, StartsOnlyInstallersOfTheDownloadsFolder) {
    const fs::path outside = fs::canonical(env.root()) / "outside.exe";
    std::ofstream(outside) << "x";
    std::ofstream(downloads / "notes.zip") << "x";
    std::ofstream(downloads / "SETUP.MSI") << "x";
    fs::create_symlink(outside, downloads / "link.exe");
    fs::create_directories(downloads / "folder.exe");

    // link.exe lies in the folder but leads outside it, and folder.exe has a fitting name but is a
    // directory; both are refused with the same text as a missing file. The last path contains "."
    // and is accepted, and the launch carries the path without it.
    const std::pair<fs::path, bool> cases[] = {
        {downloads / "missing.exe", false}, {outside, false},
        {downloads / "link.exe", false},    {downloads / "notes.zip", false},
        {downloads / "folder.exe", false},  {downloads / "." / "SETUP.MSI", true},
    };
    for (const auto& [path, starts] : cases) {
        // The lists belong to the fixture, so records of an earlier case would otherwise be
        // counted in this one.
        launches.clear();
        events.clear();
        auto installed = recording().install(path.string(), downloads);
        EXPECT_EQ(installed.has_value(), starts) << path;
        if (!starts) {
            EXPECT_EQ(installed.error(), "安装包不存在") << path;
            EXPECT_TRUE(launches.empty());
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(launches.size(), 1u);
            EXPECT_EQ(launches[0].arguments,
                      (std::vector<std::string>{"/i", (downloads / "SETUP.MSI").string()}));
        }
    }
}

TEST_F(InstallTest, WaitsThreeSecondsThenExitsWithZero) {
    std::ofstream(downloads / "SETUP.MSI") << "x";
    ASSERT_TRUE(recording().install((downloads / "SETUP.MSI").string(), downloads));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "msiexec");
    EXPECT_EQ(launches[0].arguments, (std::vector<std::string>{"/i", (downloads / "SETUP.MSI").string()}));
    // The wait must come before the exit: 3000 ms after the launch, then code 0.
    EXPECT_EQ(events, (std::vector<std::string>{"wait 3000", "exit 0"}));
}

TEST_F(InstallTest, ThisSystemRefusesWindowsInstallersAndKeepsRunning) {
    std::ofstream(downloads / "Tarnwick_1.6.0_x64-setup.exe") << "MZ";
    std::ofstream(downloads / "t.msi") << "x";
    bool exited = false;
    // The replaced exit sets a flag, so a wrong exit after a failed start shows up as a failed
    // check instead of ending the test run.
    const auto installer = UpdateInstaller::standard([&](int) { exited = true; });
    auto exe = installer.install((downloads / "Tarnwick_1.6.0_x64-setup.exe").string(), downloads);
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error(), "启动 EXE 安装程序失败: 此系统无法运行 Windows 安装程序");
    auto msi = installer.install((downloads / "t.msi").string(), downloads);
    ASSERT_FALSE(msi);
    EXPECT_EQ(msi.error(), "启动 MSI 安装程序失败: 此系统无法运行 Windows 安装程序");
    EXPECT_FALSE(exited);
    EXPECT_TRUE(fs::exists(downloads / "Tarnwick_1.6.0_x64-setup.exe"));
}

}  // namespace
}  // namespace tarnwick::update
