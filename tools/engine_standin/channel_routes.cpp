/*
 * Plays the bot side of three chat channels from one in-memory Channels object shared by the
 * handlers. A bot gets into the list by a manual configuration or at the end of a scan session,
 * and both ways go through put and then mark. A session is opened by a start call, whose key the
 * client must send with each wait; the second wait creates the bot and removes the session.
 * Bindings form a separate list that ties an avatar to a channel and account.
 */
#include "channel_routes.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversation_store.hpp"
#include "json_text.hpp"

namespace standin {

namespace {

using nlohmann::json;

// A QR session from its start call: the first wait answers "pending", the second connects.
struct Session {
    // Kept so that a key is good only for the channel that issued it.
    std::string channel;
    // Filled by the Weixin login only, and copied to the bot once the session connects.
    std::string base_url;
    int waits = 0;
};

struct Channels {
    // Bots per channel in creation order. Secrets are accepted and never kept, so no answer can carry one.
    std::map<std::string, std::vector<json>> bots{{"feishu", {}}, {"wecom", {}}, {"weixin", {}}};
    // Holds at most one entry per channel and account, a rule kept by the upsert route.
    std::vector<json> bindings;
    std::map<std::string, Session> sessions;
    std::uint64_t counter = 0;

    // The pointer leads into the channel's vector and is valid until that vector gains or loses a
    // bot.
    json* find(const std::string& channel, const std::string& id) {
        for (auto& bot : bots[channel]) {
            if (bot["botId"] == id) return &bot;
        }
        return nullptr;
    }

    // Makes session keys, bot ids and account ids. The counter is shared by all of them, so two
    // calls in the same millisecond still differ: at time 1000 with the counter at 4, the prefix
    // "inst_" gives "inst_1000_5".
    std::string next(const char* prefix) {
        return prefix + std::to_string(now_ms()) + "_" + std::to_string(++counter);
    }

    // Inserts or replaces the bot `id` of `channel`, keeping its place in the list.
    json& put(const std::string& channel, const std::string& id) {
        // An existing bot comes back with its fields intact, and callers overwrite just what they
        // set. A new one has only its botId, so the caller has to follow with mark to give it a
        // status.
        if (json* bot = find(channel, id)) return *bot;
        bots[channel].push_back({{"botId", id}});
        return bots[channel].back();
    }
};

json status_of(bool enabled) {
    return enabled ? json{{"status", "ready"}, {"message", "机器人运行中"}}
                   : json{{"status", "disabled"}, {"message", "机器人已停用"}};
}

// The last step of each path that creates or switches a bot. It keeps the flag, the status object
// and the time of change in step, so set them here and not one by one.
void mark(json& bot, bool enabled) {
    bot["enabled"] = enabled;
    bot["configured"] = true;
    bot["status"] = status_of(enabled);
    bot["updatedAt"] = now_ms();
}

Reply no_bot(const std::string& id) {
    return not_found("Bot not found: " + id);
}

const char* install_hint(const std::string& channel) {
    return channel == "feishu" ? "请使用飞书扫码" : "请使用企业微信扫码";
}

// Registers the same five routes for one channel. The handlers capture the channel name by value,
// as they run long after this call has returned.
void add_bot_routes(RouteTable& table, const std::shared_ptr<Channels>& state, const std::string& channel) {
    const std::string base = "/" + channel + "/bots";

    table.add("GET", base, [state, channel](const Call&) {
        return Reply{200, {{"bots", state->bots[channel]}}, {}};
    });

    table.add("GET", base + "/{}/status", [state, channel](const Call& call) {
        const json* bot = state->find(channel, call.params[0]);
        if (!bot) return no_bot(call.params[0]);
        return Reply{200, bot->value("status", json{{"status", "unconfigured"}}), {}};
    });

    // A manual configuration: Feishu names its app and secret, WeCom its bot and secret.
    table.add("POST", base + "/{}/config", [state, channel](const Call& call) {
        const std::string& id = call.params[0];
        // This and the checks below come before put, so a refused configuration neither creates a
        // bot nor alters one.
        if (id.rfind("bad", 0) == 0) return bad_request("invalid appid");
        if (!call.body.is_object()) return bad_request("invalid param: body must be an object");
        const char* secret_key = channel == "feishu" ? "appSecret" : "secret";
        if (text_of(call.body, secret_key).empty())
            return bad_request(std::string("invalid param: ") + secret_key);
        // Posting again for a known id updates that bot in its place in the list.
        json& bot = state->put(channel, id);
        // The id from the path stands in as appId when the body names none.
        if (channel == "feishu")
            bot["appId"] = text_of(call.body, "appId").empty() ? id : text_of(call.body, "appId");
        bot["source"] = text_of(call.body, "source").empty() ? "manual" : text_of(call.body, "source");
        const auto enabled = call.body.find("enabled");
        // Only an explicit false disables the bot. A missing key or a value that is no boolean,
        // such as "no", counts as enabled.
        mark(bot, enabled == call.body.end() || !enabled->is_boolean() || enabled->get<bool>());
        return Reply{};
    });

    table.add("PUT", base + "/{}/config", [state, channel](const Call& call) {
        json* bot = state->find(channel, call.params[0]);
        if (!bot) return no_bot(call.params[0]);
        // Stricter than the POST above: here enabled is the only thing to change, so it must be
        // present and a boolean.
        if (!call.body.is_object() || !call.body.contains("enabled") || !call.body["enabled"].is_boolean()) {
            return bad_request("invalid param: enabled must be a bool");
        }
        mark(*bot, call.body["enabled"].get<bool>());
        return Reply{};
    });

    table.add("DELETE", base + "/{}/config", [state, channel](const Call& call) {
        // The erase alone would pass silently over an unknown id, so the bot is looked up first.
        if (!state->find(channel, call.params[0])) return no_bot(call.params[0]);
        std::erase_if(state->bots[channel],
                      [&call](const json& bot) { return bot["botId"] == call.params[0]; });
        return Reply{};
    });
}

// The wait of a session: unknown keys are refused; the first wait is pending, the second connects.
Session* session_for(Channels& state, const Call& call, const std::string& channel) {
    const auto it = state.sessions.find(text_of(call.body, "sessionKey"));
    // A key issued for another channel gets the same answer as an unknown one, so a feishu key
    // cannot finish a wecom install.
    if (it == state.sessions.end() || it->second.channel != channel) return nullptr;
    return &it->second;
}

void add_install_routes(RouteTable& table, const std::shared_ptr<Channels>& state,
                        const std::string& channel) {
    const std::string base = "/" + channel + "/bots/{}/install";

    table.add("POST", base + "/start", [state, channel](const Call& call) {
        const std::string key = state->next("inst_");
        // The session is stored before the key is sent out, so the first wait finds it.
        state->sessions[key] = Session{channel, {}, 0};
        return Reply{
            200,
            {{"sessionKey", key},
             {"message", install_hint(channel)},
             {"qrContent", "tarnwick-standin://" + channel + "/install/" + key + "/" + call.params[0]}},
            {}};
    });

    table.add("POST", base + "/wait", [state, channel](const Call& call) {
        Session* session = session_for(*state, call, channel);
        if (!session) return not_found("Install session not found");
        // The first wait raises the count to 1 and stays pending; the second makes it 2 and goes
        // on to connect.
        if (++session->waits < 2) {
            return Reply{200, {{"connected", false}, {"status", "pending"}, {"message", "等待扫码确认"}}, {}};
        }
        // Ends the session, so a third wait with this key is answered as not found. The session
        // pointer is no longer valid after this line.
        state->sessions.erase(text_of(call.body, "sessionKey"));
        // The bot gets a newly made id. The one in the request path is used only in the QR text of
        // the start call.
        const std::string id = state->next(channel == "feishu" ? "cli_" : "wb_");
        json& bot = state->put(channel, id);
        if (channel == "feishu") bot["appId"] = id;
        bot["source"] = "installer";
        mark(bot, true);
        json answer = {{"connected", true}, {"status", "connected"}, {"message", "接入成功"}, {"botId", id}};
        if (channel == "feishu") answer["appId"] = id;
        return Reply{200, std::move(answer), {}};
    });
}

void add_login_routes(RouteTable& table, const std::shared_ptr<Channels>& state) {
    table.add("POST", "/weixin/bots/{}/login/start", [state](const Call& call) {
        const std::string key = state->next("login_");
        // The base URL arrives with the start call but belongs to the bot, which does not exist
        // until the second wait, so the session carries it over.
        state->sessions[key] = Session{"weixin", text_of(call.body, "baseUrl"), 0};
        return Reply{200,
                     {{"sessionKey", key},
                      {"message", "请使用微信扫码登录"},
                      {"qrcodeUrl", "tarnwick-standin://weixin/login/" + key + "/" + call.params[0]}},
                     {}};
    });

    table.add("POST", "/weixin/bots/{}/login/wait", [state](const Call& call) {
        Session* session = session_for(*state, call, "weixin");
        if (!session) return not_found("Login session not found");
        if (++session->waits < 2) return Reply{200, {{"connected", false}, {"message", "等待扫码确认"}}, {}};
        // Copied before the erase below, which destroys the session that the pointer leads to.
        const std::string base_url = session->base_url;
        state->sessions.erase(text_of(call.body, "sessionKey"));
        // The two calls raise the counter twice, so the bot id and the account id end in different
        // numbers even within one millisecond.
        const std::string id = state->next("wx_");
        const std::string account = state->next("wxid_");
        json& bot = state->put("weixin", id);
        bot["accountId"] = account;
        bot["baseUrl"] = base_url;
        mark(bot, true);
        return Reply{
            200, {{"connected", true}, {"accountId", account}, {"botId", id}, {"message", "登录成功"}}, {}};
    });
}

// Reads the nested match without checks, which works because entries are built by the upsert route
// alone, and that route writes both keys.
bool same_account(const json& binding, const std::string& channel, const std::string& account) {
    return binding["match"]["channel"] == channel && binding["match"]["accountId"] == account;
}

void add_binding_routes(RouteTable& table, const std::shared_ptr<Channels>& state) {
    table.add("GET", "/avatar/bindings/list", [state](const Call&) {
        return Reply{200, {{"bindings", state->bindings}}, {}};
    });

    // Replaces the binding of the same channel and account, or appends it.
    table.add("POST", "/avatar/bindings/upsert", [state](const Call& call) {
        // value() throws on anything but an object, hence the test first. Without a usable body,
        // match is null.
        const json match = call.body.is_object() ? call.body.value("match", json()) : json();
        const std::string avatar = text_of(call.body, "avatarId");
        const std::string channel = text_of(match, "channel");
        const std::string account = text_of(match, "accountId");
        // The keys of the bots map serve as the list of valid channels. Whether the avatar or the
        // account exists is not looked up.
        if (avatar.empty() || account.empty() || !state->bots.contains(channel)) {
            return bad_request("avatarId, match.channel and match.accountId are required");
        }
        json binding = {{"avatarId", avatar}, {"match", {{"channel", channel}, {"accountId", account}}}};
        for (auto& existing : state->bindings) {
            if (same_account(existing, channel, account)) {
                // Overwriting in place and returning here keeps the entry's position and prevents
                // a second one for the same account.
                existing = binding;
                return Reply{};
            }
        }
        state->bindings.push_back(std::move(binding));
        return Reply{};
    });

    table.add("POST", "/avatar/bindings/remove", [state](const Call& call) {
        const std::string channel = text_of(call.body, "channel");
        const std::string account = text_of(call.body, "accountId");
        // Removing a binding that does not exist also succeeds, so the call can be repeated.
        std::erase_if(state->bindings,
                      [&](const json& binding) { return same_account(binding, channel, account); });
        return Reply{};
    });
}

}  // namespace

void add_channel_routes(RouteTable& table) {
    auto state = std::make_shared<Channels>();
    // The three channels share the bot routes. Feishu and WeCom add a bot through an install
    // session, while Weixin has the login pair instead, because its bots also need an account and
    // a base URL.
    for (const char* channel : {"feishu", "wecom", "weixin"}) add_bot_routes(table, state, channel);
    for (const char* channel : {"feishu", "wecom"}) add_install_routes(table, state, channel);
    add_login_routes(table, state);
    add_binding_routes(table, state);
}

}  // namespace standin
