/*
 * Parses connection limits from text and shares out a fixed number of places among connections.
 * While places are free a newcomer gets one; when none is left, it takes over the place of the
 * connection that has waited longest for its peer, or is refused if no one waits. A slot reports
 * when its connection begins, renews and ends such a wait, and gives the place back on destruction
 * unless it was evicted. The count and the waiting list are guarded by one mutex.
 */
#include "common/net/server_limits.hpp"

#include <charconv>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace common::net {

namespace {

// The digits must fill the whole text: "", "-1", "12x" and a number above 64 bits all give
// nothing.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

// Reads entries such as "head_ms=500,max_connections=10" over a copy of the base, so the caller's
// limits stay as they were on failure. Empty text returns the base, the later of two equal keys
// wins, and a comma at the very end is accepted.
result<ServerLimits> parse_server_limits(std::string_view text, ServerLimits base) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = entry.find('=');
        const std::string_view key = entry.substr(0, equals);
        const auto value =
            equals == std::string_view::npos ? std::nullopt : whole_number(entry.substr(equals + 1));
        if (!value) return fail(fmt::format("invalid connection limit entry '{}'", entry));
        const std::chrono::milliseconds time{static_cast<std::int64_t>(*value)};
        if (key == "head_ms") {
            base.head_timeout = time;
        } else if (key == "idle_ms") {
            base.idle_timeout = time;
        } else if (key == "body_idle_ms") {
            base.body_idle_timeout = time;
        } else if (key == "body_ms") {
            base.body_timeout = time;
        } else if (key == "max_connections" && *value > 0) {
            // A zero does not get here: it falls through to the error below, like an unknown key.
            base.max_connections = static_cast<std::size_t>(*value);
        } else {
            return fail(fmt::format("invalid connection limit entry '{}'", entry));
        }
    }
    return base;
}

// The connections waiting for their peers form a list through their entries, longest waiting
// first, so that waiting and ending a wait allocate nothing.
struct ConnectionSlots::State {
    explicit State(std::size_t places) : capacity(places) {}
    std::mutex lock;
    const std::size_t capacity;
    // Counts places, not live connections: an eviction passes a place on and leaves this
    // unchanged.
    std::size_t taken = 0;
    Entry* first_waiting = nullptr;
    Entry* last_waiting = nullptr;

    void append(Entry* entry);
    void remove(Entry* entry);
};

struct ConnectionSlots::Entry {
    std::function<void()> evict;
    std::shared_ptr<void> eviction_state;
    Entry* previous = nullptr;
    Entry* next = nullptr;
    bool waiting = false;
    bool evicted = false;  ///< its place went to another connection
};

// Needs the lock held and an entry that is not in the list.
void ConnectionSlots::State::append(Entry* entry) {
    entry->previous = last_waiting;
    entry->next = nullptr;
    if (last_waiting) {
        last_waiting->next = entry;
    } else {
        first_waiting = entry;
    }
    last_waiting = entry;
    entry->waiting = true;
}

// Needs the lock held and an entry that is in the list. Taking B out of A, B, C links A with C;
// taking A out makes B the first.
void ConnectionSlots::State::remove(Entry* entry) {
    if (entry->previous) {
        entry->previous->next = entry->next;
    } else {
        first_waiting = entry->next;
    }
    if (entry->next) {
        entry->next->previous = entry->previous;
    } else {
        last_waiting = entry->previous;
    }
    entry->previous = entry->next = nullptr;
    entry->waiting = false;
}

ConnectionSlots::ConnectionSlots(std::size_t capacity) : m_state(std::make_shared<State>(capacity)) {}

std::optional<ConnectionSlots::Slot> ConnectionSlots::try_take() {
    std::function<void()> evict;
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->taken < m_state->capacity) {
            ++m_state->taken;
        } else if (Entry* oldest = m_state->first_waiting) {
            m_state->remove(oldest);
            // Tells the old slot not to give the place back. With capacity 2 and both taken, an
            // eviction leaves the count at 2, the evicted slot's end does too, and the newcomer's
            // end brings it to 1.
            oldest->evicted = true;
            // An evicted connection never waits again: its hook is taken, to be called unlocked.
            evict = std::move(oldest->evict);
        } else {
            return std::nullopt;
        }
    }
    // The mutex is not recursive, so a hook that came back to these slots under the lock would
    // deadlock.
    if (evict) evict();
    return Slot(m_state, std::make_unique<Entry>());
}

std::size_t ConnectionSlots::in_use() const {
    std::lock_guard guard(m_state->lock);
    return m_state->taken;
}

ConnectionSlots::Slot::Slot(std::shared_ptr<State> state, std::unique_ptr<Entry> entry)
    : m_state(std::move(state)), m_entry(std::move(entry)) {}

// Leaves the members set, so it must run once per place: its callers overwrite or destroy them
// right after. A moved-from slot has no state and returns at once.
void ConnectionSlots::Slot::release() {
    if (!m_state) return;
    std::lock_guard guard(m_state->lock);
    if (m_entry->waiting) m_state->remove(m_entry.get());
    if (!m_entry->evicted) --m_state->taken;
}

ConnectionSlots::Slot::Slot(Slot&&) noexcept = default;

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

ConnectionSlots::Slot::~Slot() {
    release();
}

void ConnectionSlots::Slot::set_eviction(std::function<void()> evict, std::shared_ptr<void> state) {
    if (!m_state) return;
    std::lock_guard guard(m_state->lock);
    // Kept even once evicted: the state may be in use; the hook is never called again.
    m_entry->evict = std::move(evict);
    m_entry->eviction_state = std::move(state);
}

void* ConnectionSlots::Slot::eviction_state() const {
    // Written only by the connection itself, which is the one asking.
    return m_entry ? m_entry->eviction_state.get() : nullptr;
}

void ConnectionSlots::Slot::begin_waiting() {
    if (!m_state) return;
    std::lock_guard guard(m_state->lock);
    // A connection without a hook could not be told to go, so it is never listed as one to evict.
    if (m_entry->evicted || m_entry->waiting || !m_entry->evict) return;
    m_state->append(m_entry.get());
}

// Moves the connection to the back, as if its wait had just begun: renewing A in A, B, C gives B,
// C, A.
void ConnectionSlots::Slot::renew_waiting() {
    if (!m_state) return;
    std::lock_guard guard(m_state->lock);
    if (!m_entry->waiting || m_state->last_waiting == m_entry.get()) return;
    m_state->remove(m_entry.get());
    m_state->append(m_entry.get());
}

// The answer holds even if the entry had already left the list, which is how a connection learns
// that it was evicted.
bool ConnectionSlots::Slot::end_waiting() {
    if (!m_state) return false;
    std::lock_guard guard(m_state->lock);
    if (m_entry->waiting) m_state->remove(m_entry.get());
    return m_entry->evicted;
}

}  // namespace common::net
