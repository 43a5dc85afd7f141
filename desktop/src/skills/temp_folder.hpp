#pragma once
/// Where the skills commands put their temporary items: the program's private folder inside the
/// system temporary folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnwick::skills {

/// `<system temp>/tarnwick-<uid>`, created or checked on every call (see common::private_temp_dir).
common::result<std::filesystem::path> skills_temp_dir();

/// `name` with every "/", "\", ":" and U+0000 replaced by "_", so that it names one file.
std::string flat_file_name(std::string_view name);

/// The local clock as whole seconds since 1970-01-01 00:00:00 UTC (0 before that moment).
std::int64_t now_seconds();

}  // namespace tarnwick::skills
