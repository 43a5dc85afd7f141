#pragma once
// Plays the assistant's side of a conversation: after each user message, a scripted answer
// chosen by how the prompt begins, streamed as events, with waits for permission and question
// replies, security decisions and an abort that ends it early.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace boost::asio {
class io_context;
}

namespace standin {

class ConversationStore;
class EventHub;

/// The prompt whose answer lists the conversation's folder.
inline constexpr std::string_view listing_prompt = "列出工作区文件";

/// Whether the send of `prompt` is answered only once its answer has ended, as an engine answers
/// every send: the listing prompt (held or not). The other scenarios answer the send at once.
bool answers_send_at_end(std::string_view prompt);

class ScenarioPlayer {
  public:
    ScenarioPlayer(boost::asio::io_context& io, ConversationStore& store, EventHub& hub);
    ~ScenarioPlayer();

    /// Starts the answer to `prompt` in a conversation (ending one still running there); `ended`
    /// is called once when it ends: completed, aborted or forgotten.
    void start(const std::string& session_id, const std::string& user_message_id, const std::string& prompt,
               std::function<void()> ended = {});
    /// Ends the running answer as aborted; false when none runs.
    bool abort(const std::string& session_id);
    /// Ends the running answer without a word (its conversation is gone).
    void forget(const std::string& session_id);
    /// Lets every running answer go on past its next hold ("[reasoning held]", "[held] "); the runs released.
    std::size_t release_held();

    /// Answers a waiting permission request; false for an unknown request.
    bool reply_permission(const std::string& request_id, const std::string& reply);
    /// Answers a waiting question; false for an unknown request.
    bool reply_question(const std::string& request_id, const nlohmann::json& answers);
    /// Rejects a waiting question; false for an unknown request.
    bool reject_question(const std::string& request_id);
    /// What became of a security decision.
    enum class Confirm { done, unknown, failed };
    /// Passes the user's decision ("ALLOW" or "DENY") on a waiting security check; `failed` once
    /// for a check that was told to fail its first confirm, `unknown` for an unknown check.
    Confirm confirm_security(const std::string& request_id, const std::string& action);

    /// Creates a scheduled task as the agent's tool would: the conversation it came from and the
    /// task's name; answers the task record.
    using TaskMaker = std::function<nlohmann::json(const std::string& session_id, const std::string& name)>;
    /// Sets what the "[schedule]" scenario calls; without one it creates nothing.
    void set_task_maker(TaskMaker maker);

    /// The companion's base URL while the computer-operation record is enabled, else nothing.
    using CompanionLookup = std::function<std::optional<std::string>()>;
    /// Sets where the "[computer X Y]" scenario finds the companion; without one none is set.
    void set_companion_lookup(CompanionLookup lookup);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace standin
