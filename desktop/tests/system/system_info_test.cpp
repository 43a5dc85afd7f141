/*
 * Checks the system description from two sides: version texts built from given Windows build and
 * major values, which needs no Windows host, and the live report, compared with what gethostname,
 * uname and the platform layer say. The live test expects a Linux x86_64 host.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/os_version.hpp"
#include "system/system_info.hpp"

namespace tarnwick::system {
namespace {

TEST(WindowsVersionText, FollowsBuildAndMajor) {
    struct Case {
        std::optional<std::string> build;
        std::optional<std::uint32_t> major;
        std::string os_version;
        std::string kernel;
    };
    // The build is looked at first: from 22000 on the text says 11, even without a major, while
    // 21999 keeps the major 10. "+22000" still counts as a number, but "22000x" does not and falls
    // back to the major. A missing build leaves the brackets empty.
    const Case cases[] = {
        {"22631", 10, "11 (22631)", "22631"},
        {"22631", std::nullopt, "11 (22631)", "22631"},
        {"19045", 10, "10 (19045)", "19045"},
        {std::nullopt, 10, "10 ()", "Unknown"},
        {std::nullopt, std::nullopt, "0 ()", "Unknown"},
        {"+22000", 10, "11 (+22000)", "+22000"},
        {"21999", 10, "10 (21999)", "21999"},
        {"22000x", 10, "10 (22000x)", "22000x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_os_version(c.build, c.major), c.os_version) << c.build.value_or("<none>");
        EXPECT_EQ(windows_kernel_version(c.build), c.kernel);
    }
}

TEST(SystemInfo, ReportsThisHostInFixedKeyOrder) {
    const SystemInfo info = get_system_info();
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.arch, "x86_64");
    char host[256] = {0};
    // Passing one byte less than the zeroed buffer holds keeps a final zero, so a cut-off name
    // still ends.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(info.hostname, host);
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(info.kernel_version, names.release);
    EXPECT_EQ(info.os_version, platform::os_version());
    EXPECT_NE(info.os_version, "Unknown");
    EXPECT_FALSE(info.mac_address.empty());

    const auto json = to_json(info);
    std::vector<std::string> keys;
    // A plain nlohmann::json would walk its keys alphabetically, arch first; the expected order
    // needs to_json to keep insertion order.
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "arch", "hostname", "os_version", "kernel_version",
                                              "mac_address"}));
}

TEST(SystemInfo, UnreadableOsReleaseGivesLinux) {
    EXPECT_EQ(platform::os_version_from({"/nonexistent/os-release", "/nonexistent/lib/os-release"}), "Linux");
}

}  // namespace
}  // namespace tarnwick::system
