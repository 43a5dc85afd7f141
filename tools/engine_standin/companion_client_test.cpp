// The stand-in engine speaks to a companion on loopback only.
#include "companion_client.hpp"

#include <gtest/gtest.h>

namespace {

// Runs loopback_address over a table of addresses. Accepted ones must yield the numeric host and
// the expected port, and refused ones must leave a reason in `error`.
TEST(CompanionAddress, OnlyLoopbackHttpAddressesWithAPortAreUsed) {
    struct Case {
        const char* url;
        bool accepted;
        const char* port;
    };
    // The accepted rows cover a missing path and the default port 80. The refused rows cover the
    // scheme, hosts that merely contain the loopback address, and ports that are empty or not all
    // digits.
    const Case cases[] = {
        {"http://127.0.0.1:8123/", true, "8123"},
        {"http://localhost:9/", true, "9"},
        {"http://127.0.0.1:8123", true, "8123"},
        {"http://127.0.0.1/", true, "80"},
        {"https://127.0.0.1:8123/", false, ""},
        {"http://evil.example:8123/", false, ""},
        {"http://127.0.0.1.evil.example:80/", false, ""},
        {"http://user@127.0.0.1:80/", false, ""},
        {"http://127.0.0.1:80x/", false, ""},
        {"http://127.0.0.1:/", false, ""},
        {"http://10.0.0.1:80/", false, ""},
    };
    for (const auto& c : cases) {
        std::string host;
        std::string port;
        std::string error;
        EXPECT_EQ(standin::loopback_address(c.url, host, port, error), c.accepted) << c.url;
        if (c.accepted) {
            EXPECT_EQ(host, "127.0.0.1") << c.url;
            EXPECT_EQ(port, c.port) << c.url;
        } else {
            EXPECT_FALSE(error.empty()) << c.url;
        }
    }
}

}  // namespace
