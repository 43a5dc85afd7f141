#pragma once
/// The raw body of a call passed on to a `CallBodySink` as it arrives, in one request to the app's
/// scheme or in pieces, one request after another, under the count of bytes its call stated: a body
/// that ends short of the count or runs one byte past it is refused, and nothing beyond that byte
/// is read. The room for reads is one step at most, never the stated count, and is used again for
/// every read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/call_body_sink.hpp"

namespace framework {

class BodyFeed {
  public:
    BodyFeed(std::uint64_t count, std::unique_ptr<CallBodySink> sink)
        : m_count(count), m_sink(std::move(sink)) {}

    /// Where the next read of at most `step` bytes goes; once the count is reached, one byte of
    /// its own, which tells a longer body. Empty once the feed has stopped.
    std::span<std::uint8_t> room(std::size_t step);

    /// Passes the first `count` bytes of the room given last to the sink; false when reading
    /// should stop (the body ran past its count, or the sink failed). A read of none ends the body.
    bool keep(std::size_t count);

    /// Whether the feed still takes bytes: false once the body ran past its count or the sink failed.
    bool taking() const { return !m_too_long && !m_sink_failure; }
    /// Whether every stated byte came: a piece that ends before then leaves the rest to the next.
    bool whole() const { return m_passed == m_count; }

    /// At the end of the body: nothing when the body was not its stated count (or a read failed,
    /// `stream_failed`), the sink then dropped with what it held; otherwise the call's answer,
    /// the sink's failure included.
    std::optional<common::result<OrderedJson>> finish(bool stream_failed = false);

  private:
    std::uint64_t m_count;
    std::uint64_t m_passed = 0;
    std::unique_ptr<CallBodySink> m_sink;
    std::vector<std::uint8_t> m_room;
    std::uint8_t m_past = 0;
    bool m_reading_past = false;
    bool m_too_long = false;
    std::optional<std::string> m_sink_failure;
};

}  // namespace framework
