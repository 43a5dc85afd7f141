#pragma once
/// The quoted values of the "[skills] " and "[plugins] " progress lines.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::skills {

/// `text` in double quotation marks, with every backslash and quotation mark escaped by a backslash.
std::string quoted_form(std::string_view text);
/// A path in quoted form (its bytes as UTF-8, invalid sequences replaced).
std::string quoted_path(const std::filesystem::path& path);

}  // namespace tarnwick::skills
