/*
 * Checks how a raw machine id is formatted and how a readable OS name is found in os-release text.
 * The formatting and parsing cases pass literals, while the file lookup uses a temporary folder
 * with one missing and one present file.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/machine_id.hpp"
#include "platform/os_version.hpp"
#include "support/temp_env.hpp"

namespace {

TEST(SystemFacts, MachineIdFormatting) {
    EXPECT_EQ(platform::format_machine_id("0123456789abcdef0123456789abcdef\n"),
              "01234567-89ab-cdef-0123-456789abcdef");
    // Trimming leaves 31 digits, one short of 32, so no dashes are added.
    EXPECT_EQ(platform::format_machine_id(" 0123456789abcdef0123456789abcde \n"),
              "0123456789abcdef0123456789abcde");
    // The length is right at 32, but the final g is not a hex digit.
    EXPECT_EQ(platform::format_machine_id("0123456789abcdef0123456789abcdeg"),
              "0123456789abcdef0123456789abcdeg");
}

TEST(SystemFacts, OsReleasePrettyName) {
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single Quoted'\r\n", "Single Quoted"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"PRETTY_NAME=\"With \\\"quote\\\"\"\n", "With \"quote\""},
        {"NAME=x\n", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(platform::parse_os_release_pretty_name(text), expected) << text;

    test_support::TempEnv env;
    const auto second = env.root() / "os-release";
    std::ofstream(second) << "PRETTY_NAME=\"Second\"\n";
    EXPECT_EQ(platform::os_version_from({env.root() / "missing", second}), "Second");
    // When no listed file can be read, the name falls back to "Linux".
    EXPECT_EQ(platform::os_version_from({env.root() / "missing"}), "Linux");
    EXPECT_FALSE(platform::os_version().empty());
}

}  // namespace
