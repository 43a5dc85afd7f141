#pragma once
/// The Unicode text rules of the skills module: UTF-8 validity, White_Space trimming, lower-casing.

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace tarnwick::skills {

/// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
using common::is_valid_utf8;

/// Whether `code_point` has the Unicode White_Space property (U+FEFF does not).
bool is_white_space(char32_t code_point);

/// `text` without the White_Space characters at both ends. `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);
/// `text` without the White_Space characters at its start. `text` must be valid UTF-8.
std::string_view trim_start_white_space(std::string_view text);

/// Full Unicode lower-casing (root locale) of valid UTF-8 text.
std::string to_lower(std::string_view text);

}  // namespace tarnwick::skills
