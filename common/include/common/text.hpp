#pragma once
/// Text helpers shared by the programs.

#include <filesystem>
#include <string>
#include <string_view>

namespace common {

/// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

/// A path as UTF-8 text, with invalid sequences replaced (the path's native bytes otherwise).
std::string path_to_text(const std::filesystem::path& path);

}  // namespace common
