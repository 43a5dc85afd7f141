/*
 * Registers the skill and plugin commands. A handler reads its arguments straight away and returns
 * the first error, or else a closure that makes one call into the skills or plugins code and
 * converts the outcome. Calls that yield just a status go through nothing_or, and listings through
 * listing_or and value_of. The closures ask for the user's home when they run, not when the
 * arguments are read, so a handler that fails on an argument has not touched the skills code.
 */
#include "commands/skills_commands.hpp"

#include <ctime>

#include "plugins/plugins_startup.hpp"
#include "plugins/shipped_plugins.hpp"
#include "skills/evolution_dashboard.hpp"
#include "skills/skill_actions.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skills_startup.hpp"

namespace tarnwick::commands {

namespace {

using base::CommandArgs;
using base::SerialWork;
using Answer = common::result<framework::OrderedJson>;

// The answer's value. The records keep their key order up to here.
Answer value_of(const nlohmann::ordered_json& record) {
    return record;
}

// A status has no value to show, so success becomes JSON null and the caller learns the outcome
// from the presence of an error.
Answer nothing_or(const common::status& outcome) {
    if (!outcome) return common::fail(outcome.error());
    return nullptr;
}

template <class T>
Answer listing_or(const common::result<T>& outcome) {
    if (!outcome) return common::fail(outcome.error());
    return value_of(skills::to_json(*outcome));
}

}  // namespace

void register_skills_commands(base::CommandTable& table) {
    table.add_serial("init_skills", [](CommandArgs& args) -> common::result<SerialWork> {
        // The closure refers to the application handle itself, not to this local name or to args,
        // so it may run after the handler has returned. The handle has to outlive the queued work.
        base::AppHandle& app = args.app();
        return SerialWork([&app] { return nothing_or(skills::init_skills(app)); });
    });

    table.add_serial("init_plugins", [](CommandArgs& args) -> common::result<SerialWork> {
        base::AppHandle& app = args.app();
        return SerialWork([&app] { return nothing_or(plugins::init_plugins(app)); });
    });

    table.add_serial("get_skills_list", [](CommandArgs& args) -> common::result<SerialWork> {
        skills::SkillsQuery query;
        auto search = args.optional_text("search");
        if (!search) return common::fail(search.error());
        auto is_enabled = args.optional_flag("isEnabled");
        if (!is_enabled) return common::fail(is_enabled.error());
        auto is_builtin = args.optional_flag("isBuiltin");
        if (!is_builtin) return common::fail(is_builtin.error());
        auto page_no = args.optional_count("pageNo");
        if (!page_no) return common::fail(page_no.error());
        auto page_size = args.optional_count("pageSize");
        if (!page_size) return common::fail(page_size.error());
        // The values are assigned by position, so their order must follow the members of
        // SkillsQuery. The two flags share one type and so do the two counts: swapping either pair
        // would still compile and would filter or page wrongly.
        query = {*search, *is_enabled, *is_builtin, *page_no, *page_size};
        return SerialWork(
            [query] { return listing_or(skills::get_skills_list(skills::user_home(), query)); });
    });

    table.add_serial("get_skill_content", [](CommandArgs& args) -> common::result<SerialWork> {
        auto skill_id = args.text("skillId");
        if (!skill_id) return common::fail(skill_id.error());
        // The return type is stated because the error and the JSON value are different types.
        return SerialWork([skill_id = *skill_id]() -> Answer {
            auto text = skills::get_skill_content(skills::user_home(), skill_id);
            if (!text) return common::fail(text.error());
            // The text belongs to this closure alone, so it is moved into the JSON value instead
            // of copying a whole skill file.
            return nlohmann::json(std::move(*text));
        });
    });

    table.add_serial("set_skill_enabled", [](CommandArgs& args) -> common::result<SerialWork> {
        auto skill_id = args.text("skillId");
        if (!skill_id) return common::fail(skill_id.error());
        auto enabled = args.flag("enabled");
        if (!enabled) return common::fail(enabled.error());
        return SerialWork([skill_id = *skill_id, enabled = *enabled] {
            // One command switches a skill both on and off: the flag goes through unchanged.
            return nothing_or(skills::set_skill_enabled(skills::user_home(), skill_id, enabled));
        });
    });

    table.add_serial("delete_custom_skill", [](CommandArgs& args) -> common::result<SerialWork> {
        auto skill_id = args.text("skillId");
        if (!skill_id) return common::fail(skill_id.error());
        return SerialWork([skill_id = *skill_id] {
            return nothing_or(skills::delete_custom_skill(skills::user_home(), skill_id));
        });
    });

    // This command takes a name where delete_custom_skill takes an id. Custom skills have a
    // separate command for deletion by name, so the two kinds reach different functions even when
    // the argument looks the same.
    table.add_serial("delete_builtin_skill", [](CommandArgs& args) -> common::result<SerialWork> {
        auto name = args.text("name");
        if (!name) return common::fail(name.error());
        return SerialWork(
            [name = *name] { return nothing_or(skills::delete_builtin_skill(skills::user_home(), name)); });
    });

    table.add_serial("delete_custom_skill_by_name", [](CommandArgs& args) -> common::result<SerialWork> {
        auto name = args.text("name");
        if (!name) return common::fail(name.error());
        return SerialWork([name = *name] {
            return nothing_or(skills::delete_custom_skill_by_name(skills::user_home(), name));
        });
    });

    table.add_serial("get_evolution_dashboard", [](CommandArgs& args) -> common::result<SerialWork> {
        auto page_no = args.optional_count("pageNo");
        if (!page_no) return common::fail(page_no.error());
        auto page_size = args.optional_count("pageSize");
        if (!page_size) return common::fail(page_size.error());
        return SerialWork([page_no = *page_no, page_size = *page_size] {
            // The clock is read when the work runs, not when the call comes in. A call accepted at
            // second 100 that waits until second 107 passes 107, so time spent in the queue does
            // not make the dashboard's present moment stale.
            return listing_or(skills::get_evolution_dashboard(
                skills::user_home(), page_no, page_size, static_cast<skills::Seconds>(std::time(nullptr))));
        });
    });
}

}  // namespace tarnwick::commands
