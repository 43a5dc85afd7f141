#pragma once
/// Standard Base64 (RFC 4648 alphabet, padded).

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

/// Standard padded Base64.
std::string base64_encode(std::string_view bytes);
/// Standard Base64 with canonical padding only: no whitespace, no missing or extra "=".
result<std::string> base64_decode_strict(std::string_view text);
/// Standard Base64 read forgivingly: characters outside the alphabet (line breaks...) are skipped;
/// a wrong length or a misplaced "=" is an error.
result<std::string> base64_decode_skipping(std::string_view text);

}  // namespace common
