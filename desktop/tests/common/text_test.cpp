// The shared text helpers: UTF-8 checks and decodes on hostile bytes, trimming, ASCII case.
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
// Checks the shared text helpers with tables of small inputs, mostly at the edges of UTF-8 and
// ASCII. Each malformed input goes through validation, the offset of the first fault and both
// lossy decodes, so that the four results have to agree. Later tests take code points and raw
// bytes to UTF-8 and back, then cover trimming and case. This constant is U+FFFD in UTF-8, the
// replacement character the lossy results are built from.
const std::string fffd = "\xEF\xBF\xBD";

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t invalid_at;  // npos when valid
    std::string lossy_per_byte;
    // A cut-off but so far valid start of a sequence gives one replacement here and one for each
    // byte in the other mode: F0 9F 98 before "z" gives one against three. E0 80 AF gives three in
    // both, because E0 80 cannot begin any valid sequence.
    std::string lossy_per_prefix;
};

TEST(CommonText, Utf8ChecksAndLossyDecodes) {
    const auto npos = std::string_view::npos;
    const Utf8Case cases[] = {
        {"empty", "", npos, "", ""},
        {"ascii and every length", "a\xC3\xA9\xE4\xBA\x8C\xF0\x9F\x98\x80", npos,
         "a\xC3\xA9\xE4\xBA\x8C\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xBA\x8C\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", 1, "a" + fffd + "z", "a" + fffd + "z"},
        {"overlong two-byte", "\xC0\xAF", 0, fffd + fffd, fffd + fffd},
        {"overlong three-byte", "\xE0\x80\xAF", 0, fffd + fffd + fffd, fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", 0, fffd + fffd + fffd, fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, fffd + fffd + fffd + fffd, fffd + fffd + fffd + fffd},
        {"truncated at the end", "ok\xE4\xBA", 2, "ok" + fffd + fffd, "ok" + fffd},
        {"truncated before ASCII", "\xF0\x9F\x98z", 0, fffd + fffd + fffd + "z", fffd + "z"},
        {"invalid lead bytes", "\xF5\xFF", 0, fffd + fffd, fffd + fffd},
        {"NUL is text", "a\0b"s, npos, "a\0b"s, "a\0b"s},
        {"long ASCII run then a bad byte", "abcdefghijklmnop\xFE", 16, "abcdefghijklmnop" + fffd,
         "abcdefghijklmnop" + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::is_valid_utf8(c.bytes), c.invalid_at == npos);
        EXPECT_EQ(common::invalid_utf8_offset(c.bytes), c.invalid_at);
        // Without a mode argument the decode works per byte.
        EXPECT_EQ(common::utf8_lossy(c.bytes), c.lossy_per_byte);
        EXPECT_EQ(common::utf8_lossy(c.bytes, common::Lossy::per_prefix), c.lossy_per_prefix);
    }
}

TEST(CommonText, DecodesAndEncodesCodePoints) {
    // These are the edges where the encoded length changes (0x7F/0x80, 0x7FF/0x800,
    // 0xFFFF/0x10000), both sides of the surrogate gap, and the last code point.
    const char32_t points[] = {0x0,    0x41,   0x7F,   0x80,   0x7FF,   0x800,
                               0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (const char32_t cp : points) {
        SCOPED_TRACE(static_cast<unsigned>(cp));
        std::string encoded;
        common::append_utf8(encoded, cp);
        ASSERT_TRUE(common::is_valid_utf8(encoded));
        // The leading "x" moves the sequence to offset 1, so the decode is also tested away from
        // the start of the text.
        const auto decoded = common::decode_utf8_at("x" + encoded, 1);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->code_point, cp);
        EXPECT_EQ(decoded->length, encoded.size());
        EXPECT_EQ(common::utf8_sequence_length(encoded, 0), encoded.size());
    }
    // A truncated sequence and an overlong zero give no result, just as an offset past the end
    // does.
    EXPECT_FALSE(common::decode_utf8_at("\xE4\xBA", 0));
    EXPECT_FALSE(common::decode_utf8_at("\xC0\x80", 0));
    EXPECT_FALSE(common::decode_utf8_at("a", 1));  // past the end
}

// Header bytes cross to the page as one code point each and come back as the same bytes.
TEST(CommonText, Latin1TextHoldsEveryByteAndGivesItBack) {
    std::string every;
    for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
    const std::string text = common::latin1_text(every);
    EXPECT_TRUE(common::is_valid_utf8(text));
    // Bytes from 0x80 up take two bytes each in UTF-8, so the 256 bytes become 384 and must shrink
    // back to the same 256, NUL included.
    EXPECT_EQ(common::latin1_bytes(text), every);
    EXPECT_EQ(common::latin1_text("caf\xe9 na\xefve"), "caf\u00e9 na\u00efve");
    EXPECT_EQ(common::latin1_bytes("caf\u00e9"), "caf\xe9");
    // U+4E2D is above 0xFF and fits no single byte, so the whole conversion fails and nothing is
    // dropped or replaced.
    EXPECT_FALSE(common::latin1_bytes("\u4e2d"));
    EXPECT_FALSE(common::latin1_bytes("caf\xe9"));  // not UTF-8
}

TEST(CommonText, TrimsAndComparesAscii) {
    const std::pair<std::string_view, std::string_view> trimmed[] = {
        {"", ""},
        {" \t\r\n\f\v", ""},
        {"  a b  ", "a b"},
        {"\n x\t", "x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}};
    // Only ASCII whitespace is trimmed; the no-break space, C2 A0, stays at both ends.
    for (const auto& [text, expected] : trimmed) EXPECT_EQ(common::trim(text), expected) << text;
    // The second argument replaces the default set. The newline is not in it, so trimming from the
    // right stops there and keeps it.
    EXPECT_EQ(common::trim(" \t a\n \t", " \t"), "a\n");
    EXPECT_EQ(common::trim("xxyxx", "x"), "y");

    // Case changes touch ASCII letters only, so the two bytes of a non-ASCII letter pass through
    // unchanged.
    EXPECT_EQ(common::ascii_lower("MiXeD-Case 123 \xC3\x89"), "mixed-case 123 \xC3\x89");
    EXPECT_EQ(common::ascii_upper("MiXeD-case [z] \xC3\xA9"), "MIXED-CASE [Z] \xC3\xA9");
    EXPECT_TRUE(common::iequals_ascii("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(common::iequals_ascii("", ""));
    EXPECT_FALSE(common::iequals_ascii("host", "hosts"));
    EXPECT_FALSE(common::iequals_ascii("[", "{"));  // 0x5B and 0x7B differ by the case bit but are no letters
    // The second bytes, 0x89 and 0xA9, also differ only by the case bit, but they belong to
    // non-ASCII letters and are compared exactly.
    EXPECT_FALSE(common::iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
