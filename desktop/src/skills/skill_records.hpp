#pragma once
/// The records of the skills metadata files and of the skills command results, with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tarnwick::skills {

/// Whole seconds since 1970-01-01 00:00:00 UTC.
using Seconds = std::int64_t;

// ---- File records (read and written) ----

/// `skills_config.json`: the ids of the disabled skills.
struct SkillsConfig {
    std::vector<std::string> disabled_skills;
};

/// One imported or self-made custom skill.
struct CustomSkillMeta {
    std::string name;
    std::string import_source;
    std::optional<std::string> version;
    std::optional<std::string> author;
    Seconds imported_time = 0;
};

/// `custom_skills_meta.json`.
struct CustomSkillsConfig {
    std::vector<CustomSkillMeta> skills;
};

/// One skill made by the evolution feature.
struct EvolutionSkillMeta {
    std::string name;
    Seconds created_time = 0;
    Seconds updated_time = 0;
    std::optional<std::string> proxy_id;
    std::optional<std::string> session_id;
    std::optional<std::string> proxy_name;
    std::optional<std::string> session_name;
};

/// `evolution_skills_meta.json`.
struct EvolutionSkillsConfig {
    std::vector<EvolutionSkillMeta> skills;
};

/// One skill installed from the cloud market.
struct CloudMarketSkillMeta {
    std::string id;
    std::string name;
    std::string version;
    std::string source = "OFFICIAL";
    std::string author;
    Seconds updated_time = 0;
};

/// `cloud_market_skills.json`.
struct CloudMarketSkillsConfig {
    std::vector<CloudMarketSkillMeta> skills;
};

// ---- Result records (only written) ----

/// One skill in a listing or an import result.
struct SkillInfo {
    std::string id;
    std::string name;
    std::string description;
    bool is_enabled = true;
    bool is_builtin = false;
    std::optional<std::string> content;
    std::optional<std::string> source;
    std::optional<Seconds> updated_time;
    std::optional<std::string> version;
    std::optional<std::string> author;
    std::optional<std::string> import_source;
};

/// One page of the skills listing.
struct SkillsPage {
    std::uint64_t total = 0;
    std::vector<SkillInfo> data;
};

/// One skill that an import could not take.
struct ImportFailure {
    std::string name;
    std::string reason;
};

/// The outcome of an import.
struct ImportResult {
    std::vector<SkillInfo> success;
    std::vector<ImportFailure> failures;
};

/// One installed market skill with its enablement (written as the digit 1 or 0).
struct InstalledSkillInfo {
    std::string id;
    std::string name;
    std::string version;
    std::string source;
    Seconds updated_time = 0;
    std::uint8_t is_enabled = 1;
};

/// One evolution skill of the dashboard.
struct EvolutionSkillInfo {
    std::string id;
    std::string name;
    std::string description;
    bool is_enabled = true;
    std::optional<std::string> version;
    std::optional<std::string> author;
    Seconds created_time = 0;
    Seconds updated_time = 0;
    std::optional<std::string> proxy_id;
    std::optional<std::string> session_id;
    std::optional<std::string> proxy_name;
    std::optional<std::string> session_name;
};

/// The evolution dashboard: counts over all evolution skills and one page of them.
struct EvolutionDashboard {
    std::uint64_t today_count = 0;
    std::uint64_t week_count = 0;
    std::uint64_t month_count = 0;
    std::uint64_t total = 0;
    std::vector<EvolutionSkillInfo> data;
};

// ---- JSON forms: every key, in field order, null for an absent value ----

nlohmann::ordered_json to_json(const SkillsConfig& record);
nlohmann::ordered_json to_json(const CustomSkillMeta& record);
nlohmann::ordered_json to_json(const CustomSkillsConfig& record);
nlohmann::ordered_json to_json(const EvolutionSkillMeta& record);
nlohmann::ordered_json to_json(const EvolutionSkillsConfig& record);
nlohmann::ordered_json to_json(const CloudMarketSkillMeta& record);
nlohmann::ordered_json to_json(const CloudMarketSkillsConfig& record);
nlohmann::ordered_json to_json(const SkillInfo& record);
nlohmann::ordered_json to_json(const SkillsPage& record);
nlohmann::ordered_json to_json(const ImportFailure& record);
nlohmann::ordered_json to_json(const ImportResult& record);
nlohmann::ordered_json to_json(const InstalledSkillInfo& record);
nlohmann::ordered_json to_json(const std::vector<InstalledSkillInfo>& records);
nlohmann::ordered_json to_json(const EvolutionSkillInfo& record);
nlohmann::ordered_json to_json(const EvolutionDashboard& record);

/// The indented text of a metadata file: two spaces per level, no line break at the end.
/// Fails with the printer's description (a text that is not UTF-8).
common::result<std::string> file_text(const nlohmann::ordered_json& value);
/// The compact text of a command result.
common::result<std::string> compact_text(const nlohmann::ordered_json& value);

}  // namespace tarnwick::skills
