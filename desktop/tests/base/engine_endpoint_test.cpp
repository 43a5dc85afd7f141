/*
 * Checks how a configured engine address becomes a URL, a port and an external flag. A value that
 * is set is kept verbatim, and its text after the last colon is tried as the port, with 4096 as
 * the fallback. An unset value, or one that is not valid UTF-8, gives a local URL built on the
 * port the callback hands out.
 */
#include "base/engine_endpoint.hpp"

#include <gtest/gtest.h>

namespace {

using tarnwick::base::engine_endpoint;

TEST(EngineEndpoint, ExternalUrlIsKeptWholeAndItsLastPartGivesThePort) {
    struct Case {
        const char* value;
        std::uint16_t port;
    };
    // The tried text must be a whole 16-bit number, with a leading plus allowed: "5123/" and 65536
    // fall back, 0 and 65535 are kept, and "5123" has no colon and is parsed whole.
    const Case cases[] = {
        {"http://127.0.0.1:4096", 4096},
        {"http://127.0.0.1:5123", 5123},
        {"http://127.0.0.1:5123/", 4096},
        {"5123", 5123},
        {"localhost", 4096},
        {"http://127.0.0.1:+80", 80},
        {"http://127.0.0.1:70000", 4096},
        {"http://127.0.0.1:65535", 65535},
        {"http://127.0.0.1:65536", 4096},
        {"http://127.0.0.1:0", 0},
        {"http://127.0.0.1:+", 4096},
        {"http://127.0.0.1:", 4096},
        {"http://127.0.0.1:-80", 4096},
        {"http://127.0.0.1: 80", 4096},
        {"http://127.0.0.1:99999999999999999999999", 4096},
        {"", 4096},
    };
    // Stays 0 because a set value, even an empty one, must not ask for a free port.
    int asked = 0;
    const auto free_port = [&asked]() -> std::uint16_t {
        ++asked;
        return 1;
    };
    for (const auto& c : cases) {
        const auto endpoint = engine_endpoint(std::string(c.value), free_port);
        EXPECT_TRUE(endpoint.external) << c.value;
        EXPECT_EQ(endpoint.url, c.value);
        EXPECT_EQ(endpoint.port, c.port) << c.value;
    }
    EXPECT_EQ(asked, 0);
}

TEST(EngineEndpoint, UnsetOrNonUtf8ValueUsesTheFreePort) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("http://x:\xff")}) {
        const auto endpoint = engine_endpoint(value, [] { return std::uint16_t{43123}; });
        EXPECT_FALSE(endpoint.external);
        EXPECT_EQ(endpoint.url, "http://127.0.0.1:43123");
        EXPECT_EQ(endpoint.port, 43123);
    }
}

}  // namespace
