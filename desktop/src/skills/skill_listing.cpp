#include "skills/skill_listing.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "skills/console_lines.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_md.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// Whether a listed entry is a folder; a link counts when it leads to one.
bool entry_is_folder(const fs::path& folder, const FolderEntry& entry) {
    if (entry.type == EntryType::folder) return true;
    if (entry.type == EntryType::link) return is_folder(folder / entry.name);
    return false;
}

struct Scan {
    const std::unordered_set<std::string>& disabled;
    const std::optional<std::string>& lowered_search;
    const std::optional<bool>& is_enabled;

    // The search, the enablement filter and the front matter; nothing when the skill is left out.
    std::optional<SkillFrontMatter> read(const fs::path& folder) const {
        auto text = read_skill_md(folder);
        if (!text) return std::nullopt;
        auto front = parse_skill_md(*text);
        if (!front) return std::nullopt;
        if (lowered_search && !lowered_search->empty()) {
            if (to_lower(front->name).find(*lowered_search) == std::string::npos &&
                to_lower(front->description).find(*lowered_search) == std::string::npos) {
                return std::nullopt;
            }
        }
        return front;
    }

    bool passes(const std::string& enablement_id, bool& enabled) const {
        enabled = !disabled.contains(enablement_id);
        return !is_enabled || *is_enabled == enabled;
    }
};

}  // namespace

std::optional<std::string> read_skill_md(const fs::path& folder) {
    auto text = read_utf8_file(folder / "SKILL.md");
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<CloudMarketInfo> find_cloud_market_info(const std::vector<CloudMarketSkillMeta>& entries,
                                                      std::string_view name) {
    for (const CloudMarketSkillMeta& entry : entries) {
        if (entry.name != name) continue;
        std::string source = entry.source == "CUSTOM" || entry.source == "USER_SHARE" ? entry.source : "OFFICIAL";
        return CloudMarketInfo{entry.id, entry.version, entry.author, entry.updated_time, std::move(source)};
    }
    return std::nullopt;
}

std::unordered_map<std::string, const CustomSkillMeta*> index_custom_skills_meta(
    const std::vector<CustomSkillMeta>& entries) {
    std::unordered_map<std::string, const CustomSkillMeta*> index;
    index.reserve(entries.size());
    for (const CustomSkillMeta& entry : entries) index[entry.name] = &entry;
    return index;
}

PageBounds page_bounds(std::uint64_t total, std::optional<std::uint64_t> page_no,
                       std::optional<std::uint64_t> page_size, std::uint64_t default_size) {
    const std::uint64_t size = page_size ? std::max<std::uint64_t>(*page_size, 1) : default_size;
    const std::uint64_t page = page_no ? std::max<std::uint64_t>(*page_no, 1) : 1;
    std::uint64_t begin = 0;
    if (__builtin_mul_overflow(page - 1, size, &begin) || begin >= total) return PageBounds{total, total};
    std::uint64_t end = 0;
    if (__builtin_add_overflow(begin, size, &end)) end = UINT64_MAX;
    return PageBounds{begin, std::min(end, total)};
}

common::result<SkillsPage> get_skills_list(const UserHome& home, const SkillsQuery& query) {
    auto builtin_dir = builtin_skills_dir(home);
    if (!builtin_dir) return common::fail(builtin_dir.error());
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    auto config = load_skills_config(home);
    if (!config) return common::fail(config.error());
    auto market = load_cloud_market_skills(home);
    if (!market) return common::fail(market.error());

    print_line(fmt::format("[skills] skills_config_dir: {}", quoted_path(*builtin_dir)));
    print_line(fmt::format("[skills] skills_config_dir exists: {}", path_exists(*builtin_dir)));
    print_line(fmt::format("[skills] custom_skills_dir: {}", quoted_path(*custom_dir)));
    print_line(fmt::format("[skills] custom_skills_dir exists: {}", path_exists(*custom_dir)));

    const std::unordered_set<std::string> disabled(config->disabled_skills.begin(), config->disabled_skills.end());
    std::optional<std::string> lowered_search;
    if (query.search) lowered_search = to_lower(*query.search);
    std::vector<SkillInfo> found;
    const Scan scan{disabled, lowered_search, query.is_enabled};

    if (!query.is_builtin || *query.is_builtin) {
        if (auto entries = list_folder(*builtin_dir)) {
            for (const FolderEntry& entry : *entries) {
                if (!entry_is_folder(*builtin_dir, entry)) continue;
                auto front = scan.read(*builtin_dir / entry.name);
                if (!front) continue;
                bool enabled = true;
                if (!scan.passes("builtin:" + front->name, enabled)) continue;
                SkillInfo info;
                info.is_enabled = enabled;
                info.is_builtin = true;
                if (auto market_info = find_cloud_market_info(market->skills, front->name)) {
                    info.id = std::move(market_info->id);
                    info.source = std::move(market_info->source);
                    info.updated_time = market_info->updated_time;
                    info.version = std::move(market_info->version);
                    info.author = std::move(market_info->author);
                } else {
                    info.id = "builtin:" + front->name;
                }
                info.name = std::move(front->name);
                info.description = std::move(front->description);
                found.push_back(std::move(info));
            }
        }
    }

    if (!query.is_builtin || !*query.is_builtin) {
        // Without readable metadata the custom skills are still listed, with defaults.
        auto meta = load_custom_skills_meta(home);
        const std::vector<CustomSkillMeta> no_entries;
        const auto index = index_custom_skills_meta(meta ? meta->skills : no_entries);
        if (auto entries = list_folder(*custom_dir)) {
            for (const FolderEntry& entry : *entries) {
                if (!entry_is_folder(*custom_dir, entry)) continue;
                auto front = scan.read(*custom_dir / entry.name);
                if (!front) continue;
                const std::string id = "custom:" + (is_valid_utf8(entry.name) ? entry.name : std::string());
                bool enabled = true;
                if (!scan.passes(id, enabled)) continue;
                SkillInfo info;
                info.id = id;
                info.is_enabled = enabled;
                info.is_builtin = false;
                info.source = "CUSTOM";
                info.import_source = "MY_CREATE";
                if (auto it = index.find(front->name); it != index.end()) {
                    info.version = it->second->version;
                    info.author = it->second->author;
                    info.import_source = it->second->import_source;
                }
                info.name = std::move(front->name);
                info.description = std::move(front->description);
                found.push_back(std::move(info));
            }
        }
    }

    std::stable_sort(found.begin(), found.end(), [](const SkillInfo& a, const SkillInfo& b) {
        if (!a.updated_time || !b.updated_time) return a.updated_time.has_value() && !b.updated_time.has_value();
        return *a.updated_time > *b.updated_time;
    });

    SkillsPage page;
    page.total = found.size();
    const PageBounds bounds = page_bounds(page.total, query.page_no, query.page_size, 20);
    page.data.assign(std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(bounds.begin)),
                     std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(bounds.end)));
    return page;
}

}  // namespace tarnwick::skills
