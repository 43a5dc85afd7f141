#pragma once
/// The limits every loopback server of the project keeps: how long a request head may take, how
/// long a kept-alive connection may sit idle, how many connections are open at once, and how
/// long accepting pauses after a failure. One value per server, fixed when it starts.

#include <atomic>
#include <chrono>
#include <cstddef>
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
    /// Connections open at once; one more is closed as soon as it is accepted.
    std::size_t max_connections = 1024;
    /// The pause after a failed accept is drawn from this range.
    std::chrono::milliseconds accept_pause_min{50};
    std::chrono::milliseconds accept_pause_max{100};
};

/// Reads overrides of `base` from a text such as "head_ms=500,idle_ms=2000,max_connections=16"
/// (the keys above, times in milliseconds); an empty text answers `base`. Used by tests to run
/// real servers with short limits.
result<ServerLimits> parse_server_limits(std::string_view text, ServerLimits base = {});

/// Counts open connections against a maximum; safe from any thread.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t capacity);

    /// Held by one open connection; frees its place when destroyed. May outlive the slots.
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

      private:
        friend class ConnectionSlots;
        explicit Slot(std::shared_ptr<std::atomic<std::size_t>> count) : m_count(std::move(count)) {}
        std::shared_ptr<std::atomic<std::size_t>> m_count;
    };

    /// A place for one more connection, or nothing when all are taken.
    std::optional<Slot> try_take();
    /// Connections holding a place now.
    std::size_t in_use() const { return m_count->load(); }

  private:
    std::size_t m_capacity;
    std::shared_ptr<std::atomic<std::size_t>> m_count;
};

}  // namespace common::net
