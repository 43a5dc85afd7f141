#pragma once
/// The skills listing: every skill folder with a usable SKILL.md, enriched from the metadata
/// files, filtered, sorted newest first and cut into pages.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

/// The whole text of `folder`/SKILL.md, or nothing when it is absent, unreadable or not UTF-8.
std::optional<std::string> read_skill_md(const std::filesystem::path& folder);

/// What a built-in skill's listing entry takes from its market entry.
struct CloudMarketInfo {
    std::string id;
    std::string version;
    std::string author;
    Seconds updated_time = 0;
    std::string source;  ///< "CUSTOM", "USER_SHARE", or "OFFICIAL" for every other value
};

/// The first market entry named exactly `name`, with its source normalised; or nothing.
std::optional<CloudMarketInfo> find_cloud_market_info(const std::vector<CloudMarketSkillMeta>& entries,
                                                      std::string_view name);

/// The entries by exact name; of several with one name the last one is kept.
/// The map refers into `entries`, which must outlive it.
std::unordered_map<std::string, const CustomSkillMeta*> index_custom_skills_meta(
    const std::vector<CustomSkillMeta>& entries);

/// The optional arguments of the listing.
struct SkillsQuery {
    std::optional<std::string> search;
    std::optional<bool> is_enabled;
    std::optional<bool> is_builtin;
    std::optional<std::uint64_t> page_no;
    std::optional<std::uint64_t> page_size;
};

/// Positions [begin, end) of one page in a list of `total` entries. Page number and size 0 mean 1;
/// an absent size is `default_size`. A start that overflows lies beyond the end (an empty page).
struct PageBounds {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};
PageBounds page_bounds(std::uint64_t total, std::optional<std::uint64_t> page_no,
                       std::optional<std::uint64_t> page_size, std::uint64_t default_size);

/// `get_skills_list`: the page of skills that pass the search and filters, and their count.
common::result<SkillsPage> get_skills_list(const UserHome& home, const SkillsQuery& query);

}  // namespace tarnwick::skills
