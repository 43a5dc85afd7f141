/*
 * Checks how setting texts become typed values, how a full set of settings is read, and how env
 * file text is split into entries. The parsers are called directly with strings. read_settings
 * gets its values from a lookup function, so lambdas stand in for the environment.
 */
#include "config.hpp"

#include <gtest/gtest.h>

namespace pellkin::config {
namespace {

// Surrounding blanks and one sign are allowed; inner blanks, a fraction or a hex prefix give
// nothing. One more than the largest 64-bit integer is refused, not clamped.
TEST(Settings, IntegersAreDecimalWithBlanksAndSign) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"4000", 4000},
        {" 42 ", 42},
        {"+7", 7},
        {"-3", -3},
        {"\t12\n", 12},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"x", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_integer(text), expected) << "'" << text << "'";
}

TEST(Settings, RealsFlagsAndLists) {
    EXPECT_EQ(parse_real(" 0.25 "), 0.25);
    EXPECT_EQ(parse_real("-1e2"), -100.0);
    EXPECT_EQ(parse_real(".5"), 0.5);
    for (const char* bad : {"", "abc", "1.2.3", "0x1p3", "e5", "1e"}) EXPECT_FALSE(parse_real(bad)) << bad;

    for (const char* on : {"true", "TRUE", "True"}) EXPECT_TRUE(parse_flag(on)) << on;
    // Unlike with numbers, a leading blank is not trimmed, so " true" does not count.
    for (const char* off : {"1", "yes", "on", "", " true"}) EXPECT_FALSE(parse_flag(off)) << off;

    // Blanks and empty parts are kept, so an empty text gives one empty item rather than an empty
    // list.
    EXPECT_EQ(parse_list("a, b"), (std::vector<std::string>{"a", " b"}));
    EXPECT_EQ(parse_list(""), (std::vector<std::string>{""}));
    EXPECT_EQ(parse_list("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(Settings, DefaultsAndAFailingKeyStopTheWhole) {
    auto defaults = read_settings([](const std::string&) { return std::nullopt; });
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->HOST, "127.0.0.1");
    EXPECT_EQ(defaults->PORT, 4000);
    EXPECT_TRUE(defaults->ALLOWED_ORIGINS.empty());
    EXPECT_EQ(defaults->LOG_LEVEL, "INFO");
    EXPECT_TRUE(defaults->MCP_ENABLED);

    // Other keys are absent and would take their defaults, so this one bad value must fail the
    // whole read.
    auto bad = read_settings([](const std::string& name) -> std::optional<std::string> {
        if (name == "DEFAULT_KEY_DELAY") return "fast";
        return std::nullopt;
    });
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("DEFAULT_KEY_DELAY"), std::string::npos);
}

// Only the first = splits a line, so D keeps a=b, without the carriage return. Quotes go only as a
// matching pair, and a line without = is skipped.
TEST(EnvFile, LinesCommentsAndQuotes) {
    const auto entries = parse_env_text(
        "# comment\n\nPORT=5000\n  LOG_LEVEL = \"DEBUG\"\nA='x y'\nB=\"unbalanced'\nnot a "
        "pair\nC=\nD=a=b\r\n");
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : entries) seen.emplace_back(entry.name, entry.value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PORT", "5000"}, {"LOG_LEVEL", "DEBUG"}, {"A", "x y"}, {"B", "\"unbalanced'"}, {"C", ""},
        {"D", "a=b"}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace pellkin::config
