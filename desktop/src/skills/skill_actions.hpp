#pragma once
/// Commands on one installed skill: its text, its enablement and the three deletions.

#include <string>

#include "common/result.hpp"
#include "skills/skill_files.hpp"

namespace tarnwick::skills {

/// The whole SKILL.md of "builtin:<name>", "custom:<name>" or a bare name (skills first).
common::result<std::string> get_skill_content(const UserHome& home, const std::string& skill_id);

/// Keeps `skill_id` out of (enabled) or once in (disabled) the disabled list; always rewrites it.
common::status set_skill_enabled(const UserHome& home, const std::string& skill_id, bool enabled);

/// Removes custom_skills/<skill_id> and the metadata entries under that name and under its
/// front-matter name; drops `skill_id` itself from the disabled list.
common::status delete_custom_skill(const UserHome& home, const std::string& skill_id);

/// Removes custom_skills/<name> and the metadata entries of that name.
common::status delete_custom_skill_by_name(const UserHome& home, const std::string& name);

/// Removes skills/<name> and the market entries of that name.
common::status delete_builtin_skill(const UserHome& home, const std::string& name);

}  // namespace tarnwick::skills
