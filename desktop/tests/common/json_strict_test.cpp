// The strict JSON reader: whole values with the positions decoders report, and the two ways the
// callers place an error (at the faulty byte itself, or after the bytes before it).
#include "common/json_strict.hpp"
#include "common/json_strict_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace js = common::json_strict;

// Checks two strict JSON readers against each other: parse_value builds a whole tree with
// positions, while Reader pulls through the text and here only skips it. Both give their errors a
// line and a column but do not always place them alike, so the refusal table holds one message for
// each. This helper prints a position as "line:column".
std::string where(js::Position p) {
    return std::to_string(p.line) + ":" + std::to_string(p.column);
}

TEST(StrictJsonValue, KeepsWhatADomHides) {
    auto value = js::parse_value("{\"a\": 1e400,\n \"a\": [true, \"x\\u00e9\"] }");
    ASSERT_TRUE(value) << value.error();
    // The repeated key "a" gives two members in the order written, where a map would keep one.
    ASSERT_EQ(value->members.size(), 2u);
    const auto& number = value->members[0].value;
    EXPECT_EQ(number.text, "1e400");  // kept as written; the decoder judges its range
    EXPECT_FALSE(number.is_integer_text());
    // Columns start at 1 and last is the final character itself, not the one after it: 1e400 fills
    // columns 7 to 11.
    EXPECT_EQ(where(number.first) + " " + where(number.last), "1:7 1:11");
    EXPECT_EQ(where(value->members[0].key_end), "1:4");
    const auto& list = value->members[1].value;
    EXPECT_EQ(value->members[1].key, "a");
    EXPECT_EQ(where(value->members[1].key_end), "2:4");
    EXPECT_EQ(where(list.first) + " " + where(list.last), "2:7 2:23");
    EXPECT_EQ(list.items[1].text, "x\xC3\xA9");
    EXPECT_EQ(where(value->last), "2:25");
}

TEST(StrictJsonValue, RefusalsStandAtTheFaultyByte) {
    struct Case {
        std::string text;
        std::string whole_value;  // the value reader's message
        std::string pulled;       // the pull reader's, skipping the same text
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1", "EOF while parsing a value at line 1 column 0"},
        {"[1,\n", "EOF while parsing a value at line 1 column 4",
         "EOF while parsing a value at line 2 column 0"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\": 1,}", "trailing comma at line 1 column 9", "trailing comma at line 1 column 9"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7",
         "lone leading surrogate in hex escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2", "invalid number at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3",
         "EOF while parsing a value at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2",
         "invalid unicode code point at line 1 column 2"},
        {"1e400", "", "number out of range at line 1 column 5"},
    };
    for (const auto& c : cases) {
        auto value = js::parse_value(c.text);
        EXPECT_EQ(value ? "" : value.error(), c.whole_value) << c.text;
        js::Reader reader(c.text);
        auto skipped = reader.skip_value();
        EXPECT_EQ(skipped ? "" : skipped.error().text(), c.pulled) << c.text;
    }
    // The input must be one value with nothing but blanks after it; here the x at column 4 is
    // refused.
    auto trailing = js::parse_value("{} x");
    EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 4");
}

TEST(StrictJsonValue, NestingLimits) {
    // Builds n arrays inside one another, so n is the nesting depth.
    const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(js::parse_value(nested(js::value_depth_limit)));
    // The error stands at the first bracket that is too deep: with a limit of 128, that is the one
    // at column 129.
    EXPECT_EQ(js::parse_value(nested(js::value_depth_limit + 1)).error(),
              "recursion limit exceeded at line 1 column 129");
    // The pull reader has a limit of its own, max_depth. Both readers accept exactly their limit
    // and refuse one level more.
    EXPECT_EQ(js::Reader(nested(js::max_depth + 1)).skip_value().error().message, "recursion limit exceeded");
    EXPECT_TRUE(js::Reader(nested(js::max_depth)).skip_value());
    EXPECT_FALSE(js::parse_value(nested(100000)));  // refused, not a stack overflow
}

}  // namespace
