/*
 * Turns a folder into installed custom skills. The source is taken as one skill or searched for
 * several, and each goes through install_custom_skill by itself, so one failure does not stop the
 * rest. An install reads and checks SKILL.md first and only then removes the old folder and copies
 * the new one; that order matters, as a removal is not undone. The metadata list is not touched
 * here: callers record the successes afterwards.
 */
#include "skills/skill_import.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/dir_tree.hpp"
#include "skills/console_lines.hpp"
#include "skills/path_walk.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_md.hpp"
#include "skills/skill_names.hpp"
#include "skills/temp_folder.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

constexpr const char* skill_md_name = "SKILL.md";

// `walk` holds the folders from the start down to the current one, so each successful enter needs
// its leave. A link inside a that points back to a is skipped, while two sibling links to one
// folder are both searched, because the first has left the walk by then.
void search(const fs::path& folder, WalkPath& walk, std::vector<fs::path>& found) {
    auto entries = list_folder(folder);
    if (!entries) return;
    for (const FolderEntry& entry : *entries) {
        const fs::path path = folder / entry.name;
        const auto id = folder_id(path);
        if (!id || !walk.enter(*id)) continue;
        // The search goes on below a skill folder too. If a and a/b both hold SKILL.md, a is
        // installed with b inside it, and b once more on its own.
        if (path_exists(path / skill_md_name)) found.push_back(path);
        search(path, walk, found);
        walk.leave();
    }
}

// Gives the name used in failure reports until the front matter has supplied a better one.
std::string folder_name_of(const fs::path& path) {
    const auto last = last_component(path);
    if (!last || !is_valid_utf8(*last)) return "unknown";
    return *last;
}

// Whether `inner` is `outer` or lies below it, both already resolved.
bool is_within(const fs::path& inner, const fs::path& outer) {
    // Goes element by element rather than by text, so /s/xy does not count as inside /s/x, while
    // /s/x/y does.
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) continue;  // the empty last element of a path ending in "/"
        if (a == inner.end() || *a != *b) return false;
    }
    return true;
}

// Compared after resolving links, so that a link cannot hide that both name one folder.
bool overlap(const fs::path& source, const fs::path& target) {
    std::error_code error;
    // The target often does not exist yet; the weak form resolves the part that does and keeps the
    // rest as written.
    const fs::path a = fs::weakly_canonical(source, error);
    if (error) return false;
    const fs::path b = fs::weakly_canonical(target, error);
    if (error) return false;
    // Both directions matter: a source inside the target would be deleted with the old skill, and
    // a target inside the source would be copied into itself.
    return is_within(a, b) || is_within(b, a);
}

ImportFailure import_failure(std::string name, std::string reason) {
    return ImportFailure{std::move(name), std::move(reason)};
}

}  // namespace

std::vector<fs::path> find_skill_dirs(const fs::path& folder) {
    std::vector<fs::path> found;
    WalkPath walk;
    // Puts the start on the walk so that a link back to it is not searched again. Its own SKILL.md
    // is not looked for; import_skills_from_dir does that beforehand.
    if (const auto id = folder_id(folder)) walk.enter(*id);
    search(folder, walk, found);
    return found;
}

tl::expected<SkillInfo, ImportFailure> install_custom_skill(const fs::path& skill_dir,
                                                            const fs::path& custom_dir) {
    const fs::path skill_md_path = skill_dir / skill_md_name;
    if (!path_exists(skill_md_path))
        return tl::unexpected(import_failure("unknown", "技能文件夹中缺少 SKILL.md 文件"));
    const std::string folder_name = folder_name_of(skill_dir);
    auto text = read_utf8_file(skill_md_path);
    if (!text)
        return tl::unexpected(
            import_failure(folder_name, fmt::format("读取 SKILL.md 失败: {}", text.error())));
    const auto front = parse_skill_md(*text);
    if (!front) {
        return tl::unexpected(import_failure(
            folder_name,
            fmt::format("SKILL.md 中缺少 name 或 description 字段（文件夹名: {}）", folder_name)));
    }
    // Must come before the name is joined to custom_dir, since the name becomes the folder that is
    // removed and written.
    if (auto refused = validate_skill_name(front->name))
        return tl::unexpected(import_failure(front->name, *refused));

    const fs::path target = custom_dir / front->name;
    if (overlap(skill_dir, target)) {
        return tl::unexpected(
            import_failure(front->name, "复制技能文件失败: the source and the target folders overlap"));
    }
    struct stat info {};
    // lstat also sees a link whose target is gone, which stat would report as absent.
    if (::lstat(target.c_str(), &info) == 0) {
        common::print_out(fmt::format("[skills] 技能已存在，覆盖: {}", front->name));
        if (auto removed = common::remove_dir_tree(target); !removed) {
            return tl::unexpected(
                import_failure(front->name, fmt::format("删除旧技能失败: {}", removed.error())));
        }
    }
    // copy_dir_recursive keeps files that only the target holds, so without the removal above,
    // files dropped from the new skill would linger.
    if (auto copied = copy_dir_recursive(skill_dir, target); !copied) {
        return tl::unexpected(
            import_failure(front->name, fmt::format("复制技能文件失败: {}", copied.error())));
    }
    common::print_out(fmt::format("[skills] 成功导入技能: {} -> {}", front->name, quoted_path(target)));

    SkillInfo info_out;
    info_out.id = "custom:" + front->name;
    info_out.name = front->name;
    info_out.description = front->description;
    info_out.is_enabled = true;
    info_out.is_builtin = false;
    info_out.source = "CUSTOM";
    info_out.updated_time = now_seconds();
    info_out.import_source = "MY_CREATE";
    return info_out;
}

ImportResult import_skills_from_dir(const fs::path& source, const fs::path& custom_dir) {
    ImportResult result;
    const auto add = [&result](tl::expected<SkillInfo, ImportFailure> outcome) {
        if (outcome) {
            result.success.push_back(std::move(*outcome));
        } else {
            result.failures.push_back(std::move(outcome.error()));
        }
    };
    // A source that is itself a skill is installed as one; skills nested in it come along as plain
    // content and are not reported.
    if (path_exists(source / skill_md_name)) {
        add(install_custom_skill(source, custom_dir));
        return result;
    }
    const std::vector<fs::path> found = find_skill_dirs(source);
    if (found.empty()) {
        result.failures.push_back(
            import_failure(folder_name_of(source), "未找到有效的技能（需包含 SKILL.md）"));
        return result;
    }
    // When two folders declare the same name, the later one replaces the earlier, and both are
    // listed as successes.
    for (const fs::path& folder : found) add(install_custom_skill(folder, custom_dir));
    return result;
}

}  // namespace tarnwick::skills
