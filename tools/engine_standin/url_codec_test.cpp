// Request-target decoding of the stand-in engine: the cases the browser never sends.
#include <gtest/gtest.h>

#include "routes.hpp"
#include "url_codec.hpp"

namespace {

// One input with the result expected from each decoder; percent and form differ just where the
// input has a bare "+".
struct DecodeCase {
    const char* input;
    const char* percent;
    const char* form;
};

TEST(StandinUrlCodec, DecodesPercentAndFormText) {
    const DecodeCase cases[] = {
        {"a%2Fb", "a/b", "a/b"},
        {"a+b%2B", "a+b+", "a b+"},
        {"%E4%BD%A0", "\xE4\xBD\xA0", "\xE4\xBD\xA0"},
        {"100%", "100%", "100%"},
        {"%4", "%4", "%4"},
        {"%zz%41", "%zzA", "%zzA"},
        {"", "", ""},
    };
    // The streamed input names the failing row, and EXPECT lets the remaining rows run.
    for (const auto& c : cases) {
        EXPECT_EQ(standin::percent_decode(c.input), c.percent) << c.input;
        EXPECT_EQ(standin::form_decode(c.input), c.form) << c.input;
    }
}

TEST(StandinUrlCodec, ParsesQueries) {
    // Covers an empty value, escaped separators inside a value, an empty pair between two "&", a
    // key without "=", and a repeated key.
    const auto query = standin::parse_query("all=true&search=&directory=%2Fw+x%26y%23z&&flag&k=1&k=2");
    const std::map<std::string, std::string> expected{
        {"all", "true"}, {"search", ""}, {"directory", "/w x&y#z"}, {"flag", ""}, {"k", "2"}};
    EXPECT_EQ(query, expected);
}

TEST(StandinRoutes, MatchesDecodedIdsAsOneSegment) {
    standin::RouteTable table;
    table.add("POST", "/session/batch-delete", [](const standin::Call&) {
        return standin::Reply{200, "batch", {}};
    });
    table.add("POST", "/session/{}/message", [](const standin::Call&) {
        return standin::Reply{200, "message", {}};
    });
    table.add("DELETE", "/session/{}", [](const standin::Call&) {
        return standin::Reply{200, "delete", {}};
    });

    const auto message = table.match("POST", "/session/a%2Fb%3F%23/message");
    ASSERT_TRUE(message);
    EXPECT_EQ((*message->first)({}).body, "message");
    // The escaped slash does not split the id, and the captured value arrives decoded.
    EXPECT_EQ(message->second, std::vector<std::string>{"a/b?#"});

    EXPECT_EQ((*table.match("POST", "/session/batch-delete")->first)({}).body, "batch");
    // A raw slash makes four segments where the pattern has three, and a placeholder takes exactly
    // one.
    EXPECT_FALSE(table.match("POST", "/session/a/b/message"));
    EXPECT_FALSE(table.match("GET", "/session/x"));
    // The trailing slash adds an empty third segment, so the two-segment pattern does not fit.
    EXPECT_FALSE(table.match("DELETE", "/session/x/"));
}

}  // namespace
