#pragma once
/// Calls whose bytes follow the message as the raw body of a request to the app's scheme, on the
/// reserved path "/__tarnwick_ipc__/call/<id>/<token>": bytes cross as bytes, never as text in the
/// message. Each call waits for its body under a random token, for the window that made it; the
/// body may come in pieces, one request after another, and what came of it waits with the call.
/// Used on one thread (the one that takes messages and scheme requests).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/body_feed.hpp"
#include "framework/ipc_wire.hpp"

namespace framework {

class CallBodies {
  public:
    /// What came so far of a call's body.
    struct Progress {
        /// Where the pieces go; null before the first.
        std::shared_ptr<BodyFeed> feed;
        /// The bytes, for a command that takes them whole; null for one that writes them out itself.
        std::shared_ptr<std::vector<std::uint8_t>> collected;
        /// A piece is being read: no other request of the call is taken meanwhile.
        bool reading = false;
    };

    /// The facility name of the reserved path that takes call bodies.
    static constexpr std::string_view path_name = "call";

    /// At most `max_waiting` calls of one window wait; beyond that the oldest gives way (its page
    /// never sent its body).
    explicit CallBodies(std::size_t max_waiting = 16) : m_max_waiting(max_waiting) {}

    /// Holds `call` (whose bytes follow) for window `window_label`; answers the address to post its
    /// bytes to.
    std::string hold(std::string window_label, wire::Call call);

    /// How many bytes the call that waits under `id` and `token` for window `window_label` takes;
    /// nothing when no such call waits.
    std::optional<std::uint64_t> expected(const std::string& window_label, std::uint64_t id,
                                          std::string_view token) const;

    /// The call that waits under `id` and `token` for window `window_label`, with `bytes` in its
    /// body; nothing for any other request or for a count of bytes other than the message's, and
    /// each call is handed out once.
    std::optional<wire::Call> complete(const std::string& window_label, std::uint64_t id,
                                       std::string_view token, std::vector<std::uint8_t> bytes);

    /// The call that waits under `id` and `token` for window `window_label`, still waiting; null
    /// when none does.
    const wire::Call* waiting_call(const std::string& window_label, std::uint64_t id,
                                   std::string_view token) const;

    /// What came of the body of the call that waits under `id` and `token` for window
    /// `window_label`; null when none does.
    Progress* progress(const std::string& window_label, std::uint64_t id, std::string_view token);

    /// The call that waits under `id` and `token` for window `window_label`, handed out without
    /// its bytes, for a command that takes them as they arrive; each call is handed out once.
    std::optional<wire::Call> take(const std::string& window_label, std::uint64_t id, std::string_view token);

    /// Drops the calls of a window whose page went away.
    void drop_window(const std::string& window_label);

    std::size_t waiting() const { return m_calls.size(); }

  private:
    struct Waiting;
    const Waiting* find(const std::string& window_label, std::uint64_t id, std::string_view token) const;
    struct Waiting {
        std::string window_label;
        std::string token;
        wire::Call call;
        Progress progress;
    };
    std::size_t m_max_waiting;
    std::uint64_t m_next_id = 1;
    std::map<std::uint64_t, Waiting> m_calls;  // by id, so the oldest comes first
};

}  // namespace framework
