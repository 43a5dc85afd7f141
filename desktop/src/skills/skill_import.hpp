#pragma once
/// The import pipeline: finding the skill folders below a folder and installing each one into
/// custom_skills under the name its SKILL.md declares.

#include <filesystem>
#include <vector>

#include <tl/expected.hpp>

#include "skills/skill_records.hpp"

namespace tarnwick::skills {

/// The folders below `folder` that hold SKILL.md, depth first in listing order (a folder before
/// the skill folders inside it). Links to folders are followed, except back into a folder that
/// is already on the way down, so the search always ends. What cannot be listed gives nothing.
std::vector<std::filesystem::path> find_skill_dirs(const std::filesystem::path& folder);

/// Installs the skill folder `skill_dir` as custom_dir/<front-matter name>, replacing what is
/// there, and answers its SkillInfo, or the failure with its name and reason. When the source and
/// the target are one folder or one lies inside the other, nothing is removed or copied.
tl::expected<SkillInfo, ImportFailure> install_custom_skill(const std::filesystem::path& skill_dir,
                                                            const std::filesystem::path& custom_dir);

/// Installs `source` itself when it holds SKILL.md, else every folder `find_skill_dirs` finds;
/// reports each skill in order. Nothing found gives one failure named after the source.
ImportResult import_skills_from_dir(const std::filesystem::path& source,
                                    const std::filesystem::path& custom_dir);

}  // namespace tarnwick::skills
