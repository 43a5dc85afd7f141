// What may become a method or a header line of a request: token and field-value syntax, and the
// names and methods no page may set, on hostile input.
#include "common/http_fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(HttpFields, TokensAndFieldValuesRefuseWhatWouldEndALine) {
    struct Case {
        std::string text;
        bool token;
        bool value;
    };
    const Case cases[] = {
        {"GET", true, true},
        {"X-Custom_1.v~|`^*+!#$%&'", true, true},
        {"", false, true},
        {"X-A: 1", false, true},               // colon and blank
        {"GET / HTTP/1.1", false, true},       // a request line as a method
        {"v\r\nX-Injected: 1", false, false},  // a second header line
        {"v\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x", false, false},
        {"v\nX: 1", false, false},
        {"v\rX: 1", false, false},
        {"v\0w"s, false, false},
        {"v\x01w", false, false},
        {"v\x1Fw", false, false},
        {"v\x7Fw", false, false},
        {"a\tb c", false, true},        // tab and blank inside a value
        {"caf\xE9 \xFF", false, true},  // opaque bytes past 0x7F
        {"G\xC3\x89T", false, true},    // not ASCII: no token
        {"(comment)", false, true},     // separators are no token characters
        {"a/b", false, true},
        {"\"q\"", false, true},
        {"a,b", false, true},
        {"{x}", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::is_http_token(c.text), c.token) << c.text;
        EXPECT_EQ(common::is_http_field_value(c.text), c.value) << c.text;
    }
    EXPECT_EQ(common::trim_http_whitespace(" \t\r\nv w\r\n\t "), "v w");
}

TEST(HttpFields, ForbiddenNamesAndMethodsAreTheBrowsersList) {
    struct Case {
        const char* name;
        const char* value;
        bool forbidden;
    };
    const Case cases[] = {
        {"Host", "evil.example", true},
        {"content-length", "0", true},
        {"Transfer-Encoding", "chunked", true},
        {"CONNECTION", "close", true},
        {"Keep-Alive", "1", true},
        {"TE", "trailers", true},
        {"Trailer", "x", true},
        {"Upgrade", "websocket", true},
        {"Expect", "100-continue", true},
        {"Cookie", "a=1", true},
        {"Cookie2", "a=1", true},
        {"Set-Cookie", "a=1", true},
        {"Origin", "http://x", true},
        {"Referer", "http://x", true},
        {"Date", "now", true},
        {"DNT", "1", true},
        {"Via", "x", true},
        {"Accept-Charset", "utf-8", true},
        {"Accept-Encoding", "gzip", true},
        {"Access-Control-Request-Headers", "x", true},
        {"Access-Control-Request-Method", "PUT", true},
        {"Proxy-Authorization", "Basic x", true},
        {"proxy-anything", "x", true},
        {"Sec-Fetch-Site", "none", true},
        {"sec-", "x", true},
        {"X-HTTP-Method-Override", "TRACE", true},
        {"x-http-method", "get, connect", true},
        {"X-Method-Override", " track ", true},
        {"X-HTTP-Method-Override", "PATCH", false},
        {"Authorization", "Bearer t", false},
        {"Content-Type", "text/plain", false},
        {"Accept", "*/*", false},
        {"device-id", "d", false},
        {"X-Hosted", "x", false},  // a longer name is not the listed one
        {"Proxy", "x", false},     // the prefix is "proxy-" with its dash
        {"Secret", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::is_forbidden_request_header(c.name, c.value), c.forbidden)
            << c.name << ": " << c.value;

    for (const char* method : {"CONNECT", "connect", "TRACE", "Trace", "TRACK"})
        EXPECT_TRUE(common::is_forbidden_method(method)) << method;
    for (const char* method : {"GET", "PATCH", "PROPFIND", "CONNECTX"})
        EXPECT_FALSE(common::is_forbidden_method(method)) << method;
    EXPECT_EQ(common::normalized_method("post"), "POST");
    EXPECT_EQ(common::normalized_method("Delete"), "DELETE");
    EXPECT_EQ(common::normalized_method("patch"), "patch");  // a browser leaves it as written
    EXPECT_EQ(common::normalized_method("PROPFIND"), "PROPFIND");
}

}  // namespace
