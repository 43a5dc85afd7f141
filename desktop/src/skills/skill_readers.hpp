#pragma once
/// Readers of the four skills metadata files and of their entries, with the exact failure messages.
///
/// Each record is accepted as an object with its keys or as an array of its fields in order.
/// Unknown keys are skipped with their values; a known key given twice fails; a missing
/// required key fails at the object's closing brace.

#include <string_view>
#include <vector>

#include "common/json_strict.hpp"
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

using ReadError = common::json_strict::Error;
template <class T>
using read_result = common::json_strict::parsed<T>;
using JsonReader = common::json_strict::Reader;

/// Whole-file readers: only whitespace may surround the record.
read_result<SkillsConfig> parse_skills_config(std::string_view text);
read_result<CustomSkillsConfig> parse_custom_skills_config(std::string_view text);
read_result<EvolutionSkillsConfig> parse_evolution_skills_config(std::string_view text);
read_result<CloudMarketSkillsConfig> parse_cloud_market_skills_config(std::string_view text);

/// Entry readers: one record at the reader's position, leaving the position behind it.
read_result<CustomSkillMeta> parse_custom_skill_meta(JsonReader& reader);
read_result<EvolutionSkillMeta> parse_evolution_skill_meta(JsonReader& reader);
read_result<CloudMarketSkillMeta> parse_cloud_market_skill_meta(JsonReader& reader);

/// List readers: a JSON array of entries; the first bad entry fails the whole list.
read_result<std::vector<CustomSkillMeta>> parse_custom_skill_meta_list(JsonReader& reader);
read_result<std::vector<EvolutionSkillMeta>> parse_evolution_skill_meta_list(JsonReader& reader);
read_result<std::vector<CloudMarketSkillMeta>> parse_cloud_market_skill_meta_list(JsonReader& reader);

/// The fields of `EvolutionSkillMeta`, in declaration order, and the answer for any other key.
enum class EvolutionSkillMetaField {
    name,
    created_time,
    updated_time,
    proxy_id,
    session_id,
    proxy_name,
    session_name,
    ignored,
};

/// The field whose name equals `key` exactly (case and length included), else `ignored`.
EvolutionSkillMetaField match_evolution_skill_meta_key(std::string_view key);

}  // namespace tarnwick::skills
