/*
 * Turns a token into one Base64 text and back with AES-256-GCM. encrypt_token lays nonce,
 * ciphertext and tag end to end in one buffer, and decrypt_token cuts the decoded bytes at the
 * same offsets, so the two must change together. Both rebuild the key from key material and salt
 * through derive_token_key. The outcome of the cipher calls is gathered in one flag, so that the
 * key is wiped before success or failure is returned.
 */
#include "config/token_cipher.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include <fmt/format.h>

#include "common/text.hpp"

namespace tarnwick::config {

namespace {

// Must equal the size of TokenNonce: encrypt_token copies the whole array into a space of this
// many bytes.
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;
// GCM's limit on one message under one nonce.
constexpr std::uint64_t max_plain_size = (std::uint64_t{1} << 36) - 32;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

common::result<TokenNonce> system_nonce() {
    TokenNonce nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return common::fail("random source unavailable");
    return nonce;
}

}  // namespace

TokenKey derive_token_key(std::string_view key_material, std::string_view salt) {
    std::string input;
    // With the full size reserved, the appends do not reallocate, which would leave key material
    // in a freed buffer that the cleanse below cannot reach.
    input.reserve(key_material.size() + salt.size());
    input.append(key_material).append(salt);
    TokenKey key{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), key.data());
    OPENSSL_cleanse(input.data(), input.size());
    return key;
}

common::result<std::string> encrypt_token(std::string_view plain, std::string_view key_material,
                                          std::string_view salt, const NonceSource& nonce_source) {
    if (plain.size() > max_plain_size) return common::fail("AES-GCM 加密失败: plaintext too long");
    // An empty function tests false, so the default argument selects the system generator. A
    // supplied source must not repeat a nonce under the same key, because GCM loses its protection
    // then.
    auto nonce = nonce_source ? nonce_source() : system_nonce();
    if (!nonce) return common::fail("AES-GCM 加密失败: " + nonce.error());
    TokenKey key = derive_token_key(key_material, salt);

    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
    // A 40-byte token takes 12 + 40 + 16 = 68 bytes: ciphertext from offset 12, tag from offset
    // 52.
    std::string out(nonce_size + plain.size() + tag_size, '\0');
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    std::copy(nonce->begin(), nonce->end(), data);
    int length = 0;
    // The cipher is chosen first without a key, since the nonce length has to be set before the
    // nonce itself is handed over.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce->data()) == 1;
    // An empty token skips this step but still gets a tag, giving 28 bytes, the least that
    // decrypt_token accepts.
    if (ok && !plain.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), data + nonce_size, &length,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
    }
    int final_length = 0;
    // The tag exists only after the final step, so the order of these two calls matters.
    ok =
        ok && EVP_EncryptFinal_ex(ctx.get(), data + nonce_size + length, &final_length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, data + nonce_size + plain.size()) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) return common::fail("AES-GCM 加密失败: cipher failure");
    return base64_encode(out);
}

common::result<std::string> decrypt_token(std::string_view stored, std::string_view key_material,
                                          std::string_view salt) {
    auto bytes = base64_decode_strict(stored);
    if (!bytes) return common::fail("Base64 解码失败: " + bytes.error());
    // Without this check the unsigned subtraction for cipher_size would wrap around on short
    // input.
    if (bytes->size() < nonce_size + tag_size) return common::fail("密文数据过短");
    TokenKey key = derive_token_key(key_material, salt);

    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    const size_t cipher_size = bytes->size() - nonce_size - tag_size;
    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    unsigned char tag[tag_size];
    std::copy(data + nonce_size + cipher_size, data + bytes->size(), tag);

    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), data) == 1;
    if (ok && cipher_size > 0) {
        ok =
            EVP_DecryptUpdate(ctx.get(), out, &length, data + nonce_size, static_cast<int>(cipher_size)) == 1;
    }
    // The tag is compared in constant time by the final step; nothing is returned before it passes.
    int final_length = 0;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + length, &final_length) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        // These bytes were decrypted before the tag was checked, so they are wiped and not handed
        // out.
        OPENSSL_cleanse(plain.data(), plain.size());
        return common::fail("AES-GCM 解密失败: authentication failed");
    }
    // A matching tag proves the bytes unchanged, not that they are text.
    if (const size_t bad = common::invalid_utf8_offset(plain); bad != std::string_view::npos) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return common::fail(fmt::format("UTF-8 解码失败: invalid utf-8 sequence from index {}", bad));
    }
    return plain;
}

}  // namespace tarnwick::config
