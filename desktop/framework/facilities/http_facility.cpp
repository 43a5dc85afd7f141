#include "framework/facilities/http_facility.hpp"

#include "common/http_fields.hpp"
#include "common/text.hpp"

#include "framework/application.hpp"
#include "framework/body_path.hpp"
#include "framework/facilities/http_engine.hpp"
#include "framework/facilities/scope_matchers.hpp"

namespace framework {

namespace {

common::result<std::vector<std::pair<std::string, std::string>>> header_list(const CallArgs& args) {
    std::vector<std::pair<std::string, std::string>> headers;
    auto list = args.optional_value("headers");
    if (!list) return common::fail(list.error());
    if (*list == nullptr) return headers;
    const auto malformed = [&] {
        return common::fail(args.invalid_args("headers", "expected a list of [name, value]"));
    };
    if (!(*list)->is_array()) return malformed();
    for (const auto& pair : **list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return malformed();
        // The page's headers hold one byte per character, as a browser sends them.
        auto name = common::latin1_bytes(pair[0].get_ref<const std::string&>());
        auto value = common::latin1_bytes(pair[1].get_ref<const std::string&>());
        if (!name || !value)
            return common::fail(args.invalid_args("headers", "a header holds a character past U+00FF"));
        const std::string_view kept = common::trim_http_whitespace(*value);
        // Refused as a browser's Headers refuse them: such a line could end the head early.
        if (!common::is_http_token(*name))
            return common::fail(args.invalid_args("headers", "a header name is not an HTTP token"));
        if (!common::is_http_field_value(kept))
            return common::fail(args.invalid_args(
                "headers",
                "the value of header `" + *name + "` holds a control character (CR, LF, NUL or another)"));
        // Dropped as a browser's fetch drops them: the shell frames and routes the request itself.
        if (common::is_forbidden_request_header(*name, kept)) continue;
        headers.emplace_back(std::move(*name), std::string(kept));
    }
    return headers;
}

// The page's method as a browser's fetch takes it: a token, never CONNECT, TRACE or TRACK, the
// standard ones in upper case whatever case the page wrote.
common::result<std::string> page_method(const CallArgs& args) {
    auto method = args.optional_text("method");
    if (!method) return common::fail(method.error());
    if (!*method) return std::string("GET");
    if (!common::is_http_token(**method))
        return common::fail(args.invalid_args("method", "the method is not an HTTP token"));
    if (common::is_forbidden_method(**method))
        return common::fail(args.invalid_args("method", "the method `" + **method + "` is forbidden"));
    return common::normalized_method(**method);
}

common::result<HttpFetchRequest> fetch_request(const FacilityCall& call) {
    const CallArgs args = call.args();
    auto url_text = args.location("url");
    if (!url_text) return common::fail(url_text.error());
    auto url = normalize_http_url(*url_text);
    if (!url) return common::fail("invalid URL: " + url.error());
    auto method = page_method(args);
    if (!method) return common::fail(method.error());
    auto headers = header_list(args);
    if (!headers) return common::fail(headers.error());
    auto body = args.optional_bytes("body");
    if (!body) return common::fail(body.error());
    auto notes_reads = args.optional_flag("readNotes");
    if (!notes_reads) return common::fail(notes_reads.error());

    HttpFetchRequest request;
    request.window_label = call.window_label;
    request.method = std::move(*method);
    request.url = std::move(*url);
    request.headers = std::move(*headers);
    request.body = body->value_or(std::vector<std::uint8_t>{});
    request.notes_reads = notes_reads->value_or(false);
    return request;
}

void with_rid(FacilityCall& call, const std::function<void(std::uint64_t)>& action) {
    const auto rid = call.args().count("rid");
    if (!rid) return call.responder->reject(rid.error());
    action(*rid);
}

Facility http_facility_on(std::shared_ptr<HttpEngine> engine) {
    Facility facility;
    facility.name = "http";
    facility.scope_matcher = http_scope_matches;
    facility.scope_argument = http_scope_argument;
    facility.page_gone = [engine](const std::string& label) { engine->cancel_window(label); };

    // Answers {rid, body}: `body` names the answer's body on the reserved path, read after the head.
    // A request body comes in the call itself (bytes past the message size follow the call).
    facility.commands["fetch"] = [engine](FacilityCall& call) {
        auto request = fetch_request(call);
        if (!request) return call.responder->reject(request.error());
        // Redirect hops pass the same check as the first URL, under the calling window.
        const PermissionTable* table = &call.app.context().permissions;
        HopCheck hop_check = [table, label = call.window_label](const NormalizedUrl& hop) {
            return table->check(label, "plugin:http|fetch", Body{nlohmann::json{{"url", hop.text}}},
                                http_scope_matches, http_scope_argument);
        };
        const auto created = engine->create(std::move(*request), std::move(hop_check));
        call.responder->resolve(
            {{"rid", created.rid}, {"body", body_url("http", created.rid, created.token)}});
    };
    facility.commands["fetch_send"] = [engine](FacilityCall& call) {
        with_rid(call, [&](std::uint64_t rid) { engine->send(rid, call.responder); });
    };
    // With `read`, for a body the page streams: how much of it the page has read so far, which
    // lets the shell hand it more (answers null). Without, the next bytes of a body read here.
    facility.commands["fetch_read_body"] = [engine](FacilityCall& call) {
        with_rid(call, [&](std::uint64_t rid) {
            const auto read = call.args().optional_count("read");
            if (!read) return call.responder->reject(read.error());
            if (*read) return engine->note_read(rid, **read, call.responder);
            engine->read_body(rid, call.responder);
        });
    };
    // Before the head and during the body alike: the request and its connection are dropped.
    facility.commands["fetch_cancel"] = [engine](FacilityCall& call) {
        with_rid(call, [&](std::uint64_t rid) { engine->cancel(rid, call.responder); });
    };
    facility.commands["fetch_cancel_body"] = facility.commands["fetch_cancel"];

    facility.bodies.open_response = [engine](const BodyRequest& request, int fd,
                                             std::shared_ptr<BodyOutcome> outcome) {
        return engine->open_response(request.window_label, request.id, request.token, fd, std::move(outcome));
    };
    return facility;
}

}  // namespace

Facility make_http_facility(boost::asio::any_io_executor executor) {
    return http_facility_on(std::make_shared<HttpEngine>(HttpEngine::Limits{}, std::move(executor)));
}

Facility make_http_facility() {
    return http_facility_on(std::make_shared<HttpEngine>());
}

}  // namespace framework
