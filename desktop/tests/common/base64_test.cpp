// The shared Base64: the strict form refuses every padding and alphabet fault, the forgiving
// form skips what is outside the alphabet but still refuses a wrong length or a misplaced "=".
#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(CommonBase64, EncodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xFF\xFE", 3), "AP/+"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(common::base64_encode(bytes), text);
        EXPECT_EQ(common::base64_decode_strict(text).value_or("<error>"), bytes) << text;
    }
}

TEST(CommonBase64, DecodesStrictlyOrSkipping) {
    struct Case {
        const char* text;
        std::optional<std::string> strict;
        std::optional<std::string> skipping;
    };
    const Case cases[] = {
        {"Zm9v", "foo", "foo"},
        {"Zg", std::nullopt, std::nullopt},        // missing padding
        {"Zg=", std::nullopt, std::nullopt},       // half the padding
        {"Zg===", std::nullopt, std::nullopt},     // extra padding
        {"Z=g=", std::nullopt, std::nullopt},      // "=" inside
        {"Zm9v\nYg==", std::nullopt, "foob"},      // a line break
        {" Zm9v ", std::nullopt, "foo"},           // blanks around
        {"Zm9v*", std::nullopt, "foo"},            // a character outside the alphabet
        {"Zm9vY", std::nullopt, std::nullopt},     // wrong length
        {"Zm8=Zm8=", std::nullopt, std::nullopt},  // padding before the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto strict = common::base64_decode_strict(c.text);
        const auto skipping = common::base64_decode_skipping(c.text);
        EXPECT_EQ(strict.has_value(), c.strict.has_value());
        if (strict && c.strict) {
            EXPECT_EQ(*strict, *c.strict);
        }
        EXPECT_EQ(skipping.has_value(), c.skipping.has_value());
        if (skipping && c.skipping) {
            EXPECT_EQ(*skipping, *c.skipping);
        }
    }
}

}  // namespace
