/*
 * Serves two groups of settings from one EngineSettings object, which GET reads and PATCH changes
 * in place. Each PATCH checks the body before its first write, so a refused request leaves the
 * settings as they were, and answers with the full updated group. The handlers hold the settings
 * by reference, so the object must outlive the route table.
 */
#include "config_routes.hpp"

namespace standin {

namespace {

using nlohmann::ordered_json;

// Uses the reply's separate ordered body, since a plain nlohmann::json would sort the keys and
// lose the insertion order.
Reply ordered(const ordered_json& body) {
    Reply reply;
    reply.ordered_body = body;
    return reply;
}

}  // namespace

// Not in key order on purpose: the page keeps the engine's order for entries of equal `order`,
// and a sorted answer would hide a page that sorts by key instead.
EngineSettings::EngineSettings()
    : sub_agents(ordered_json::object()), computer_operation(ordered_json{{"enabled", false}}) {
    // "research" and "coder" share order 2, so only their insertion order separates them;
    // "analyst" has no order at all.
    sub_agents["research"] = {{"enabled", true},
                              {"alias", "深度研究"},
                              {"labels", ordered_json::array({"调研", "报告"})},
                              {"description", "检索资料并写成报告。"},
                              {"order", 2}};
    sub_agents["browser"] = {{"enabled", false}, {"description", "打开网页并替你操作。"}, {"order", 1}};
    sub_agents["coder"] = {{"enabled", true}, {"description", "编写和修改代码。"}, {"order", 2}};
    sub_agents["analyst"] = {{"enabled", false}, {"description", "整理表格与数据。"}};
}

void add_config_routes(RouteTable& table, EngineSettings& settings) {
    table.add("GET", "/config/remote-agent",
              [&settings](const Call&) { return ordered(settings.sub_agents); });

    // Merges {key: {enabled}} into the known entries; unknown keys and other members are refused.
    table.add("PATCH", "/config/remote-agent", [&settings](const Call& call) {
        if (!call.body.is_object() || call.body.empty())
            return bad_request("body must map keys to {enabled}");
        // A first pass that only checks. With a valid "coder" and an unknown key in one body, the
        // answer is not found and "coder" stays unchanged.
        for (const auto& [key, change] : call.body.items()) {
            if (!settings.sub_agents.contains(key)) return not_found("Sub-agent not found: " + key);
            if (!change.is_object() || !change.contains("enabled") || !change["enabled"].is_boolean()) {
                return bad_request("enabled must be a bool");
            }
        }
        for (const auto& [key, change] : call.body.items()) {
            // Only `enabled` is written; alias, labels, description and order keep their values.
            settings.sub_agents[key]["enabled"] = change["enabled"].get<bool>();
        }
        return ordered(settings.sub_agents);
    });

    table.add("GET", "/config/computer-operation",
              [&settings](const Call&) { return ordered(settings.computer_operation); });

    table.add("PATCH", "/config/computer-operation", [&settings](const Call& call) {
        // The empty iterator merely fills the variable for a body that is no object; the check
        // below tests is_object first and so never compares it.
        const auto enabled =
            call.body.is_object() ? call.body.find("enabled") : nlohmann::json::const_iterator();
        if (!call.body.is_object() || enabled == call.body.end() || !enabled->is_boolean()) {
            return bad_request("enabled must be a bool");
        }
        const auto url = call.body.find("companion_url");
        if (url != call.body.end() && !url->is_string()) return bad_request("companion_url must be a text");
        settings.computer_operation["enabled"] = enabled->get<bool>();
        // Without companion_url in the body, an address set earlier stays in place.
        if (url != call.body.end()) settings.computer_operation["companion_url"] = url->get<std::string>();
        return ordered(settings.computer_operation);
    });
}

}  // namespace standin
