/*
 * Registers one handler that confirms a reload without reloading anything, and two that read and
 * set a single in-memory switch they share.
 */
#include "skill_routes.hpp"

#include <memory>

namespace standin {

void add_skill_routes(RouteTable& table) {
    // The page's own cross-origin request: its origin may read the answer. Tests count the
    // calls in the request log.
    table.add("POST", "/skill/refresh", [](const Call& call) {
        Reply reply{200, true, {}};
        const auto origin = call.headers.find("origin");
        if (origin != call.headers.end()) {
            reply.headers.emplace_back("Access-Control-Allow-Origin", origin->second);
            // The answer differs by origin, so a cache must not reuse it for another one.
            reply.headers.emplace_back("Vary", "Origin");
        }
        return reply;
    });

    // Both handlers hold a copy of the pointer, so the flag outlives this function; each
    // registration starts again at true.
    const auto summary_enabled = std::make_shared<bool>(true);
    table.add("GET", "/config/evolution", [summary_enabled](const Call&) {
        return Reply{200, {{"skillSummaryEnabled", *summary_enabled}}, {}};
    });
    table.add("PATCH", "/config/evolution", [summary_enabled](const Call& call) {
        // find runs on objects alone; the checks below short-circuit, so a missing key is refused
        // before value is dereferenced.
        const auto value = call.body.is_object() ? call.body.find("skillSummaryEnabled") : call.body.end();
        if (!call.body.is_object() || value == call.body.end() || !value->is_boolean()) {
            return bad_request("skillSummaryEnabled must be a bool");
        }
        *summary_enabled = value->get<bool>();
        return Reply{200, {{"skillSummaryEnabled", *summary_enabled}}, {}};
    });
}

}  // namespace standin
