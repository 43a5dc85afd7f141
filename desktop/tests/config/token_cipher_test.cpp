/*
 * Pins the stored form of an encrypted token and the ways decryption refuses bad input. A key is
 * derived from the fingerprint text and the salt, and encryption packs a 12-byte nonce, the
 * ciphertext and a 16-byte tag into Base64. The known answers pass in a constant nonce, while the
 * round trips leave the nonce to the cipher.
 */
#include "config/token_cipher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "config/build_settings.hpp"

namespace {

using namespace tarnwick::config;

// Vectors computed independently with Node's crypto module.
constexpr const char* sample_fingerprint = "4962456461e1ec7ab27838b8a177a1f3266828e211e7ed31aabe1fc9d4d32beb";
constexpr const char* sample_key = "36766ebfd2f4cc642fa41d89acc978eb4faafde3ef1fe12914f480229041ec6f";
constexpr const char* pinned_stored = "AAECAwQFBgcICQoLMMfLro6gQrJRznQnJpveZhrQxQqqejXCZcsktZ1zknE=";
constexpr const char* pinned_empty = "AAECAwQFBgcICQoLyNH9S/xSGCbNKleTc1+4Bw==";

// A constant nonce makes the output depend on token and key alone, so it can be compared with a
// pinned string.
NonceSource fixed_nonce() {
    return [] { return common::result<TokenNonce>(TokenNonce{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}); };
}

// Two digits per byte keep leading zeros, so a byte of 5 prints as "05" and the text stays aligned
// with sample_key.
std::string hex(const TokenKey& key) {
    std::string out;
    for (auto b : key) out += fmt::format("{:02x}", b);
    return out;
}

TEST(TokenCipher, KnownAnswers) {
    // The salt feeds the key, so changing it would leave tokens stored earlier undecryptable.
    EXPECT_EQ(token_salt(), "quorra-bindle-fennel-crumple-brisk-k7x9");
    EXPECT_EQ(hex(derive_token_key(sample_fingerprint, token_salt())), sample_key);
    EXPECT_EQ(*encrypt_token("pinned-token-值", sample_fingerprint, token_salt(), fixed_nonce()),
              pinned_stored);
    EXPECT_EQ(*decrypt_token(pinned_stored, sample_fingerprint, token_salt()), "pinned-token-值");
    // 28 bytes: nonce and tag only.
    EXPECT_EQ(*decrypt_token(pinned_empty, sample_fingerprint, token_salt()), "");
}

TEST(TokenCipher, RoundTripsAndFreshNonces) {
    const std::string tokens[] = {"", "eyJhbGciOiJIUzI1NiJ9.payload.sig", "中文令牌",
                                  std::string(64 * 1024, 'x')};
    for (const auto& token : tokens) {
        auto first = encrypt_token(token, sample_fingerprint, token_salt());
        auto second = encrypt_token(token, sample_fingerprint, token_salt());
        ASSERT_TRUE(first && second);
        // The key and token are the same in both calls, so a reused nonce would give identical
        // text.
        EXPECT_NE(*first, *second);
        // Base64 length with the division rounded up: an empty token gives 4 * (30 / 3) = 40
        // characters.
        EXPECT_EQ(first->size(), 4 * ((28 + token.size() + 2) / 3));
        EXPECT_EQ(*decrypt_token(*first, sample_fingerprint, token_salt()), token);
        EXPECT_EQ(*decrypt_token(*second, sample_fingerprint, token_salt()), token);
    }
}

TEST(TokenCipher, RefusesWrongKeyShortDataAndLooseBase64) {
    // One changed fingerprint character yields another key, and the GCM tag check then fails.
    auto wrong =
        decrypt_token(pinned_stored, std::string(sample_fingerprint).replace(0, 1, "5"), token_salt());
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("AES-GCM 解密失败: ")) << wrong.error();
    // The key depends on the exact text: upper-case hex is another key.
    const std::string upper = common::ascii_upper(sample_fingerprint);
    EXPECT_FALSE(decrypt_token(pinned_stored, upper, token_salt()));

    // 27 bytes are valid Base64 but one short of nonce plus tag, so the length check answers, not
    // the decoder.
    EXPECT_EQ(decrypt_token(base64_encode(std::string(27, 'a')), sample_fingerprint, token_salt()).error(),
              "密文数据过短");

    const std::string valid = pinned_stored;
    const std::string cases[] = {
        valid.substr(0, valid.size() - 1),  // the last "=" removed
        valid + "=",                        // extra padding
        valid + "====",
        valid.substr(0, 10) + " " + valid.substr(10),  // whitespace
        valid.substr(0, 10) + "\n" + valid.substr(11),
        valid.substr(0, 10) + "*" + valid.substr(11),  // foreign character
        valid.substr(0, 10) + "=" + valid.substr(11),  // padding inside
        valid.substr(0, 5),                            // bad length
        "AB==",                                        // non-canonical trailing bits
    };
    for (const auto& text : cases) {
        auto result = decrypt_token(text, sample_fingerprint, token_salt());
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(result.error().starts_with("Base64 解码失败: ")) << text << " -> " << result.error();
    }
}

}  // namespace
