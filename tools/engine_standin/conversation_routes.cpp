/*
 * Maps the HTTP calls of the conversation API onto the ConversationStore, which holds the data,
 * and the ScenarioPlayer, which plays the answers. Handlers check identifiers and bodies before
 * they change anything. A posted message is stored with its parts first, and only then does its
 * prompt go to the player. Store and player are captured by reference and must outlive the table.
 */
#include "conversation_routes.hpp"

#include "conversation_store.hpp"
#include "scenario_player.hpp"

namespace standin {

namespace {

using nlohmann::json;

// Counted in UTF-8 characters, not bytes, by first_chars.
constexpr std::size_t title_length = 20;

// A missing member, a member that is not a string and a body that is no object all give an empty
// text; use optional_text where that difference matters.
std::string text_member(const json& body, const char* key) {
    if (!body.is_object()) return {};
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps an absent member apart from an empty text, so an empty title is accepted as a title while
// a missing one is refused.
std::optional<std::string> optional_text(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The first `count` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls before a lead byte. For
        // "你好a" and count 1, byte 0 raises `seen` to 1, bytes 1 and 2 are skipped, and byte 3
        // finds `seen` equal to 1, giving the first 3 bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
    }
    return text;
}

Reply no_session(const std::string& id) {
    return not_found("Session not found: " + id);
}

Reply no_request(const char* kind, const std::string& id) {
    return not_found(std::string(kind) + " request not found: " + id);
}

struct SlashCommand {
    const char* name;
    const char* description;
    const char* category;
};

// Both /slash/list and the text of /help are built from this table, so an entry added here appears
// in both.
constexpr SlashCommand slash_commands[] = {
    {"new", "新建一个会话", "session"},
    {"help", "列出可用的命令", "general"},
    {"compact", "压缩当前会话的上下文", "session"},
};

}  // namespace

void add_conversation_routes(RouteTable& table, ConversationStore& store, ScenarioPlayer& player) {
    table.add("GET", "/session", [&store](const Call& call) {
        std::optional<std::string> avatar;
        // Presence decides, not content: without the parameter there is no filter, while an empty
        // avatarId still filters.
        if (call.query.contains("avatarId")) avatar = call.query_value("avatarId");
        json list = json::array();
        for (auto& info : store.list(call.query_value("search"), avatar)) list.push_back(std::move(info));
        return Reply{200, std::move(list), {}};
    });

    table.add("POST", "/session", [&store](const Call& call) {
        return Reply{
            200, store.create(call.query_value("directory"), optional_text(call.body, "avatarId")), {}};
    });

    table.add("POST", "/session/batch-delete", [&store, &player](const Call& call) {
        // The empty iterator stands in for a body that is no object and is never compared, because
        // the check below tests is_object first.
        const auto ids = call.body.is_object() ? call.body.find("sessionIds") : json::const_iterator();
        if (!call.body.is_object() || ids == call.body.end() || !ids->is_array()) {
            return bad_request("sessionIds must be a list");
        }
        // All or nothing: every id is checked before the first is removed.
        for (const auto& id : *ids) {
            if (!id.is_string()) return bad_request("sessionIds must be texts");
            if (!store.find(id.get<std::string>())) return no_session(id.get<std::string>());
        }
        for (const auto& id : *ids) {
            // The player lets go of the conversation while the store still holds it. An identifier
            // listed twice passes the check above, and its second remove finds nothing and does no
            // harm.
            player.forget(id.get<std::string>());
            store.remove(id.get<std::string>());
        }
        return Reply{};
    });

    table.add("PATCH", "/session/{}", [&store](const Call& call) {
        const std::string& id = call.params[0];
        // Besides choosing not found over bad request for an unknown id, this check is what allows
        // the result of rename to be dereferenced below.
        if (!store.find(id)) return no_session(id);
        const auto title = optional_text(call.body, "title");
        if (!title) return bad_request("title must be a text");
        return Reply{200, *store.rename(id, *title), {}};
    });

    table.add("DELETE", "/session/{}", [&store, &player](const Call& call) {
        const std::string& id = call.params[0];
        if (!store.find(id)) return no_session(id);
        // Same order as in the batch: the player forgets first, then the store removes.
        player.forget(id);
        store.remove(id);
        return Reply{};
    });

    table.add("GET", "/session/{}/message", [&store](const Call& call) {
        const std::string& id = call.params[0];
        // The store gives an empty list for an unknown id, so only this check tells it from a
        // conversation without messages.
        if (!store.find(id)) return no_session(id);
        return Reply{200, store.messages(id), {}};
    });

    table.add("POST", "/session/{}/message", [&store, &player](const Call& call) {
        const std::string& id = call.params[0];
        if (!store.find(id)) return no_session(id);
        const auto parts = call.body.is_object() ? call.body.find("parts") : json::const_iterator();
        if (!call.body.is_object() || parts == call.body.end() || !parts->is_array()) {
            return bad_request("parts must be a list");
        }
        // Every part is checked before the message is stored, so a refused body leaves no message
        // with half its parts.
        for (const auto& sent : *parts) {
            if (!sent.is_object()) return bad_request("every part must be an object");
        }
        // Must be read before put_message, after which the conversation has a message in every
        // case.
        const bool first = !store.has_messages(id);
        json info = {{"id", store.new_id("msg_")},
                     {"sessionID", id},
                     {"role", "user"},
                     {"time", {{"created", now_ms()}}}};
        // The message goes in before its parts, because put_part drops a part whose message it
        // cannot find.
        store.put_message(info);
        json stored = json::array();
        std::string prompt;
        bool prompt_seen = false;
        for (const auto& sent : *parts) {
            json part = sent;
            // Identifiers sent by the client are overwritten, which ties the part to this
            // conversation and message.
            part["id"] = store.new_id("prt_");
            part["sessionID"] = id;
            part["messageID"] = info["id"];
            // Only the first text part becomes the prompt, even when its text is empty; later text
            // parts are stored but not played.
            if (!prompt_seen && text_member(part, "type") == "text") {
                prompt = text_member(part, "text");
                prompt_seen = true;
            }
            store.put_part(part);
            stored.push_back(std::move(part));
        }
        // Only the first message names the conversation, and a message without text leaves the
        // title alone.
        if (first && !prompt.empty()) store.rename(id, first_chars(prompt, title_length));
        const std::string message_id = info["id"].get<std::string>();
        Reply reply{200, {{"info", info}, {"parts", stored}}, {}};
        // The prompt chooses when the HTTP reply goes out. Here the player receives the `write`
        // callback and decides the moment; otherwise the scenario is set as the step after the
        // reply. Both lambdas copy id, message_id and prompt because they run after this handler
        // has returned.
        if (answers_send_at_end(prompt)) {
            reply.written_when = [&player, id, message_id, prompt](std::function<void()> write) {
                player.start(id, message_id, prompt, std::move(write));
            };
        } else {
            reply.after = [&player, id, message_id, prompt] { player.start(id, message_id, prompt); };
        }
        return reply;
    });

    table.add("POST", "/session/{}/abort", [&store, &player](const Call& call) {
        const std::string& id = call.params[0];
        if (!store.find(id)) return no_session(id);
        player.abort(id);
        return Reply{};
    });

    // A test control route: held scenarios go on.
    table.add("POST", "/__standin/release", [&player](const Call&) {
        return Reply{200, {{"released", player.release_held()}}, {}};
    });

    table.add("POST", "/permission/{}/reply", [&player](const Call& call) {
        const auto reply = optional_text(call.body, "reply");
        // Checked before the player is asked, so a wrong word is a bad request even for an unknown
        // request id.
        if (!reply || (*reply != "once" && *reply != "always" && *reply != "reject")) {
            return bad_request("reply must be one of once, always, reject");
        }
        if (!player.reply_permission(call.params[0], *reply)) return no_request("Permission", call.params[0]);
        return Reply{};
    });

    table.add("POST", "/question/{}/reply", [&player](const Call& call) {
        // Missing answers count as an empty list and go through; only a present value of another
        // type is refused.
        const json answers =
            call.body.is_object() ? call.body.value("answers", json::array()) : json::array();
        if (!answers.is_array()) return bad_request("answers must be a list");
        if (!player.reply_question(call.params[0], answers)) return no_request("Question", call.params[0]);
        return Reply{};
    });

    table.add("POST", "/question/{}/reject", [&player](const Call& call) {
        if (!player.reject_question(call.params[0])) return no_request("Question", call.params[0]);
        return Reply{};
    });

    table.add("POST", "/security/{}/confirm", [&player](const Call& call) {
        const auto action = optional_text(call.body, "action");
        if (!action || (*action != "ALLOW" && *action != "DENY"))
            return bad_request("action must be ALLOW or DENY");
        // Three outcomes: an unknown id is not found, `failed` is answered with status 500, and
        // `done` falls out of the switch to the success reply.
        switch (player.confirm_security(call.params[0], *action)) {
            case ScenarioPlayer::Confirm::unknown:
                return no_request("Security", call.params[0]);
            case ScenarioPlayer::Confirm::failed:
                return Reply{500, {{"message", "安全确认暂时失败"}}, {}};
            case ScenarioPlayer::Confirm::done:
                break;
        }
        return Reply{200, {{"success", true}}, {}};
    });

    table.add("GET", "/slash/list", [](const Call&) {
        json commands = json::array();
        for (const auto& command : slash_commands) {
            commands.push_back({{"name", command.name},
                                {"description", command.description},
                                {"category", command.category}});
        }
        return Reply{200, {{"commands", commands}}, {}};
    });

    table.add("POST", "/slash/execute", [&store](const Call& call) {
        const std::string input = text_member(call.body, "input");
        // The word ends at the first space. For "/new x" the space is at 4, so 3 characters from
        // index 1 give "new". Without a space the count is huge and substr stops at the end of the
        // text; "/" alone gives an empty word.
        const std::string word =
            input.starts_with('/') ? input.substr(1, input.find(' ') - 1) : std::string();
        if (word == "new") {
            // The directory comes from the body here, while POST /session takes it from the query.
            const json created = store.create(text_member(call.body, "directory"), std::nullopt);
            return Reply{
                200,
                {{"success", true}, {"message", "已新建会话，会话 ID: " + created["id"].get<std::string>()}},
                {}};
        }
        if (word == "help") {
            std::string text = "可用的命令：";
            for (const auto& command : slash_commands) text += std::string(" /") + command.name;
            return Reply{200, {{"success", true}, {"message", text}}, {}};
        }
        // An unknown command is still status 200; callers must look at `success`.
        return Reply{200, {{"success", false}, {"error", "未知命令: " + input}}, {}};
    });
}

}  // namespace standin
