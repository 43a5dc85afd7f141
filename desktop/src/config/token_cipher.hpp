#pragma once
/// Encryption of the login tokens at rest: AES-256-GCM under a key derived from key material and a salt.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "common/result.hpp"

namespace tarnwick::config {

using TokenKey = std::array<std::uint8_t, 32>;
using TokenNonce = std::array<std::uint8_t, 12>;
/// Supplies the nonce of one encryption; the product draws it from the system's secure generator.
using NonceSource = std::function<common::result<TokenNonce>()>;

/// SHA-256 over the key-material bytes immediately followed by the salt bytes.
TokenKey derive_token_key(std::string_view key_material, std::string_view salt);

/// Base64 of nonce, ciphertext and tag; a fresh nonce for every call unless `nonce` is given.
common::result<std::string> encrypt_token(std::string_view plain, std::string_view key_material,
                                          std::string_view salt, const NonceSource& nonce = {});

/// The plain token of a stored text, or the reason it cannot be recovered.
common::result<std::string> decrypt_token(std::string_view stored, std::string_view key_material,
                                          std::string_view salt);

using common::base64_decode_strict;
using common::base64_encode;

}  // namespace tarnwick::config
