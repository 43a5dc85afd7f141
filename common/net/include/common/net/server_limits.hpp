#pragma once
/// The limits every loopback server of the project keeps: how long a request head may take, how
/// long a request body may pause and take in all, how long a kept-alive connection may sit idle,
/// how many connections are open at once, and how long accepting pauses after a failure. One
/// value per server, fixed when it starts.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace common::net {

struct ServerLimits {
    /// From the connection (or the first byte of a later request) to the end of its head.
    std::chrono::milliseconds head_timeout{30'000};
    /// Between the end of an answer and the first byte of the next request on the connection.
    std::chrono::milliseconds idle_timeout{60'000};
    /// Between two reads of a request body that bring bytes: a body must keep arriving.
    std::chrono::milliseconds body_idle_timeout{30'000};
    /// From the end of a request head to the end of its body.
    std::chrono::milliseconds body_timeout{300'000};
    /// Connections open at once. One more takes the place of the connection that has waited
    /// longest for its peer (for a request head, or for more of a body), or is closed as soon as
    /// it is accepted when none waits.
    std::size_t max_connections = 1024;
    /// The pause after a failed accept is drawn from this range.
    std::chrono::milliseconds accept_pause_min{50};
    std::chrono::milliseconds accept_pause_max{100};
};

/// Reads overrides of `base` from a text such as "head_ms=500,idle_ms=2000,max_connections=16"
/// (keys head_ms, idle_ms, body_idle_ms, body_ms and max_connections, times in milliseconds);
/// an empty text answers `base`. Used by tests to run real servers with short limits.
result<ServerLimits> parse_server_limits(std::string_view text, ServerLimits base = {});

/// Counts open connections against a maximum; safe from any thread. When all places are taken,
/// a new connection takes the place of the one that has waited longest for its peer (a silent
/// or half-sent head, a kept-alive connection between requests, a body that stopped coming): a
/// peer that holds every place with connections that say nothing cannot keep others out, while
/// connections busy in handling a request, an answer, a stream or an upgrade are never cut for
/// a newcomer.
class ConnectionSlots {
    struct State;
    struct Entry;

  public:
    explicit ConnectionSlots(std::size_t capacity);

    /// Held by one open connection; frees its place when destroyed. May outlive the slots.
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&&) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        /// How the connection is closed when its place goes to a new connection while it waits:
        /// set once, kept for all its waits. `evict` is called at most once, from the thread
        /// that accepted the newcomer and with no lock held, and must close the connection on
        /// the connection's own executor; `state` is what it needs, kept as long as the slot.
        void set_eviction(std::function<void()> evict, std::shared_ptr<void> state);
        /// The state given to `set_eviction`, or null.
        void* eviction_state() const;
        /// From now until `end_waiting`, the connection waits for its peer and its place may go
        /// to a new connection, which closes it as `set_eviction` said.
        void begin_waiting();
        /// The peer has just sent something: the wait counts as starting now, behind every
        /// other connection waiting.
        void renew_waiting();
        /// Ends the wait. Answers true when the place went to another connection meanwhile: the
        /// connection no longer counts and must close.
        bool end_waiting();

      private:
        friend class ConnectionSlots;
        Slot(std::shared_ptr<State> state, std::unique_ptr<Entry> entry);
        void release();
        std::shared_ptr<State> m_state;
        std::unique_ptr<Entry> m_entry;
    };

    /// A place for one more connection: a free one, else the place of the connection that has
    /// waited longest for its peer (which is told to close); nothing when every connection is busy.
    std::optional<Slot> try_take();
    /// Connections holding a place now.
    std::size_t in_use() const;

  private:
    std::shared_ptr<State> m_state;
};

}  // namespace common::net
