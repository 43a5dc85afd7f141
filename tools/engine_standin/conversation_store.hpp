#pragma once
// The stand-in's conversations, their messages and parts, in memory. Every change is also
// published on the event streams, in the shape the front end's dispatch reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_hub.hpp"

namespace standin {

/// Milliseconds since the Unix epoch.
std::int64_t now_ms();

class ConversationStore {
  public:
    explicit ConversationStore(EventHub& hub);

    /// A fresh identifier: `prefix` followed by letters and digits, ascending in creation order.
    std::string new_id(std::string_view prefix);

    /// Creates a conversation; publishes "session.created" and "session.updated". A scheduled
    /// task's run names its task in `task_id`.
    nlohmann::json create(const std::string& directory, const std::optional<std::string>& avatar_id,
                          const std::optional<std::string>& parent_id = std::nullopt,
                          const std::optional<std::string>& task_id = std::nullopt);
    /// The conversation record, or none.
    std::optional<nlohmann::json> find(const std::string& id) const;
    /// Records whose title holds `search` (any case) and, when given, with that persona; latest first.
    std::vector<nlohmann::json> list(std::string_view search,
                                     const std::optional<std::string>& avatar_id) const;
    /// Sets the title; publishes "session.updated". None for an unknown id.
    std::optional<nlohmann::json> rename(const std::string& id, const std::string& title);
    /// Removes the conversation; publishes "session.deleted". None for an unknown id.
    std::optional<nlohmann::json> remove(const std::string& id);

    /// The conversation's messages as {info, parts}, in order.
    nlohmann::json messages(const std::string& id) const;
    /// Whether the conversation has a message yet.
    bool has_messages(const std::string& id) const;
    /// Adds or updates a message (the new keys laid over the old); publishes "message.updated".
    void put_message(const nlohmann::json& info);
    /// Adds or replaces a part of a stored message; publishes "message.part.updated".
    void put_part(const nlohmann::json& part);
    /// Publishes "session.status" and, for "idle", "session.idle".
    void set_status(const std::string& session_id, const std::string& type);
    /// Loads the conversations of a JSON file, before any client connects: an array of
    /// {`title`, `directory`, `avatarId`, `messages` [{`role`, `text`}]}, each message stored with one text
    /// part and an answer completed. Nothing is published. An error text, empty on success.
    std::string seed(const std::string& path);

  private:
    struct Message {
        nlohmann::json info;
        std::vector<nlohmann::json> parts;
        std::unordered_map<std::string, std::size_t> part_index;
    };
    struct Session {
        nlohmann::json info;
        std::vector<Message> messages;
    };

    Message* find_message(const std::string& session_id, const std::string& message_id);

    EventHub& m_hub;
    std::map<std::string, Session> m_sessions;
    std::uint64_t m_counter = 0;
    std::int64_t m_id_base = 0;
};

}  // namespace standin
