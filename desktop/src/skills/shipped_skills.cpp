/*
 * Prepares the two skills folders at start-up and fills the built-in one from the resource folder.
 * `init_skills` creates the folders, has bare names in the disabled list rewritten as prefixed
 * ids, and then decides whether to copy. The rewriting looks names up in the folders as they stand
 * before any copy. Progress goes to the console throughout, ending with a listing of the built-in
 * folder; a failed step returns at once, before that listing.
 */
#include "skills/shipped_skills.hpp"

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/dir_tree.hpp"
#include "skills/console_lines.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_md.hpp"
#include "skills/skill_names.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// The skill id for a bare entry of the disabled list, when the entry names a skill folder.
std::optional<std::string> migrated_id(const fs::path& folder, const std::string& entry,
                                       std::string_view prefix, std::string_view line_label) {
    // The front-matter name is preferred over the folder's name. For entry "notes" under
    // "builtin:", a SKILL.md named "Notes" gives "builtin:Notes"; if the file cannot be read or
    // parsed, the result is "builtin:notes".
    const fs::path skill = folder / entry;
    if (!is_folder(skill)) return std::nullopt;
    if (auto text = read_utf8_file(skill / "SKILL.md")) {
        if (auto front = parse_skill_md(*text)) {
            common::print_out(fmt::format("[skills] {}: {} -> {}{}", line_label, entry, prefix, front->name));
            return fmt::format("{}{}", prefix, front->name);
        }
    }
    return fmt::format("{}{}", prefix, entry);
}

// Rewrites the list in its existing order and saves it only if an entry was converted. Converted
// ids contain a colon, so a later run passes over them and running this at every start is
// harmless.
common::status migrate_disabled_list(const UserHome& home, const fs::path& builtin_dir,
                                     const fs::path& custom_dir) {
    auto config = load_skills_config(home);
    if (!config) return common::fail(config.error());
    std::vector<std::string> converted;
    converted.reserve(config->disabled_skills.size());
    bool changed = false;
    for (const std::string& entry : config->disabled_skills) {
        // An entry is only ever joined to a folder as one name (the empty entry names the folder
        // itself); anything else cannot be a bare folder name and stays as it is.
        if (entry.find(':') != std::string::npos || (!entry.empty() && !is_skill_folder_name(entry))) {
            converted.push_back(entry);
            continue;
        }
        // The built-in folder is asked first, so a name present in both folders becomes a
        // "builtin:" id only.
        if (auto id = migrated_id(builtin_dir, entry, "builtin:", "迁移内置技能")) {
            converted.push_back(std::move(*id));
            changed = true;
        } else if (auto custom = migrated_id(custom_dir, entry, "custom:", "迁移自定义技能")) {
            converted.push_back(std::move(*custom));
            changed = true;
        } else {
            // A name found in neither folder is kept, so the user's choice is not lost.
            converted.push_back(entry);
        }
    }
    if (!changed) return {};
    if (auto saved = save_skills_config(home, converted); !saved) return saved;
    common::print_out("[skills] 已迁移禁用技能数据到新格式");
    return {};
}

void print_verification_listing(const fs::path& builtin_dir) {
    common::print_out("[skills] ========== 验证复制结果 ==========");
    common::print_out("[skills] skills_config_dir 内容:");
    auto entries = list_folder(builtin_dir);
    // The listing is only informative: a folder that cannot be read ends it without an error.
    if (!entries) return;
    for (const FolderEntry& entry : *entries) {
        const fs::path path = builtin_dir / entry.name;
        const bool folder = is_folder(path);
        common::print_out(fmt::format("[skills]   - {} (is_dir={})", quoted_form(entry.name), folder));
        if (!folder) continue;
        if (auto inner = list_folder(path)) {
            for (const FolderEntry& item : *inner)
                common::print_out(fmt::format("[skills]       - {}", quoted_form(item.name)));
        }
    }
}

}  // namespace

common::status init_skills(const UserHome& home, const std::optional<fs::path>& resource_dir) {
    auto builtin_dir = builtin_skills_dir(home);
    if (!builtin_dir) return common::fail(builtin_dir.error());
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    // Both folders have to exist before the steps below, which look names up in them and may write
    // to them.
    if (auto made = create_folders(*builtin_dir); !made) {
        return common::fail(fmt::format("创建技能配置目录失败: {}", made.error()));
    }
    if (auto made = create_folders(*custom_dir); !made) {
        return common::fail(fmt::format("创建自定义技能目录失败: {}", made.error()));
    }
    if (auto migrated = migrate_disabled_list(home, *builtin_dir, *custom_dir); !migrated) return migrated;

    common::print_out("[skills] ========== 初始化内置技能 ==========");
    std::vector<fs::path> candidates;
    if (resource_dir) {
        common::print_out(fmt::format("[skills] app.path().resource_dir(): {}", quoted_path(*resource_dir)));
        // The order is the preference, since the first path that exists becomes the source.
        // Without a resource folder the list stays empty and no source is found.
        candidates = {*resource_dir / "resources" / "skills", *resource_dir / "skills"};
    }
    common::print_out(fmt::format("[skills] skills_config_dir: {}", quoted_path(*builtin_dir)));
    common::print_out(fmt::format("[skills] skills_config_dir exists: {}", path_exists(*builtin_dir)));
    common::print_out(fmt::format("[skills] custom_skills_dir: {}", quoted_path(*custom_dir)));

    std::optional<fs::path> source;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool present = path_exists(candidates[i]);
        common::print_out(
            fmt::format("[skills] 备选路径{}: {} exists={}", i + 1, quoted_path(candidates[i]), present));
        // The loop goes on after a hit so that both candidates are logged; `!source` keeps the
        // first.
        if (present && !source) source = candidates[i];
    }

    // The marker decides whether the folder is wiped and copied again; a marker that cannot be
    // examined must not count as missing.
    auto folder_present = probe(*builtin_dir);
    if (!folder_present) return common::fail(fmt::format("读取云市场配置失败: {}", folder_present.error()));
    auto marker_present = probe(*builtin_dir / "cloud_market_skills.json");
    if (!marker_present) return common::fail(fmt::format("读取云市场配置失败: {}", marker_present.error()));

    // An existing marker means the folder is in use, and copying over it would discard what the
    // user has installed or deleted since.
    if (*folder_present && *marker_present) {
        common::print_out("[skills] skills 和 cloud_market_skills.json 都已存在，跳过复制");
    } else if (!source) {
        // A missing source is reported on the console only; the function still goes on to the
        // listing and returns success.
        common::print_out("[skills] 错误: 没有找到安装包中的 skills 目录!");
    } else {
        if (*folder_present) {
            common::print_out("[skills] 删除现有 skills 目录");
            // The old tree is removed first so that the copy does not mix with leftovers; skills
            // already in the folder go with it.
            if (auto removed = common::remove_dir_tree(*builtin_dir); !removed) {
                return common::fail(fmt::format("删除目录失败: {}", removed.error()));
            }
        }
        common::print_out("[skills] 复制 skills 目录到用户配置");
        if (auto copied = copy_dir_recursive(*source, *builtin_dir); !copied) {
            return common::fail(fmt::format("复制失败: {}", copied.error()));
        }
    }

    print_verification_listing(*builtin_dir);
    return {};
}

}  // namespace tarnwick::skills
