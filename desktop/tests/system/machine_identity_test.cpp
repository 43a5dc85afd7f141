/*
 * Checks how a machine id becomes a fingerprint and which network interface supplies the MAC
 * address. The first test writes id files into a temporary folder and sends them through the
 * platform reader and then the fingerprint function, so the reader's clean-up and error texts are
 * checked along with the digest. The second hands made-up interface lists straight to the
 * selection, so the host's own adapters play no part.
 */
#include "system/machine_identity.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/machine_id.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::system;
namespace fs = std::filesystem;

constexpr const char* system_fingerprint = "7e07c7f349acfdc0fb282af3f288ff05e140bfe61d87a7a94f8e356ecdc512a1";

TEST(MachineIdentity, FingerprintFromMachineId) {
    test_support::TempEnv env;
    const fs::path file = env.root() / "machine-id";
    const auto fingerprint_of = [&](const std::optional<std::string>& contents) {
        // Drops the file of the previous call; otherwise the nullopt case would read old contents
        // instead of failing to open.
        fs::remove(file);
        if (contents) std::ofstream(file) << *contents;
        auto guid = platform::read_machine_guid_from({file});
        return guid ? fingerprint_from_guid(*guid) : common::result<std::string>(common::fail(guid.error()));
    };
    EXPECT_EQ(*fingerprint_of("0123456789abcdef0123456789abcdef\n"), system_fingerprint);
    EXPECT_EQ(*fingerprint_of("\n 0123456789ABCDEF0123456789ABCDEF \n"), system_fingerprint);
    // One digit short of 32; the error quotes the id already trimmed and in upper case.
    EXPECT_EQ(fingerprint_of("0123456789abcdef0123456789abcde\n").error(),
              "无效的 MachineGuid 格式: 0123456789ABCDEF0123456789ABCDE");
    EXPECT_EQ(fingerprint_of(std::nullopt).error(), "读取 machine-id 失败: No such file or directory");
    EXPECT_EQ(*fingerprint_from_guid("12345678-90ab-cdef-1234-567890abcdef"),
              "4962456461e1ec7ab27838b8a177a1f3266828e211e7ed31aabe1fc9d4d32beb");
}

TEST(MachineIdentity, PhysicalMacSelection) {
    using platform::NetworkInterface;
    // Taking the first non-zero address would give "Local Area Connection* 2", so expecting WLAN
    // shows that names count too.
    const std::vector<NetworkInterface> interfaces = {
        {"lo", {0, 0, 0, 0, 0, 0}},
        {"Local Area Connection* 2", {1, 2, 3, 4, 5, 6}},
        {"vEthernet (WSL)", {1, 2, 3, 4, 5, 7}},
        {"Bridge", {1, 2, 3, 4, 5, 8}},
        {"以太网", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"WLAN", {0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x22}},
        {"eth9", {0, 0, 0, 0, 0, 0}},
    };
    auto chosen = select_physical_mac(interfaces);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first, "WLAN");
    EXPECT_EQ(chosen->second, "aa:bb:cc:00:11:22");
    EXPECT_EQ(select_physical_mac({{"lo", {0, 0, 0, 0, 0, 0}}}).error(), "无法获取物理网卡 MAC 地址");
}

}  // namespace
