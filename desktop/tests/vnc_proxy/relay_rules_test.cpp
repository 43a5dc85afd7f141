// The relay's framing rules on hostile input: which transfer codings of a browser's request it
// reads, and which status lines of an origin lack only the blank before an empty reason.
#include "vnc_proxy/relay_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::vnc_proxy {
namespace {

TEST(RelayRules, OnlyOneChunkedCodingOrNoneFramesARequestBody) {
    struct Case {
        std::vector<std::string_view> lines;
        bool readable;
    };
    const Case cases[] = {
        {{}, true},
        {{"chunked"}, true},
        {{" \tChunked\t "}, true},
        {{"xchunked"}, false},
        {{"chunkedx"}, false},
        {{"chunked, identity"}, false},
        {{"identity"}, false},
        {{"gzip, chunked"}, false},
        {{"chunked", "chunked"}, false},
        {{""}, false},
        {{"chunked;q=1"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto line : c.lines) shown += "[" + std::string(line) + "]";
        EXPECT_EQ(is_chunked_or_unframed(c.lines), c.readable) << shown;
    }
}

TEST(RelayRules, AStatusLineWithoutItsReasonBlankIsFoundWhole) {
    struct Case {
        std::string head;
        std::optional<std::size_t> at;
    };
    const Case cases[] = {
        {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", 12},
        {"HTTP/1.0 404\r\n", 12},
        {"HTTP/1.1 200 \r\n", std::nullopt},  // the blank is there, the reason empty
        {"HTTP/1.1 200 OK\r\n", std::nullopt},
        {"HTTP/1.1 200", std::nullopt},  // not whole yet
        {"HTTP/1.1 200\r", std::nullopt},
        {"HTTP/1.1 20\r\n", std::nullopt},
        {"HTTP/1.1 2000\r\n", std::nullopt},
        {"HTTP/1.1 2x0\r\n", std::nullopt},
        {"HTTP/1.1  200\r\n", std::nullopt},
        {"HTTP/11 200\r\n", std::nullopt},
        {"HTTQ/1.1 200\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(missing_reason_blank(c.head), c.at) << c.head;
}

}  // namespace
}  // namespace tarnwick::vnc_proxy
