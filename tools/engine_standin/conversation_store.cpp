/*
 * Holds conversations in memory, each with its messages and their parts, and publishes an event to
 * the hub after each change made through its methods. Data is built top down: a conversation
 * first, then put_message, then put_part, and a write whose parent is gone is dropped silently.
 * Lookups return copies, so changing a result does not change the store. seed fills the same map
 * from a file without publishing events.
 */
#include "conversation_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "json_text.hpp"

namespace standin {

namespace {

using nlohmann::json;

using common::ascii_lower;

}  // namespace

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The time is taken once, so all identifiers of one store share a base and differ by the counter.
ConversationStore::ConversationStore(EventHub& hub) : m_hub(hub), m_id_base(now_ms()) {}

std::string ConversationStore::new_id(std::string_view prefix) {
    char digits[40];
    // Zero-padded, fixed-width hex makes text order equal creation order: counter 10 gives
    // "00000a", which sorts after "000009". That holds while the counter fits six digits. The
    // counter is shared by all prefixes.
    std::snprintf(digits, sizeof digits, "%011llx%06llx", static_cast<unsigned long long>(m_id_base),
                  static_cast<unsigned long long>(++m_counter));
    return std::string(prefix) + digits;
}

json ConversationStore::create(const std::string& directory, const std::optional<std::string>& avatar_id,
                               const std::optional<std::string>& parent_id,
                               const std::optional<std::string>& task_id) {
    const std::int64_t now = now_ms();
    json info = json::object();
    info["id"] = new_id("ses_");
    info["title"] = "新会话";
    info["directory"] = directory;
    info["time"] = {{"created", now}, {"updated", now}};
    // Members that are not given are left out, not stored as null.
    if (avatar_id) info["avatarId"] = *avatar_id;
    if (parent_id) info["parentID"] = *parent_id;
    if (task_id) info["taskId"] = *task_id;
    // Stored before the events go out, so the conversation can already be found when they are
    // published.
    m_sessions[info["id"].get<std::string>()] = Session{info, {}};
    m_hub.publish("session.created", {{"info", info}});
    m_hub.publish("session.updated", {{"info", info}});
    return info;
}

std::optional<json> ConversationStore::find(const std::string& id) const {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return std::nullopt;
    return it->second.info;
}

std::vector<json> ConversationStore::list(std::string_view search,
                                          const std::optional<std::string>& avatar_id) const {
    const std::string needle = ascii_lower(search);
    std::vector<json> found;
    for (const auto& [id, session] : m_sessions) {
        // An empty search matches every title. Case is folded for ASCII letters only.
        if (!needle.empty() && ascii_lower(text_of(session.info, "title")).find(needle) == std::string::npos)
            continue;
        if (avatar_id && text_of(session.info, "avatarId") != *avatar_id) continue;
        found.push_back(session.info);
    }
    // Latest update first; identifiers ascend with creation, so the later one wins a tie.
    std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
        // With updates at 5, 9 and 9 the two nines come first, the higher identifier leading.
        const auto ua = a["time"]["updated"].get<std::int64_t>();
        const auto ub = b["time"]["updated"].get<std::int64_t>();
        if (ua != ub) return ua > ub;
        return a["id"].get<std::string>() > b["id"].get<std::string>();
    });
    return found;
}

std::optional<json> ConversationStore::rename(const std::string& id, const std::string& title) {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return std::nullopt;
    it->second.info["title"] = title;
    // Renaming counts as an update and so moves the conversation up in the list.
    it->second.info["time"]["updated"] = now_ms();
    m_hub.publish("session.updated", {{"info", it->second.info}});
    return it->second.info;
}

std::optional<json> ConversationStore::remove(const std::string& id) {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return std::nullopt;
    // Taken out before erase destroys the session, since the event and the result still need it.
    json info = std::move(it->second.info);
    m_sessions.erase(it);
    m_hub.publish("session.deleted", {{"info", info}});
    return info;
}

json ConversationStore::messages(const std::string& id) const {
    json list = json::array();
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return list;
    for (const auto& message : it->second.messages) {
        list.push_back({{"info", message.info}, {"parts", message.parts}});
    }
    return list;
}

bool ConversationStore::has_messages(const std::string& id) const {
    const auto it = m_sessions.find(id);
    return it != m_sessions.end() && !it->second.messages.empty();
}

// Points into the stored session, so use it before a message is added or the session is erased.
// Null when either identifier is unknown.
ConversationStore::Message* ConversationStore::find_message(const std::string& session_id,
                                                            const std::string& message_id) {
    const auto it = m_sessions.find(session_id);
    if (it == m_sessions.end()) return nullptr;
    for (auto& message : it->second.messages) {
        if (text_of(message.info, "id") == message_id) return &message;
    }
    return nullptr;
}

void ConversationStore::put_message(const json& info) {
    const std::string session_id = text_of(info, "sessionID");
    const auto session = m_sessions.find(session_id);
    // A conversation deleted while its answer ran takes no further writes.
    if (session == m_sessions.end()) return;
    Message* message = find_message(session_id, text_of(info, "id"));
    if (!message) {
        session->second.messages.push_back(Message{info, {}, {}});
        // Only a new message moves the conversation's update time; changing an existing one does
        // not.
        session->second.info["time"]["updated"] = now_ms();
        message = &session->second.messages.back();
    } else {
        // Merges top-level members: a later info without `role` keeps the old one, but a new
        // `time` replaces the whole `time` object. The event carries the merged result.
        message->info.update(info);
    }
    m_hub.publish("message.updated", {{"info", message->info}});
}

void ConversationStore::put_part(const json& part) {
    Message* message = find_message(text_of(part, "sessionID"), text_of(part, "messageID"));
    // Parts of a deleted conversation or an unknown message end here without an event.
    if (!message) return;
    const std::string id = text_of(part, "id");
    const auto found = message->part_index.find(id);
    if (found == message->part_index.end()) {
        // The size before the push is the new part's position: the third part is indexed as 2.
        // Parts are never taken out singly, so stored positions stay right.
        message->part_index.emplace(id, message->parts.size());
        message->parts.push_back(part);
    } else {
        // Replaced whole, not merged, and in its old position, so callers must pass the complete
        // part each time.
        message->parts[found->second] = part;
    }
    json properties = json::object();
    properties["part"] = part;
    m_hub.publish("message.part.updated", properties);
}

void ConversationStore::set_status(const std::string& session_id, const std::string& type) {
    // The status is only published, not stored. "idle" sends two events, the general one first.
    if (!m_sessions.contains(session_id)) return;
    m_hub.publish("session.status", {{"sessionID", session_id}, {"status", {{"type", type}}}});
    if (type == "idle") m_hub.publish("session.idle", {{"sessionID", session_id}});
}

// Returns an empty text on success and the reason otherwise. Conversations are added one at a
// time, so those ahead of a malformed record stay in the store.
std::string ConversationStore::seed(const std::string& path) {
    const auto text = common::read_file(path);
    if (!text) return "cannot read " + path + ": " + text.error();
    const json records = json::parse(*text, nullptr, false);
    if (!records.is_array()) return path + " must hold a JSON array of conversations";
    for (const auto& given : records) {
        if (!given.is_object() || !given.contains("messages") || !given["messages"].is_array())
            return path + ": every conversation must be an object with a `messages` array";
        const std::int64_t now = now_ms();
        json info = json::object();
        info["id"] = new_id("ses_");
        info["title"] = given.value("title", std::string("新会话"));
        info["directory"] = given.value("directory", std::string("/"));
        info["time"] = {{"created", now}, {"updated", now}};
        if (const std::string avatar = text_of(given, "avatarId"); !avatar.empty()) info["avatarId"] = avatar;
        const std::string session_id = info["id"].get<std::string>();
        Session session{info, {}};
        std::string last_user;
        for (const auto& entry : given["messages"]) {
            if (!entry.is_object()) return path + ": every message must be an object";
            // Every role other than "user" is taken as "assistant".
            const std::string role = text_of(entry, "role") == "user" ? "user" : "assistant";
            json message = {{"id", new_id("msg_")}, {"sessionID", session_id}, {"role", role}};
            message["time"] =
                role == "user" ? json{{"created", now}} : json{{"created", now}, {"completed", now}};
            // An assistant message points to the latest user message before it. For user A,
            // assistant B, assistant C, both B and C get A as parent; an assistant message at the
            // very start gets none.
            if (role == "user")
                last_user = message["id"].get<std::string>();
            else if (!last_user.empty())
                message["parentID"] = last_user;
            json part = {{"id", new_id("prt_")},
                         {"sessionID", session_id},
                         {"messageID", message["id"]},
                         {"type", "text"},
                         {"text", text_of(entry, "text")}};
            // Moves `message` away, so its id had to be copied into `last_user` and the part
            // beforehand.
            Message stored{std::move(message), {}, {}};
            // Each seeded message has exactly one part, at position 0. The index entry lets
            // put_part replace it later instead of adding a second one.
            stored.part_index.emplace(part["id"].get<std::string>(), 0);
            stored.parts.push_back(std::move(part));
            session.messages.push_back(std::move(stored));
        }
        m_sessions.emplace(session_id, std::move(session));
    }
    return {};
}

}  // namespace standin
