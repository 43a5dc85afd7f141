/*
 * Decides from the text of a registry query whether a Windows build is new enough, with 14393 as
 * the lowest accepted number. Table cases pass whole outputs to the parser, and a last test asks
 * the running system itself.
 */
#include "platform/windows_build.hpp"

#include <gtest/gtest.h>

namespace {

// What the registry query prints, with its CRLF line ends.
std::string reg_output(const std::string& value_line) {
    return "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n" + value_line +
           "\r\n\r\n";
}

TEST(WindowsBuild, TheFirstLineNamingTheBuildNumberDecides) {
    struct Case {
        const char* name;
        std::string output;
        bool supported;
    };
    // Only the first line with CurrentBuildNumber counts: after "abc" there, a valid 22631 further
    // down is not consulted. 4294967296 is 2^32, one past the unsigned 32-bit range, and is
    // refused although it is above the minimum. Invalid bytes matter only inside the number
    // itself.
    const Case cases[] = {
        {"minimum", reg_output("    CurrentBuildNumber    REG_SZ    14393"), true},
        {"one below", reg_output("    CurrentBuildNumber    REG_SZ    14392"), false},
        {"current", reg_output("    CurrentBuildNumber    REG_SZ    19045"), true},
        {"plus sign", reg_output("    CurrentBuildNumber    REG_SZ    +22631"), true},
        {"tab separated, LF only", "CurrentBuildNumber\tREG_SZ\t22631\n", true},
        {"not a number", reg_output("    CurrentBuildNumber    REG_SZ    abc"), false},
        {"first line wins",
         reg_output("    CurrentBuildNumber    REG_SZ    abc") + "CurrentBuildNumber REG_SZ 22631\r\n",
         false},
        {"over 32 bits", reg_output("    CurrentBuildNumber    REG_SZ    4294967296"), false},
        {"no such line", reg_output("    CurrentBuild    REG_SZ    22631"), false},
        {"empty output", "", false},
        {"invalid bytes elsewhere",
         "\xff\xfe garbage\r\n" + reg_output("    CurrentBuildNumber    REG_SZ    19045"), true},
        {"invalid byte in the word", reg_output("    CurrentBuildNumber    REG_SZ    1939\xff"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::reg_output_build_supported(c.output), c.supported) << c.name;
    }
}

TEST(WindowsBuild, ThisSystemAnswersAsASupportedBuild) {
    // No text is passed in here, so the machine that runs the tests must itself be reported as
    // supported.
    EXPECT_TRUE(platform::windows_build_supported());
}

}  // namespace
