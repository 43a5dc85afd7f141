/*
 * Builds one page of skills from the built-in and custom folders. get_skills_list takes the
 * configuration and market data from per-file caches, lists each wanted folder, has a SkillMdScan
 * supply the parsed SKILL.md facts, and collects the survivors of search and filters as
 * Candidates. These are light pointers into the caches, the scans and the folder names, so all of
 * those must stay alive until to_info has copied the page's entries out. The remaining public
 * functions are small lookups and the page arithmetic, partly shared with the listing.
 */
#include "skills/skill_listing.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "common/console.hpp"
#include "skills/console_lines.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_md.hpp"
#include "skills/skill_md_cache.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// Whether a listed entry is a folder; a link counts when it leads to one.
bool entry_is_folder(const fs::path& folder, const FolderEntry& entry) {
    if (entry.type == EntryType::folder) return true;
    // The listed type describes the link itself, so its target has to be looked up separately.
    if (entry.type == EntryType::link) return is_folder(folder / entry.name);
    return false;
}

// The names of the entries that are folders, in listing order, taken from the entries.
std::vector<std::string> skill_folders(const fs::path& folder, std::vector<FolderEntry>&& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    // The folder check reads the entry's name before the move empties it; the entries are not used
    // again afterwards.
    for (FolderEntry& entry : entries)
        if (entry_is_folder(folder, entry)) names.push_back(std::move(entry.name));
    return names;
}

// Both the listing and find_cloud_market_info go through here, so they normalise the source alike.
// The comparison is exact: an empty or lower-case source also becomes "OFFICIAL".
CloudMarketInfo market_info_of(const CloudMarketSkillMeta& entry) {
    std::string source = entry.source == "CUSTOM" || entry.source == "USER_SHARE" ? entry.source : "OFFICIAL";
    return CloudMarketInfo{entry.id, entry.version, entry.author, entry.updated_time, std::move(source)};
}

// The first market entry of each name; the map refers into `entries`.
std::unordered_map<std::string_view, const CloudMarketSkillMeta*> index_cloud_market(
    const std::vector<CloudMarketSkillMeta>& entries) {
    std::unordered_map<std::string_view, const CloudMarketSkillMeta*> index;
    index.reserve(entries.size());
    // emplace leaves an existing key alone, which makes the first of two equal names win, as in
    // find_cloud_market_info.
    for (const CloudMarketSkillMeta& entry : entries) index.emplace(entry.name, &entry);
    return index;
}

// A skill that passed the search and the filters. It points into the pass's facts and metadata;
// the listing is sorted on these and only the page is turned into full records.
struct Candidate {
    // Set for every candidate that reaches the list, so to_info uses it without a check.
    const SkillFrontMatter* front = nullptr;
    const CloudMarketSkillMeta* market = nullptr;  ///< built-in skills with a market entry
    const CustomSkillMeta* meta = nullptr;         ///< custom skills with a metadata entry
    const std::string* folder = nullptr;           ///< custom skills: the folder's name
    bool is_builtin = false;
    bool is_enabled = true;
    // Filled only from a market entry; custom skills and unlisted built-in ones stay without a
    // time and sort last.
    std::optional<Seconds> updated_time;
};

// Holds references only: the kept configuration, the lowered search text and the query must
// outlive it.
struct Filters {
    const std::unordered_set<std::string>& disabled;
    const std::optional<std::string>& lowered_search;
    const std::optional<bool>& is_enabled;

    // The front matter when the skill passes the search; nothing when it is left out.
    const SkillFrontMatter* searched(const SkillMdFacts* facts) const {
        // The facts are null for a folder without a usable SKILL.md, and lack a front matter when
        // the text could not be parsed.
        if (facts == nullptr || !facts->front) return nullptr;
        // An empty search text counts as no search. Otherwise a match in either the name or the
        // description is enough, and the facts keep their lowered texts once made, so later
        // searches need not lower them again.
        if (lowered_search && !lowered_search->empty()) {
            if (facts->lowered_name().find(*lowered_search) == std::string::npos &&
                facts->lowered_description().find(*lowered_search) == std::string::npos) {
                return nullptr;
            }
        }
        return &*facts->front;
    }

    // `enabled` is written even when the result is false. With "builtin:pdf" disabled and the
    // filter asking for enabled skills, it becomes false and the skill is left out; without a
    // filter the skill passes and is shown as disabled.
    bool passes(const std::string& enablement_id, bool& enabled) const {
        enabled = !disabled.contains(enablement_id);
        return !is_enabled || *is_enabled == enabled;
    }
};

// The enablement id of the custom skill in folder `name`, written into `id`.
void write_custom_id(std::string& id, const std::string& name) {
    // assign reuses the buffer's memory from one skill to the next. A name that is not UTF-8 adds
    // nothing, leaving just "custom:".
    id.assign("custom:");
    if (is_valid_utf8(name)) id += name;
}

std::string custom_id(const std::string& name) {
    std::string id;
    write_custom_id(id, name);
    return id;
}

// What the listing takes from each metadata file it reads on every call, with the index it looks
// skills up in; kept while the file stays as it was (the indexes point into the records).
struct KeptConfig {
    common::result<SkillsConfig> config;
    // A set copy of the disabled list for quick lookups; stays empty when loading failed.
    std::unordered_set<std::string> disabled;
};

// The keys are views of the names inside `market` and the values point at its records. A move
// hands over the vector's storage and keeps them valid; a copy would still refer to the original's
// records.
struct KeptMarket {
    common::result<CloudMarketSkillsConfig> market;
    std::unordered_map<std::string_view, const CloudMarketSkillMeta*> index;
};

struct KeptCustomMeta {
    common::result<CustomSkillsConfig> meta;
    std::unordered_map<std::string, const CustomSkillMeta*> index;
};

// The static holder is shared by all calls. The returned pointer keeps this value alive for its
// caller even if a later call replaces the kept one. A failed load is returned as a value too, and
// the caller checks it.
std::shared_ptr<const KeptConfig> config_of(const UserHome& home, const fs::path& root) {
    static KeptFileValue<KeptConfig> kept;
    return kept.get(root / skills_config_file_name, [&] {
        KeptConfig made{load_skills_config(home), {}};
        if (made.config)
            made.disabled.insert(made.config->disabled_skills.begin(), made.config->disabled_skills.end());
        return made;
    });
}

std::shared_ptr<const KeptMarket> market_of(const UserHome& home, const fs::path& builtin_dir) {
    static KeptFileValue<KeptMarket> kept;
    return kept.get(builtin_dir / cloud_market_file_name, [&] {
        KeptMarket made{load_cloud_market_skills(home), {}};
        if (made.market) made.index = index_cloud_market(made.market->skills);
        return made;
    });
}

std::shared_ptr<const KeptCustomMeta> custom_meta_of(const UserHome& home, const fs::path& custom_dir) {
    static KeptFileValue<KeptCustomMeta> kept;
    // A failed load leaves the index empty, so every lookup simply misses.
    return kept.get(custom_dir / custom_meta_file_name, [&] {
        KeptCustomMeta made{load_custom_skills_meta(home), {}};
        if (made.meta) made.index = index_custom_skills_meta(made.meta->skills);
        return made;
    });
}

SkillInfo to_info(const Candidate& candidate) {
    SkillInfo info;
    info.is_enabled = candidate.is_enabled;
    info.is_builtin = candidate.is_builtin;
    // A market entry supplies the id shown for a built-in skill, which can differ from the
    // "builtin:" id used for the enabled check. Without one, that id is shown and the other market
    // fields keep their defaults.
    if (candidate.is_builtin) {
        if (candidate.market != nullptr) {
            CloudMarketInfo market_info = market_info_of(*candidate.market);
            info.id = std::move(market_info.id);
            info.source = std::move(market_info.source);
            info.updated_time = market_info.updated_time;
            info.version = std::move(market_info.version);
            info.author = std::move(market_info.author);
        } else {
            info.id = "builtin:" + candidate.front->name;
        }
    } else {
        // The same id the enabled check used, built from the folder's name and not from the name
        // in SKILL.md.
        info.id = custom_id(*candidate.folder);
        info.source = "CUSTOM";
        info.import_source = "MY_CREATE";
        if (candidate.meta != nullptr) {
            info.version = candidate.meta->version;
            info.author = candidate.meta->author;
            // Replaces the "MY_CREATE" default with whatever the metadata holds, even an empty
            // text.
            info.import_source = candidate.meta->import_source;
        }
    }
    info.name = candidate.front->name;
    info.description = candidate.front->description;
    return info;
}

}  // namespace

std::optional<std::string> read_skill_md(const fs::path& folder) {
    auto text = read_utf8_file(folder / "SKILL.md");
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<CloudMarketInfo> find_cloud_market_info(const std::vector<CloudMarketSkillMeta>& entries,
                                                      std::string_view name) {
    for (const CloudMarketSkillMeta& entry : entries) {
        if (entry.name == name) return market_info_of(entry);
    }
    return std::nullopt;
}

std::unordered_map<std::string, const CustomSkillMeta*> index_custom_skills_meta(
    const std::vector<CustomSkillMeta>& entries) {
    std::unordered_map<std::string, const CustomSkillMeta*> index;
    index.reserve(entries.size());
    // Assignment overwrites, so a later entry of the same name replaces the earlier one, the
    // opposite of the market index.
    for (const CustomSkillMeta& entry : entries) index[entry.name] = &entry;
    return index;
}

PageBounds page_bounds(std::uint64_t total, std::optional<std::uint64_t> page_no,
                       std::optional<std::uint64_t> page_size, std::uint64_t default_size) {
    const std::uint64_t size = page_size ? std::max<std::uint64_t>(*page_size, 1) : default_size;
    const std::uint64_t page = page_no ? std::max<std::uint64_t>(*page_no, 1) : 1;
    std::uint64_t begin = 0;
    // With 45 entries and size 20, page 3 starts at 40 and ends at 45; page 4 would start at 60
    // and becomes the empty range 45 to 45. The checked multiplication matters because a wrapped
    // product could land on a valid early position.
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
    auto root_dir = skills_root_dir(home);
    if (!root_dir) return common::fail(root_dir.error());
    // These shared pointers are held to the end of the function because the filters and candidates
    // refer into them.
    const auto config = config_of(home, *root_dir);
    if (!config->config) return common::fail(config->config.error());
    const auto market = market_of(home, *builtin_dir);
    if (!market->market) return common::fail(market->market.error());

    common::print_out(fmt::format("[skills] skills_config_dir: {}", quoted_path(*builtin_dir)));
    common::print_out(fmt::format("[skills] skills_config_dir exists: {}", path_exists(*builtin_dir)));
    common::print_out(fmt::format("[skills] custom_skills_dir: {}", quoted_path(*custom_dir)));
    common::print_out(fmt::format("[skills] custom_skills_dir exists: {}", path_exists(*custom_dir)));

    std::optional<std::string> lowered_search;
    if (query.search) lowered_search = to_lower(*query.search);
    const Filters filters{config->disabled, lowered_search, query.is_enabled};
    std::vector<Candidate> found;
    // The candidates point into these until the page is made.
    std::optional<SkillMdScan> builtin_files;
    std::optional<SkillMdScan> custom_files;
    std::vector<std::string> custom_names;
    std::shared_ptr<const KeptCustomMeta> custom_meta;
    // One buffer for the enablement id of each skill looked up.
    std::string id;

    if (!query.is_builtin || *query.is_builtin) {
        if (auto entries = list_folder(*builtin_dir)) {
            // The scan is created in the outer optional so that its facts outlive this block, and
            // only when this kind of skill is wanted and its folder can be listed. An unlistable
            // folder adds no skills and is no error.
            SkillMdScan& files = builtin_files.emplace(*builtin_dir);
            const auto& market_index = market->index;
            const std::vector<std::string> names = skill_folders(*builtin_dir, std::move(*entries));
            // Position i of the facts belongs to position i of the names.
            const std::vector<const SkillMdFacts*> facts = files.read_all(names);
            found.reserve(names.size());
            for (std::size_t i = 0; i < names.size(); ++i) {
                const SkillFrontMatter* front = filters.searched(facts[i]);
                if (front == nullptr) continue;
                Candidate candidate;
                // Built-in skills are enabled or disabled by the name in SKILL.md, so the search
                // step, which yields the front matter, has to come first.
                id.assign("builtin:");
                id += front->name;
                if (!filters.passes(id, candidate.is_enabled)) continue;
                candidate.front = front;
                candidate.is_builtin = true;
                if (auto listed = market_index.find(front->name); listed != market_index.end()) {
                    candidate.market = listed->second;
                    candidate.updated_time = listed->second->updated_time;
                }
                found.push_back(std::move(candidate));
            }
        }
    }

    if (!query.is_builtin || !*query.is_builtin) {
        // Without readable metadata the custom skills are still listed, with defaults.
        custom_meta = custom_meta_of(home, *custom_dir);
        const auto& index = custom_meta->index;
        if (auto entries = list_folder(*custom_dir)) {
            SkillMdScan& files = custom_files.emplace(*custom_dir);
            // Declared outside the block, unlike the built-in names, because Candidate::folder
            // points at its strings. It must not be changed once candidates exist.
            custom_names = skill_folders(*custom_dir, std::move(*entries));
            const std::vector<const SkillMdFacts*> facts = files.read_all(custom_names);
            found.reserve(found.size() + custom_names.size());
            for (std::size_t i = 0; i < custom_names.size(); ++i) {
                const std::string& name = custom_names[i];
                const SkillFrontMatter* front = filters.searched(facts[i]);
                if (front == nullptr) continue;
                Candidate candidate;
                write_custom_id(id, name);
                if (!filters.passes(id, candidate.is_enabled)) continue;
                candidate.folder = &name;
                candidate.front = front;
                // Metadata is found by the name in SKILL.md while the id uses the folder. A folder
                // "a1" holding a skill named "pdf" is checked as "custom:a1" but takes its version
                // and author from the entry "pdf".
                if (auto it = index.find(front->name); it != index.end()) candidate.meta = it->second;
                found.push_back(std::move(candidate));
            }
        }
    }

    // Times 5, none, 9, none become 9, 5, none, none. Two entries without a time compare as equal,
    // and the stable sort then keeps their order: built-in before custom, each in listing order,
    // so pages do not shuffle ties.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (!a.updated_time || !b.updated_time)
            return a.updated_time.has_value() && !b.updated_time.has_value();
        return *a.updated_time > *b.updated_time;
    });

    SkillsPage page;
    // Counted after the search and filters but before the page is cut, so callers can work out the
    // number of pages.
    page.total = found.size();
    const PageBounds bounds = page_bounds(page.total, query.page_no, query.page_size, 20);
    page.data.reserve(bounds.end - bounds.begin);
    for (std::uint64_t i = bounds.begin; i < bounds.end; ++i) page.data.push_back(to_info(found[i]));
    return page;
}

}  // namespace tarnwick::skills
