/*
 * Checks that body_url and parse_body_path agree on one strict address form of facility, decimal
 * id and token, and that new tokens fit into it.
 */
#include "framework/body_path.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BodyPath, ReadsOnlyExactlyFormedPathsUnderThePrefix) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const auto address = framework::parse_body_path("/__tarnwick_ipc__/http/42/" + token);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->facility, "http");
    EXPECT_EQ(address->id, 42u);
    EXPECT_EQ(address->token, token);
    EXPECT_EQ(framework::body_url("http", 42, token), "tarnwick://app/__tarnwick_ipc__/http/42/" + token);
    // The largest id that fits 64 bits is still read; the refused list below holds the number one
    // above it.
    EXPECT_EQ(framework::parse_body_path("/__tarnwick_ipc__/http/18446744073709551615/ab")->id,
              18446744073709551615u);

    // Each path breaks one rule, such as an empty or extra segment, a sign or leading zero in the
    // id, or upper case. Refusing "042" leaves the id 42 a single spelling.
    for (const char* path : {
             "/index.html",
             "/__tarnwick_ipc__/",
             "/__tarnwick_ipc__/http/42",
             "/__tarnwick_ipc__/http/42/",
             "/__tarnwick_ipc__/http//ab",
             "/__tarnwick_ipc__//42/ab",
             "/__tarnwick_ipc__/http/42/ab/extra",
             "/__tarnwick_ipc__/http/-1/ab",
             "/__tarnwick_ipc__/http/+1/ab",
             "/__tarnwick_ipc__/http/042/ab",
             "/__tarnwick_ipc__/http/18446744073709551616/ab",  // beyond 64 bits
             "/__tarnwick_ipc__/http/4 2/ab",
             "/__tarnwick_ipc__/http/42/AB",
             "/__tarnwick_ipc__/http/42/ab%00",
             "/__tarnwick_ipc__/../http/42/ab",
             "/__tarnwick_ipc__/HTTP/42/ab",
             "//__tarnwick_ipc__/http/42/ab",
         }) {
        EXPECT_FALSE(framework::parse_body_path(path)) << path;
    }
}

TEST(BodyPath, TokensAreFreshAndReadable) {
    const std::string a = framework::make_body_token();
    const std::string b = framework::make_body_token();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 32u);
    // A token that parse_body_path refused would make its own address unreadable.
    EXPECT_TRUE(framework::parse_body_path("/__tarnwick_ipc__/http/1/" + a));
}

}  // namespace
