/*
 * Passes a body of stated length on to its sink piece by piece. The reader alternates `room` and
 * `keep`, since `keep` relies on the room given last, and ends with `finish`, which gives up the
 * sink on every path.
 */
#include "framework/body_feed.hpp"

#include <algorithm>

namespace framework {

std::span<std::uint8_t> BodyFeed::room(std::size_t step) {
    if (m_too_long || m_sink_failure || step == 0) return {};
    if (m_passed >= m_count) {
        m_reading_past = true;
        return {&m_past, 1};
    }
    m_reading_past = false;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(step, m_count - m_passed));
    // Grown only as far as a read was offered: a stated count takes no room before its bytes come.
    if (m_room.size() < wanted) m_room.resize(wanted);
    return {m_room.data(), wanted};
}

bool BodyFeed::keep(std::size_t count) {
    if (m_too_long || m_sink_failure) return false;
    if (m_reading_past) {
        if (count == 0) return true;
        m_too_long = true;
        return false;
    }
    // Holds `m_passed` at or below `m_count`, on which the subtraction in `room` relies.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_count - m_passed));
    if (count == 0) return true;
    if (auto written = m_sink->write({m_room.data(), count}); !written) {
        m_sink_failure = written.error();
        return false;
    }
    m_passed += count;
    return true;
}

std::optional<common::result<OrderedJson>> BodyFeed::finish(bool stream_failed) {
    // Tested first: a failed write leaves `m_passed` short of the count, and the next test would
    // turn the sink's error into no answer.
    if (m_sink_failure) {
        m_sink.reset();
        return common::result<OrderedJson>(common::fail(*m_sink_failure));
    }
    if (stream_failed || m_too_long || m_passed != m_count || !m_sink) {
        m_sink.reset();
        return std::nullopt;
    }
    auto answer = m_sink->finish();
    m_sink.reset();
    return answer;
}

}  // namespace framework
