#pragma once
/// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pellkin {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    return base64_encode(bytes.data(), bytes.size());
}

/// Decodes, skipping characters outside the alphabet (line breaks...); a wrong length or a
/// misplaced "=" is an error.
common::result<std::string> base64_decode(std::string_view text);

}  // namespace pellkin
