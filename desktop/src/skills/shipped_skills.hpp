#pragma once
/// Installing the skills that ship in the resource folder into the user's skills folder.

#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "skills/skill_files.hpp"

namespace tarnwick::skills {

/// `init_skills`: creates both skills folders, converts bare names in the disabled list to ids,
/// and copies the shipped skills unless `skills` and its cloud_market_skills.json both exist.
/// `resource_dir` is none when the program has no resource folder. Writes "[skills] " lines.
common::status init_skills(const UserHome& home, const std::optional<std::filesystem::path>& resource_dir);

}  // namespace tarnwick::skills
