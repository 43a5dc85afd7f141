#include "framework/facilities/http_facility.hpp"

#include "framework/application.hpp"
#include "framework/facilities/call_args.hpp"
#include "framework/facilities/http_engine.hpp"
#include "framework/facilities/scope_matchers.hpp"

namespace framework {

namespace {

common::result<std::vector<std::pair<std::string, std::string>>> header_list(const Body& body) {
    std::vector<std::pair<std::string, std::string>> headers;
    const nlohmann::json* list = body_member(body, "headers");
    if (list == nullptr || list->is_null()) return headers;
    if (!list->is_array()) return common::fail("invalid args `headers`: expected a list of [name, value]");
    for (const auto& pair : *list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return common::fail("invalid args `headers`: expected a list of [name, value]");
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
}

void with_rid(FacilityCall& call, const std::function<void(std::uint64_t)>& action) {
    const auto rid = rid_argument(call.body);
    if (!rid) return call.responder->reject("invalid args `rid`: expected a request id");
    action(*rid);
}

}  // namespace

Facility make_http_facility() {
    auto engine = std::make_shared<HttpEngine>();
    Facility facility;
    facility.name = "http";
    facility.scope_matcher = http_scope_matches;
    facility.scope_argument = http_scope_argument;
    facility.page_gone = [engine](const std::string& label) { engine->cancel_window(label); };

    facility.commands["fetch"] = [engine](FacilityCall& call) {
        const auto url_text = text_argument(call.body, "url");
        if (!url_text) return call.responder->reject("invalid args `url`: expected a text");
        auto url = normalize_http_url(*url_text);
        if (!url) return call.responder->reject("invalid URL: " + url.error());
        auto headers = header_list(call.body);
        if (!headers) return call.responder->reject(headers.error());
        HttpFetchRequest request;
        request.window_label = call.window_label;
        request.method = text_argument(call.body, "method").value_or("GET");
        request.url = std::move(*url);
        request.headers = std::move(*headers);
        request.body = bytes_argument(call.body, "body").value_or(std::vector<std::uint8_t>{});
        // Redirect hops pass the same check as the first URL, under the calling window.
        const PermissionTable* table = &call.app.context().permissions;
        HopCheck hop_check = [table, label = call.window_label](const NormalizedUrl& hop) {
            return table->check(label, "plugin:http|fetch", Body{nlohmann::json{{"url", hop.text}}},
                                http_scope_matches, http_scope_argument);
        };
        const auto rid = engine->create(std::move(request), std::move(hop_check));
        call.responder->resolve({{"rid", rid}});
    };
    facility.commands["fetch_send"] = [engine](FacilityCall& call) {
        with_rid(call, [&](std::uint64_t rid) { engine->send(rid, call.responder); });
    };
    facility.commands["fetch_read_body"] = [engine](FacilityCall& call) {
        with_rid(call, [&](std::uint64_t rid) { engine->read_body(rid, call.responder); });
    };
    // Before the head and during the body alike: the request and its connection are dropped.
    facility.commands["fetch_cancel"] = [engine](FacilityCall& call) {
        with_rid(call, [&](std::uint64_t rid) { engine->cancel(rid, call.responder); });
    };
    facility.commands["fetch_cancel_body"] = facility.commands["fetch_cancel"];
    return facility;
}

}  // namespace framework
