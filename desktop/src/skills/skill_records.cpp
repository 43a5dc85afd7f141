/*
 * Builds an ordered JSON tree for each skill record and prints such trees as text. Object keys
 * appear in the order of the assignments, because ordered_json keeps insertion order, so moving a
 * line here changes the written text. Records that contain other records pass their vectors
 * through `list`, which calls the overload for the element type. Building a tree and printing it
 * are separate steps: bad text is only noticed in `dump`, which both text functions share.
 */
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

namespace {

using nlohmann::ordered_json;

// An absent value keeps its key and becomes null. A present but empty string stays "", so the two
// remain distinct in the output.
ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

template <class T>
ordered_json list(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty vector print as [] and not as null.
    ordered_json out = ordered_json::array();
    for (const T& item : items) out.push_back(to_json(item));
    return out;
}

// The JSON library reports unprintable text by throwing. Its own exceptions become a failed result
// here; others, such as std::bad_alloc, pass through to the caller.
common::result<std::string> dump(const ordered_json& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& e) {
        return common::fail(e.what());
    }
}

}  // namespace

ordered_json to_json(const SkillsConfig& r) {
    ordered_json out = ordered_json::object();
    // Set before the loop so that the key exists even with nothing disabled: the result is then
    // {"disabled_skills":[]}.
    out["disabled_skills"] = ordered_json::array();
    for (const std::string& id : r.disabled_skills) out["disabled_skills"].push_back(id);
    return out;
}

ordered_json to_json(const CustomSkillMeta& r) {
    ordered_json out = ordered_json::object();
    out["name"] = r.name;
    out["import_source"] = r.import_source;
    out["version"] = optional_text(r.version);
    out["author"] = optional_text(r.author);
    out["imported_time"] = r.imported_time;
    return out;
}

ordered_json to_json(const CustomSkillsConfig& r) {
    ordered_json out = ordered_json::object();
    out["skills"] = list(r.skills);
    return out;
}

ordered_json to_json(const EvolutionSkillMeta& r) {
    ordered_json out = ordered_json::object();
    out["name"] = r.name;
    out["created_time"] = r.created_time;
    out["updated_time"] = r.updated_time;
    out["proxy_id"] = optional_text(r.proxy_id);
    out["session_id"] = optional_text(r.session_id);
    out["proxy_name"] = optional_text(r.proxy_name);
    out["session_name"] = optional_text(r.session_name);
    return out;
}

ordered_json to_json(const EvolutionSkillsConfig& r) {
    ordered_json out = ordered_json::object();
    out["skills"] = list(r.skills);
    return out;
}

ordered_json to_json(const CloudMarketSkillMeta& r) {
    ordered_json out = ordered_json::object();
    out["id"] = r.id;
    out["name"] = r.name;
    out["version"] = r.version;
    out["source"] = r.source;
    out["author"] = r.author;
    out["updated_time"] = r.updated_time;
    return out;
}

ordered_json to_json(const CloudMarketSkillsConfig& r) {
    ordered_json out = ordered_json::object();
    out["skills"] = list(r.skills);
    return out;
}

ordered_json to_json(const SkillInfo& r) {
    ordered_json out = ordered_json::object();
    out["id"] = r.id;
    out["name"] = r.name;
    out["description"] = r.description;
    out["is_enabled"] = r.is_enabled;
    out["is_builtin"] = r.is_builtin;
    out["content"] = optional_text(r.content);
    out["source"] = optional_text(r.source);
    // This optional holds a number, so `optional_text` does not fit. Only an absent time gives
    // null; a present 0 is written as 0.
    out["updated_time"] = r.updated_time ? ordered_json(*r.updated_time) : ordered_json(nullptr);
    out["version"] = optional_text(r.version);
    out["author"] = optional_text(r.author);
    out["import_source"] = optional_text(r.import_source);
    return out;
}

ordered_json to_json(const SkillsPage& r) {
    ordered_json out = ordered_json::object();
    // Written as the record gives it, independent of the length of `data`: a page of 10 skills out
    // of 35 carries 35.
    out["total"] = r.total;
    out["data"] = list(r.data);
    return out;
}

ordered_json to_json(const ImportFailure& r) {
    ordered_json out = ordered_json::object();
    out["name"] = r.name;
    out["reason"] = r.reason;
    return out;
}

// Both keys are present whatever the outcome, with [] for a side that has no items.
ordered_json to_json(const ImportResult& r) {
    ordered_json out = ordered_json::object();
    out["success"] = list(r.success);
    out["failures"] = list(r.failures);
    return out;
}

ordered_json to_json(const InstalledSkillInfo& r) {
    ordered_json out = ordered_json::object();
    out["id"] = r.id;
    out["name"] = r.name;
    out["version"] = r.version;
    out["source"] = r.source;
    out["updated_time"] = r.updated_time;
    // Written as a number, unlike the true or false of the other skill records: 1 prints as 1.
    out["is_enabled"] = static_cast<unsigned>(r.is_enabled);
    return out;
}

// The top level is a bare array with no object around it; no records give [].
ordered_json to_json(const std::vector<InstalledSkillInfo>& records) {
    return list(records);
}

ordered_json to_json(const EvolutionSkillInfo& r) {
    ordered_json out = ordered_json::object();
    out["id"] = r.id;
    out["name"] = r.name;
    out["description"] = r.description;
    out["is_enabled"] = r.is_enabled;
    out["version"] = optional_text(r.version);
    out["author"] = optional_text(r.author);
    out["created_time"] = r.created_time;
    out["updated_time"] = r.updated_time;
    out["proxy_id"] = optional_text(r.proxy_id);
    out["session_id"] = optional_text(r.session_id);
    out["proxy_name"] = optional_text(r.proxy_name);
    out["session_name"] = optional_text(r.session_name);
    return out;
}

ordered_json to_json(const EvolutionDashboard& r) {
    ordered_json out = ordered_json::object();
    out["today_count"] = r.today_count;
    out["week_count"] = r.week_count;
    out["month_count"] = r.month_count;
    out["total"] = r.total;
    out["data"] = list(r.data);
    return out;
}

// A configuration with the single disabled id "a" takes five lines: the braces, the key with its
// opening bracket, the id and the closing bracket.
common::result<std::string> file_text(const ordered_json& value) {
    return dump(value, 2);
}

// An indent of -1 is the library's setting for one line without spaces, such as
// {"total":0,"data":[]} for an empty page.
common::result<std::string> compact_text(const ordered_json& value) {
    return dump(value, -1);
}

}  // namespace tarnwick::skills
