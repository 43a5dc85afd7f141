#pragma once
/// The evolution dashboard: the custom skills registered in evolution_skills_meta.json, counted
/// by local creation date and paged newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

/// The entries by exact name; of several with one name the last one is kept.
/// The map refers into `entries`, which must outlive it.
std::unordered_map<std::string, const EvolutionSkillMeta*> index_evolution_skills_meta(
    const std::vector<EvolutionSkillMeta>& entries);

/// `get_evolution_dashboard` at the instant `now` (seconds); dates are taken in local time.
common::result<EvolutionDashboard> get_evolution_dashboard(const UserHome& home,
                                                           std::optional<std::uint64_t> page_no,
                                                           std::optional<std::uint64_t> page_size,
                                                           Seconds now);

}  // namespace tarnwick::skills
