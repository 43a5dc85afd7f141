#include "framework/body_collector.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace framework {

std::span<std::uint8_t> BodyCollector::room(std::size_t step) {
    if (m_refused || step == 0) return {};
    if (m_kept >= m_limit) {
        m_reading_past = true;
        return {&m_past, 1};
    }
    m_reading_past = false;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(step, m_limit - m_kept));
    try {
        // The bytes past those kept stay in place between reads: a read that fills less than its
        // room leaves the rest for the next, which then clears only what is new to it, not a
        // whole step each time (a stream that gives 8 KiB a read would clear a megabyte for each).
        if (m_bytes.size() < m_kept + wanted) {
            if (m_bytes.capacity() < m_kept + wanted) {
                // Twice what is held at most, and never past the limit: a stated count takes no
                // room before its bytes come, and the copies of a growing body stay within twice
                // its size.
                const std::size_t grown = std::max(m_kept + wanted, 2 * m_kept);
                m_bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(grown, m_limit)));
            }
            m_bytes.resize(m_kept + wanted);
        }
    } catch (const std::bad_alloc&) {
        m_refused = true;
    } catch (const std::length_error&) {
        m_refused = true;
    }
    if (m_refused) {
        std::vector<std::uint8_t>().swap(m_bytes);
        m_kept = 0;
        return {};
    }
    return {m_bytes.data() + m_kept, wanted};
}

bool BodyCollector::keep(std::size_t count) {
    if (m_refused) return false;
    if (m_reading_past) {
        if (count == 0) return true;
        m_refused = true;
        std::vector<std::uint8_t>().swap(m_bytes);
        m_kept = 0;
        return false;
    }
    m_kept = std::min(m_bytes.size(), m_kept + count);
    return true;
}

}  // namespace framework
