/*
 * Joins the folders under the custom skills folder with the evolution records and the custom skill
 * records. A folder is listed only when the name in its SKILL.md front matter has an evolution
 * record, and a record without such a folder is not shown. Matches are gathered in full, sorted
 * and counted by date, and only then cut to the page, so the total and the counters do not depend
 * on the page asked for.
 */
#include "skills/evolution_dashboard.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "skills/skill_fs.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_md.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// A local calendar date: year, month, day, and the "%U" week of the year (weeks start on Sunday).
struct LocalDate {
    // Year and month keep the scale of std::tm (years since 1900, months from 0), which is enough
    // because dates are only compared with each other.
    int year = 0;
    int month = 0;
    int day = 0;
    int week = 0;
};

// Gives nothing when the system cannot turn the instant into a local date; callers then leave that
// date out of the counts.
std::optional<LocalDate> local_date(Seconds seconds) {
    const auto instant = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::localtime_r(&instant, &parts) == nullptr) return std::nullopt;
    // Days before the year's first Sunday are week 0. With 1 January on a Wednesday, that day
    // gives (0 + 7 - 3) / 7 = 0, and Sunday the 5th gives (4 + 7 - 0) / 7 = 1.
    return LocalDate{parts.tm_year, parts.tm_mon, parts.tm_mday, (parts.tm_yday + 7 - parts.tm_wday) / 7};
}

}  // namespace

std::unordered_map<std::string, const EvolutionSkillMeta*> index_evolution_skills_meta(
    const std::vector<EvolutionSkillMeta>& entries) {
    std::unordered_map<std::string, const EvolutionSkillMeta*> index;
    index.reserve(entries.size());
    // Assignment through operator[] lets a later entry replace an earlier one of the same name; an
    // insert would keep the first.
    for (const EvolutionSkillMeta& entry : entries) index[entry.name] = &entry;
    return index;
}

common::result<EvolutionDashboard> get_evolution_dashboard(const UserHome& home,
                                                           std::optional<std::uint64_t> page_no,
                                                           std::optional<std::uint64_t> page_size,
                                                           Seconds now) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    auto config = load_skills_config(home);
    if (!config) return common::fail(config.error());
    const std::unordered_set<std::string> disabled(config->disabled_skills.begin(),
                                                   config->disabled_skills.end());

    // Unreadable metadata only means that nothing is registered or described.
    auto custom_meta = load_custom_skills_meta(home);
    const CustomSkillsConfig custom_entries = custom_meta ? std::move(*custom_meta) : CustomSkillsConfig{};
    const auto custom_index = index_custom_skills_meta(custom_entries.skills);
    auto evolution_meta = load_evolution_skills_meta(home);
    // The index below holds pointers into this object, so it has to stay alive and unchanged until
    // the folder loop is done.
    const EvolutionSkillsConfig evolution_entries =
        evolution_meta ? std::move(*evolution_meta) : EvolutionSkillsConfig{};
    const auto evolution_index = index_evolution_skills_meta(evolution_entries.skills);

    std::vector<EvolutionSkillInfo> found;
    // With no evolution record no folder could match, so the listing is skipped.
    if (path_exists(*custom_dir) && !evolution_index.empty()) {
        // A folder that cannot be listed gives an empty dashboard, not an error.
        if (auto entries = list_folder(*custom_dir)) {
            for (const FolderEntry& entry : *entries) {
                const fs::path folder = *custom_dir / entry.name;
                if (entry.type != EntryType::folder && !(entry.type == EntryType::link && is_folder(folder)))
                    continue;
                auto text = read_skill_md(folder);
                if (!text) continue;
                auto front = parse_skill_md(*text);
                if (!front) continue;
                // The lookup uses the front-matter name, not the folder's name; the two may
                // differ.
                const auto registered = evolution_index.find(front->name);
                if (registered == evolution_index.end()) continue;
                // The id is built from the folder's name, so a folder whose name is not UTF-8 is
                // left out.
                if (!is_valid_utf8(entry.name)) continue;
                const EvolutionSkillMeta& meta = *registered->second;
                EvolutionSkillInfo info;
                info.id = "custom:" + entry.name;
                info.is_enabled = !disabled.contains(info.id);
                // This record is optional: without it version and author keep their defaults. The
                // lookup needs front->name, so it comes before the move below.
                if (auto described = custom_index.find(front->name); described != custom_index.end()) {
                    info.version = described->second->version;
                    info.author = described->second->author;
                }
                info.name = std::move(front->name);
                info.description = std::move(front->description);
                info.created_time = meta.created_time;
                info.updated_time = meta.updated_time;
                info.proxy_id = meta.proxy_id;
                info.session_id = meta.session_id;
                info.proxy_name = meta.proxy_name;
                info.session_name = meta.session_name;
                found.push_back(std::move(info));
            }
        }
    }

    // Newest update first; entries with equal times keep the order in which the folder listing
    // gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](const EvolutionSkillInfo& a, const EvolutionSkillInfo& b) {
                         return a.updated_time > b.updated_time;
                     });

    EvolutionDashboard dashboard;
    if (const auto today = local_date(now)) {
        for (const EvolutionSkillInfo& info : found) {
            const auto created = local_date(info.created_time);
            if (!created) continue;
            // Month and week numbers repeat every year, so both comparisons also require the same
            // year. A week that spans New Year is therefore split: 31 December and 1 January never
            // count together.
            const bool same_year = created->year == today->year;
            const bool same_month = same_year && created->month == today->month;
            if (same_month && created->day == today->day) ++dashboard.today_count;
            if (same_year && created->week == today->week) ++dashboard.week_count;
            if (same_month) ++dashboard.month_count;
        }
    }
    dashboard.total = found.size();
    const PageBounds bounds = page_bounds(dashboard.total, page_no, page_size, 10);
    // The entries are moved out of `found`, so this has to follow the counting and the total.
    dashboard.data.assign(std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(bounds.begin)),
                          std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(bounds.end)));
    return dashboard;
}

}  // namespace tarnwick::skills
