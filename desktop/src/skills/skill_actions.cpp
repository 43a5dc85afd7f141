/*
 * Reads, switches and deletes single skills by turning an id or name into one folder under a
 * skills root. Functions that touch a folder check the name with `is_skill_folder_name` before
 * joining it to a path. Deletions remove the folder first and then the records that mention it, so
 * a folder that cannot be removed leaves the records as they were. Record files are loaded, edited
 * in memory and saved again on each call.
 */
#include "skills/skill_actions.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/dir_tree.hpp"
#include "skills/console_lines.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_md.hpp"
#include "skills/skill_names.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

common::result<std::string> get_skill_content(const UserHome& home, const std::string& skill_id) {
    auto builtin_dir = builtin_skills_dir(home);
    if (!builtin_dir) return common::fail(builtin_dir.error());
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());

    std::vector<fs::path> folders;
    std::string name;
    // Only the first colon separates the prefix, so "builtin:a:b" looks for the name "a:b".
    // Another prefix ends the call without a search.
    if (const auto colon = skill_id.find(':'); colon != std::string::npos) {
        const std::string_view prefix = std::string_view(skill_id).substr(0, colon);
        name = skill_id.substr(colon + 1);
        if (prefix == "builtin") {
            folders = {*builtin_dir};
        } else if (prefix == "custom") {
            folders = {*custom_dir};
        } else {
            return common::fail("技能不存在");
        }
    } else {
        name = skill_id;
        // A bare name is tried in both roots, so a built-in skill hides a custom one of the same
        // name.
        folders = {*builtin_dir, *custom_dir};
    }
    if (!is_skill_folder_name(name)) return common::fail("技能不存在");

    for (const fs::path& folder : folders) {
        const fs::path file = folder / name / "SKILL.md";
        if (!path_exists(file)) continue;
        auto text = read_utf8_file(file);
        // A file that exists but cannot be read is an error; the search does not go on to the
        // other root, which could hold a different skill.
        if (!text) return common::fail(fmt::format("读取技能文件失败: {}", text.error()));
        return std::move(*text);
    }
    return common::fail("技能不存在");
}

common::status set_skill_enabled(const UserHome& home, const std::string& skill_id, bool enabled) {
    auto config = load_skills_config(home);
    if (!config) return common::fail(config.error());
    std::vector<std::string>& ids = config->disabled_skills;
    if (enabled) {
        // Removes every copy of the id, so a list that held duplicates still ends up with the
        // skill enabled.
        std::erase(ids, skill_id);
    } else if (std::find(ids.begin(), ids.end(), skill_id) == ids.end()) {
        ids.push_back(skill_id);
    }
    return save_skills_config(home, ids);
}

common::status delete_custom_skill(const UserHome& home, const std::string& skill_id) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    if (!is_skill_folder_name(skill_id)) return common::fail("自定义技能不存在");
    const fs::path folder = *custom_dir / skill_id;
    if (!path_exists(folder)) return common::fail("自定义技能不存在");

    // Records may be filed under the folder's name or the front-matter name. Folder "pdf" with
    // front-matter name "PDF Tools" gives both names; an unreadable SKILL.md leaves just "pdf".
    std::vector<std::string> names{skill_id};
    // This has to come before the removal, which takes SKILL.md with it.
    if (auto text = read_skill_md(folder)) {
        if (auto front = parse_skill_md(*text); front && front->name != skill_id)
            names.push_back(front->name);
    }
    if (auto removed = common::remove_dir_tree(folder); !removed) {
        return common::fail(fmt::format("删除技能失败: {}", removed.error()));
    }
    // The records are dropped one file after another, and the first failure is returned without
    // trying the rest.
    if (auto dropped = remove_custom_skills_meta(home, names); !dropped) return dropped;
    if (auto dropped = remove_evolution_skills_meta(home, names); !dropped) return dropped;

    auto config = load_skills_config(home);
    if (!config) return common::fail(config.error());
    std::erase(config->disabled_skills, skill_id);
    return save_skills_config(home, config->disabled_skills);
}

// Works by folder name alone: SKILL.md is not read, and the disabled list is not touched.
common::status delete_custom_skill_by_name(const UserHome& home, const std::string& name) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    const std::string missing = fmt::format("自定义技能 '{}' 不存在", name);
    if (!is_skill_folder_name(name)) return common::fail(missing);
    const fs::path folder = *custom_dir / name;
    if (!path_exists(folder)) return common::fail(missing);
    if (auto removed = common::remove_dir_tree(folder); !removed) {
        return common::fail(fmt::format("删除技能目录失败: {}", removed.error()));
    }
    // Printed once the folder is gone, before the records are handled, so the line does not show
    // that those succeeded.
    common::print_out(fmt::format("[skills] 删除自定义技能目录: {}", name));
    if (auto dropped = remove_custom_skills_meta(home, {name}); !dropped) return dropped;
    return remove_evolution_skills_meta(home, {name});
}

common::status delete_builtin_skill(const UserHome& home, const std::string& name) {
    auto builtin_dir = builtin_skills_dir(home);
    if (!builtin_dir) return common::fail(builtin_dir.error());
    const std::string missing = fmt::format("内置技能 '{}' 不存在", name);
    if (!is_skill_folder_name(name)) return common::fail(missing);
    const fs::path folder = *builtin_dir / name;
    if (!path_exists(folder)) return common::fail(missing);
    if (auto removed = common::remove_dir_tree(folder); !removed) {
        return common::fail(fmt::format("删除技能目录失败: {}", removed.error()));
    }
    common::print_out(fmt::format("[skills] 删除内置技能目录: {}", name));

    // Market records are matched by exact name, whatever their id, so several entries with that
    // name go together.
    auto market = load_cloud_market_skills(home);
    if (!market) return common::fail(market.error());
    const auto before = market->skills.size();
    std::erase_if(market->skills, [&](const CloudMarketSkillMeta& entry) { return entry.name == name; });
    // A skill without a market record is a normal case: success is returned and the file is not
    // rewritten.
    if (market->skills.size() == before) return {};
    if (auto saved = save_cloud_market_skills(home, market->skills); !saved) return saved;
    common::print_out(fmt::format("[skills] 删除技能元数据: {}", name));
    return {};
}

}  // namespace tarnwick::skills
