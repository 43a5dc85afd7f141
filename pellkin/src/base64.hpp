#pragma once
/// Standard Base64 (RFC 4648 alphabet, padded, no line breaks), as the companion's actions use it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "common/result.hpp"

namespace pellkin {

inline std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    return common::base64_encode(std::string_view(reinterpret_cast<const char*>(data), size));
}
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    return base64_encode(bytes.data(), bytes.size());
}

/// Decodes, skipping characters outside the alphabet (line breaks...); a wrong length or a
/// misplaced "=" is an error.
inline common::result<std::string> base64_decode(std::string_view text) {
    return common::base64_decode_skipping(text);
}

}  // namespace pellkin
