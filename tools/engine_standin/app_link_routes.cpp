/*
 * Answers the application-link calls from one in-memory Links object, which the route handlers
 * share through a shared_ptr. add_app_link_routes fills in the known applications and then
 * registers the handlers group by group. A handler checks its input first, changes the state next
 * and builds its answer last with Links::record, so the answer shows the state after the change.
 * Applications with a connection move between unconfigured, connected and disabled through connect
 * and the switch routes. E-mail is different: its status is worked out from a list of accounts.
 */
#include "app_link_routes.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversation_store.hpp"
#include "json_text.hpp"

namespace standin {

namespace {

using nlohmann::json;

constexpr const char* base = "/application-links/apps";
// 7,200,000 ms, added to now_ms() to give a connection's absolute expiry time.
constexpr std::int64_t two_hours_ms = 2LL * 60 * 60 * 1000;

// One application's connection; tokens and codes are checked and never kept.
struct Link {
    // These defaults are also the state after a disconnect, because the DELETE handlers assign a
    // fresh Link{}.
    std::string status = "unconfigured";
    json connection;  // null while none exists
};

// The handlers hold this through shared_ptr copies, so it outlives the function that registers
// them and a change by one route is seen by the others.
struct Links {
    std::string own_url;
    std::map<std::string, Link> apps;
    std::vector<json> email_accounts;
    // Counts the status calls since the last start or disconnect; the WPS answer depends on it.
    int wps_polls = 0;
    // Numbers the e-mail accounts. It only grows, so the id of a deleted account is not handed out
    // again.
    std::uint64_t counter = 0;

    // Builds the public record of one application. For "email" the Link in apps is not read: the
    // status and the count come from email_accounts, so they cannot drift from the list. For other
    // ids the "connection" key is left out while there is no connection. The lookup with apps[id]
    // inserts a default Link for an id not yet in the map, which is why this method is not const.
    json record(const std::string& id) {
        json app = {{"appId", id}};
        if (id == "email") {
            app["status"] = email_accounts.empty() ? "unconfigured" : "connected";
            app["accountCount"] = email_accounts.size();
            return app;
        }
        const Link& link = apps[id];
        app["status"] = link.status;
        if (!link.connection.is_null()) app["connection"] = link.connection;
        return app;
    }
};

// The order here is the order of the list answer; the map in Links would sort the ids by name.
const std::vector<std::string> known_apps = {"tencent-meeting", "ctrip-wendao", "email",
                                             "baidu-netdisk",   "wps",          "chrome-browser"};

// Pairs of provider id and display name. The same table feeds the options offered to the client
// and the check of a new account, so an entry added here is both listed and accepted.
const std::vector<std::pair<std::string, std::string>> providers = {
    {"qq", "QQ邮箱"},     {"netease", "网易邮箱"}, {"outlook", "Outlook"},
    {"sina", "新浪邮箱"}, {"sohu", "搜狐邮箱"},    {"dravost", "Dravost内部邮箱"}};

// Searching backwards from position 0 can match only at the start, so the rest of a long text is
// not scanned.
bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Replaces the whole connection record and sets both flags on the new one. Connecting again
// therefore also switches a disabled application back on, and details of the earlier connection do
// not survive.
void connect(Link& link, json connection) {
    connection["configured"] = true;
    connection["enabled"] = true;
    link.connection = std::move(connection);
    link.status = "connected";
}

// Call this after the change to the state, since the record is a snapshot taken here.
Reply with_app(Links& state, const std::string& id) {
    return Reply{200, {{"app", state.record(id)}}, {}};
}

// PATCH {enabled} and DELETE of an application with a connection record.
void add_switch_routes(RouteTable& table, const std::shared_ptr<Links>& state, const std::string& id) {
    const std::string path = std::string(base) + "/" + id + "/connection";
    // The id is captured by value because the reference passed to this function may be gone when
    // the handler runs. The state pointer is copied for the same reason.
    table.add("PATCH", path, [state, id](const Call& call) {
        Link& link = state->apps[id];
        // This comes before the body check, so an application without a connection gets this
        // answer whatever the body holds.
        if (link.connection.is_null()) return bad_request(id + " is not connected");
        if (!call.body.is_object() || !call.body.contains("enabled") || !call.body["enabled"].is_boolean()) {
            return bad_request("enabled must be a bool");
        }
        const bool enabled = call.body["enabled"].get<bool>();
        link.connection["enabled"] = enabled;
        // Switching off keeps the connection record and changes only its flag and the status, so a
        // later PATCH with true brings it back without a new token or code.
        link.status = enabled ? "connected" : "disabled";
        return with_app(*state, id);
    });
    table.add("DELETE", path, [state, id](const Call&) {
        // Succeeds also when nothing was connected; the result is the same default Link.
        state->apps[id] = Link{};
        // Without this reset a status call after the disconnect would find the count already past
        // two and connect at once.
        if (id == "wps") state->wps_polls = 0;
        return Reply{};
    });
}

// Tencent Meeting and Ctrip: a token that begins with "bad" is refused; a Ctrip token that
// begins with "limit" is throttled with a prompt for installing by hand.
void add_token_routes(RouteTable& table, const std::shared_ptr<Links>& state, const std::string& id) {
    // The token is judged by its beginning alone. The tests run in order: empty, then "bad", then
    // "limit", and anything else connects. A refused token leaves an existing connection as it
    // was.
    table.add("PUT", std::string(base) + "/" + id + "/connection", [state, id](const Call& call) {
        const std::string token = text_of(call.body, "token");
        if (token.empty()) return bad_request("token is required");
        if (starts_with(token, "bad")) return bad_request("Token 校验失败");
        // Applies to Ctrip only: "limit-1" gets the 429 there, but connects tencent-meeting like
        // an ordinary token.
        if (id == "ctrip-wendao" && starts_with(token, "limit")) {
            return Reply{429,
                         {{"message", "技能下载被限流"},
                          {"prompt", "请帮我安装携程问道技能:\n1. 下载技能包\n2. 解压到技能目录"}},
                         {}};
        }
        // The record starts empty, so after connect it holds just the configured and enabled
        // flags.
        connect(state->apps[id], json::object());
        return with_app(*state, id);
    });
    add_switch_routes(table, state, id);
}

void add_baidu_routes(RouteTable& table, const std::shared_ptr<Links>& state) {
    const std::string path = std::string(base) + "/baidu-netdisk";
    // Starting changes no state. It hands out the page address and the current record; the
    // connection is made by the PUT below, which takes the code.
    table.add("POST", path + "/authorization/start", [state](const Call&) {
        return Reply{200,
                     {{"authUrl", state->own_url + "/application-links/standin/authorize?app=baidu-netdisk"},
                      {"app", state->record("baidu-netdisk")}},
                     {}};
    });
    table.add("PUT", path + "/connection", [state](const Call& call) {
        const std::string code = text_of(call.body, "authCode");
        if (code.empty()) return bad_request("authCode is required");
        if (starts_with(code, "bad")) return bad_request("授权码无效或已过期");
        // The expiry is computed anew at each successful PUT, so sending a code again extends it
        // by two hours from that moment.
        connect(state->apps["baidu-netdisk"], {{"accountName", "网盘用户"},
                                               {"authorizationStatus", "valid"},
                                               {"expiresAt", now_ms() + two_hours_ms}});
        return with_app(*state, "baidu-netdisk");
    });
    add_switch_routes(table, state, "baidu-netdisk");
}

// WPS: the status answers "pending" twice after a start, then connects.
void add_wps_routes(RouteTable& table, const std::shared_ptr<Links>& state) {
    const std::string path = std::string(base) + "/wps";
    table.add("POST", path + "/authorization/start", [state](const Call&) {
        // A new start begins the two pending answers again, even if an earlier attempt was half
        // way through. An existing connection is not cleared and still shows in the record.
        state->wps_polls = 0;
        return Reply{200,
                     {{"state", "pending"},
                      {"authUrl", state->own_url + "/application-links/standin/authorize?app=wps"},
                      {"message", "请在浏览器中完成 WPS 登录"},
                      {"app", state->record("wps")}},
                     {}};
    });
    table.add("GET", path + "/authorization/status", [state](const Call&) {
        // The count rises before the test: calls one and two see 1 and 2 and stay pending, call
        // three sees 3 and goes on to connect.
        if (++state->wps_polls <= 2) {
            return Reply{200,
                         {{"state", "pending"}, {"message", "等待浏览器授权"}, {"app", state->record("wps")}},
                         {}};
        }
        Link& link = state->apps["wps"];
        // Connects only when there is no record yet. Further status calls thus neither move the
        // expiry time nor switch on an application that was disabled in the meantime.
        if (link.connection.is_null()) {
            connect(link, {{"accountName", "WPS 用户"},
                           {"authorizationStatus", "valid"},
                           {"expiresAt", now_ms() + two_hours_ms}});
        }
        return Reply{200, {{"state", "connected"}, {"app", state->record("wps")}}, {}};
    });
    add_switch_routes(table, state, "wps");
}

// Joins the fixed provider table and the current accounts in one answer. The options are rebuilt
// per call and are there even while no account exists.
json account_list(const Links& state) {
    json options = json::array();
    for (const auto& [id, name] : providers) options.push_back({{"providerId", id}, {"name", name}});
    return {{"providerOptions", options}, {"accounts", state.email_accounts}};
}

void add_email_routes(RouteTable& table, const std::shared_ptr<Links>& state) {
    const std::string path = std::string(base) + "/email";
    table.add("GET", path + "/accounts", [state](const Call&) {
        return Reply{200, account_list(*state), {}};
    });

    // A new account is never marked default here: the client makes the first one the default.
    table.add("POST", path + "/accounts", [state](const Call& call) {
        const std::string provider = text_of(call.body, "providerId");
        const std::string email = text_of(call.body, "email");
        const std::string code = text_of(call.body, "authCode");
        // Stays empty when no provider has the given id, and the test after the loop uses that as
        // the sign of an unknown one.
        std::string name;
        for (const auto& [id, label] : providers) {
            if (id == provider) name = label;
        }
        if (name.empty()) return bad_request("unknown providerId");
        if (email.empty() || code.empty()) return bad_request("email and authCode are required");
        if (starts_with(code, "bad")) return bad_request("邮箱授权码校验失败");
        // The counter is raised before use, so the first account is "mail_1". Addresses are not
        // compared: adding the same one twice gives two accounts with different ids.
        state->email_accounts.push_back({{"accountId", "mail_" + std::to_string(++state->counter)},
                                         {"providerId", provider},
                                         {"providerName", name},
                                         {"email", email},
                                         {"updatedAt", now_ms()},
                                         {"isDefault", false}});
        // Taken after the insertion so that accountCount includes the new account. The record
        // carries only the count, so the list is added to this answer separately.
        json app = state->record("email");
        app["accounts"] = state->email_accounts;
        return Reply{200, {{"app", app}}, {}};
    });

    table.add("PUT", path + "/default", [state](const Call& call) {
        const std::string id = text_of(call.body, "accountId");
        bool found = false;
        // The loop does not stop at the match: the accounts after it must be visited too, so that
        // a former default loses its mark in the same pass.
        for (auto& account : state->email_accounts) {
            account["isDefault"] = account["accountId"] == id;
            found = found || account["accountId"] == id;
        }
        if (!found) return not_found("Email account not found: " + id);
        return Reply{};
    });

    table.add("DELETE", path + "/accounts/{}", [state](const Call& call) {
        // The size before the erase is kept because an unchanged size afterwards is how an unknown
        // id is noticed.
        const auto before = state->email_accounts.size();
        std::erase_if(state->email_accounts,
                      [&call](const json& account) { return account["accountId"] == call.params[0]; });
        if (state->email_accounts.size() == before)
            return not_found("Email account not found: " + call.params[0]);
        return Reply{};
    });
}

// The browser needs no token or code: the PUT connects whatever the body holds. It has its own
// DELETE and no PATCH, so add_switch_routes is not used for it.
void add_browser_routes(RouteTable& table, const std::shared_ptr<Links>& state) {
    const std::string path = std::string(base) + "/chrome-browser";
    table.add("PUT", path + "/connection", [state](const Call&) {
        connect(state->apps["chrome-browser"], {{"accountName", "Chrome 131.0"}});
        return Reply{200, {{"status", "connected"}}, {}};
    });
    table.add("GET", path + "/status", [state](const Call&) {
        const Link& link = state->apps["chrome-browser"];
        // Every status other than "connected" is reported as "disconnected"; the application's own
        // status is still in the record beside it.
        if (link.status != "connected") {
            return Reply{200, {{"status", "disconnected"}, {"app", state->record("chrome-browser")}}, {}};
        }
        return Reply{200,
                     {{"status", "connected"},
                      {"browserVersion", "Chrome 131.0"},
                      {"pages", 3},
                      {"app", state->record("chrome-browser")}},
                     {}};
    });
    table.add("DELETE", path + "/connection", [state](const Call&) {
        state->apps["chrome-browser"] = Link{};
        return Reply{};
    });
}

}  // namespace

void add_app_link_routes(RouteTable& table, const std::string& own_url) {
    auto state = std::make_shared<Links>();
    state->own_url = own_url;
    // Each known application starts as unconfigured, before the first request can ask for it.
    for (const auto& id : known_apps) state->apps[id] = Link{};

    table.add("GET", base, [state](const Call&) {
        json apps = json::array();
        for (const auto& id : known_apps) apps.push_back(state->record(id));
        // This entry is added to the answer only. It has no Link in the state and no routes of its
        // own.
        apps.push_back({{"appId", "future-app"}, {"status", "coming_soon"}});
        return Reply{200, {{"apps", apps}}, {}};
    });
    // The page an authorization link leads to; a browser that opens it sees where it came from.
    table.add("GET", "/application-links/standin/authorize", [](const Call& call) {
        return Reply{200, {{"message", "stand-in authorization page"}, {"app", call.query_value("app")}}, {}};
    });
    add_token_routes(table, state, "tencent-meeting");
    add_token_routes(table, state, "ctrip-wendao");
    add_baidu_routes(table, state);
    add_wps_routes(table, state);
    add_email_routes(table, state);
    add_browser_routes(table, state);
}

}  // namespace standin
