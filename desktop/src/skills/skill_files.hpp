#pragma once
/// The skills root and its metadata files: paths formed afresh from the home folder on every
/// call, whole-file readers, atomic writers and removals by name. Nothing is cached or logged.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

/// The user's home folder, or none when the system reports none.
struct UserHome {
    std::optional<std::filesystem::path> path;
};

/// `$HOME` when set and not empty, else the home of the account record, else none.
UserHome user_home();

/// "无法获取用户主目录": every operation's answer without a home folder.
inline constexpr const char* no_home_text = "无法获取用户主目录";

/// home/.config/tarnwick (never derived from XDG_CONFIG_HOME: the engine reads the skills there).
common::result<std::filesystem::path> skills_root_dir(const UserHome& home);
/// The skills root / skills.
common::result<std::filesystem::path> builtin_skills_dir(const UserHome& home);
/// The skills root / custom_skills.
common::result<std::filesystem::path> custom_skills_dir(const UserHome& home);
/// The skills root / plugins.
common::result<std::filesystem::path> plugins_dir(const UserHome& home);

/// The metadata files: in the skills root, the built-in folder and the custom folder.
inline constexpr const char* skills_config_file_name = "skills_config.json";
inline constexpr const char* cloud_market_file_name = "cloud_market_skills.json";
inline constexpr const char* custom_meta_file_name = "custom_skills_meta.json";

/// Readers: an absent file gives the empty record; nothing is created.
common::result<SkillsConfig> load_skills_config(const UserHome& home);
common::result<CustomSkillsConfig> load_custom_skills_meta(const UserHome& home);
common::result<CloudMarketSkillsConfig> load_cloud_market_skills(const UserHome& home);
common::result<EvolutionSkillsConfig> load_evolution_skills_meta(const UserHome& home);

/// Writers: create the file's folder with its parents, then replace the whole file.
common::status save_skills_config(const UserHome& home, const std::vector<std::string>& disabled_skills);
common::status save_custom_skills_meta(const UserHome& home, const std::vector<CustomSkillMeta>& skills);
common::status save_cloud_market_skills(const UserHome& home,
                                        const std::vector<CloudMarketSkillMeta>& skills);

/// Drop every entry whose name equals one of `names` (byte for byte); no write when none matched.
common::status remove_custom_skills_meta(const UserHome& home, const std::vector<std::string>& names);
common::status remove_evolution_skills_meta(const UserHome& home, const std::vector<std::string>& names);

}  // namespace tarnwick::skills
