#pragma once
/// The raw body of a request to the app's scheme, collected as it arrives under a limit. The room
/// grows with the bytes that came, never to a count that was only stated, and a body longer than
/// the limit is refused as soon as one byte past it has been read: nothing beyond that is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace framework {

class BodyCollector {
  public:
    /// Takes at most `limit` bytes.
    explicit BodyCollector(std::uint64_t limit) : m_limit(limit) {}

    /// Where the next read of at most `step` bytes goes: at the end of the body, or once the limit
    /// is reached into one byte of its own, which tells a longer body. Empty when no room could
    /// be had (the body is then refused).
    std::span<std::uint8_t> room(std::size_t step);

    /// Keeps the first `count` bytes the read put into the room it was given last; false once the
    /// body is longer than the limit.
    bool keep(std::size_t count);

    /// Whether the body was refused (too long, or no room for it).
    bool refused() const { return m_refused; }

    /// The bytes kept so far, handed over.
    std::vector<std::uint8_t> take() {
        m_bytes.resize(m_kept);
        m_kept = 0;
        return std::move(m_bytes);
    }

    /// How many bytes are kept.
    std::size_t size() const { return m_kept; }
    /// How many bytes are held room for, the bytes themselves included.
    std::size_t held_room() const { return m_bytes.capacity(); }

  private:
    std::uint64_t m_limit;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_kept = 0;  // the bytes before the room given last
    std::uint8_t m_past = 0;
    bool m_reading_past = false;
    bool m_refused = false;
};

}  // namespace framework
