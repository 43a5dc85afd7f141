#pragma once
/// Market skills: installing a package from the cloud market into `skills`, with its record in
/// cloud_market_skills.json, and the two questions the skills page asks about recorded skills.

#include <string>
#include <vector>

#include "common/result.hpp"
#include "skills/skill_download.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

/// The arguments of `download_and_install_skill`, as the front end sends them.
struct MarketPackage {
    std::string skill_id;
    std::string name;
    std::string version;
    std::string address;
    std::string source;
    std::string author;
};

/// `download_and_install_skill`: the package is streamed into `<name>.zip` in the private temporary
/// folder, unpacked, its skill root copied to skills/<skill name>, and the record merged by id,
/// then by name, else appended. Every problem is an error; temporary items never stay.
common::status download_and_install_skill(const UserHome& home, const MarketPackage& package,
                                          const DownloadSettings& settings = {});

/// `skill_name_exists`: whether a recorded market skill has `name` and an id other than `id`.
common::result<bool> skill_name_exists(const UserHome& home, const std::string& id, const std::string& name);

/// `get_installed_builtin_skills`: every recorded market skill in file order with its enablement.
common::result<std::vector<InstalledSkillInfo>> get_installed_builtin_skills(const UserHome& home);

}  // namespace tarnwick::skills
