#pragma once
/// Installing the plugins that ship in the resource folder into the user's plugins folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "skills/skill_files.hpp"

namespace tarnwick::plugins {

/// The log target of the "[plugins] " records.
inline constexpr std::string_view log_target = "tarnwick_desktop_lib::plugins";

/// `init_plugins`: creates the plugins folder and copies every shipped plugin over it, at every
/// call. A failed copy is one printed line and never the result. `resource_dir` is none when
/// the program has no resource folder. Writes log records and standard-output lines.
common::status init_plugins(const skills::UserHome& home,
                            const std::optional<std::filesystem::path>& resource_dir);

}  // namespace tarnwick::plugins
