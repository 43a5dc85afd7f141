/*
 * Enforces read deadlines on many sockets with a single timer. Each watch owns an entry in a
 * shared list, and when the timer rings a sweep closes the sockets whose time has passed and arms
 * it again for the nearest deadline left. The reader sets a deadline, reads, then passes the
 * read's error through end(), which reports a timeout if the sweep closed the socket. The state
 * has no lock, so it must be used on the timer's executor.
 */
#include "common/net/read_deadlines.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

namespace common::net {

using boost::system::error_code;

struct ReadDeadlines::Entry {
    boost::asio::ip::tcp::socket* socket = nullptr;
    // The maximum stands for no deadline: a sweep neither closes such a socket nor arms the timer
    // for it.
    clock::time_point deadline = clock::time_point::max();
    bool expired = false;
};

struct ReadDeadlines::State : std::enable_shared_from_this<State> {
    explicit State(const boost::asio::any_io_executor& executor) : timer(executor) {}

    boost::asio::steady_timer timer;
    std::list<Entry> entries;
    // While armed, this is no later than any deadline in the list.
    clock::time_point due = clock::time_point::max();
    std::uint64_t generation = 0;
    bool armed = false;
    bool stopped = false;

    void stop() {
        stopped = true;
        timer.cancel();
    }

    void set(std::list<Entry>::iterator entry, clock::time_point deadline) {
        entry->deadline = deadline;
        entry->expired = false;
        // A later deadline leaves the timer alone. Armed for second 10 and moved to second 30, it
        // still rings at 10, finds nothing due and arms for 30.
        if (!armed || deadline < due) arm(deadline);
    }

    void arm(clock::time_point at) {
        if (stopped) return;
        armed = true;
        due = at;
        // A wait that a newer one replaced ends cancelled and finds a newer generation; one that
        // rings after the keeper has gone finds no state.
        const std::uint64_t current = ++generation;
        timer.expires_at(at);
        timer.async_wait([weak = weak_from_this(), current](const error_code& error) {
            auto state = weak.lock();
            // The number also catches a replaced wait whose handler was already queued and so
            // arrives without an error.
            if (!state || current != state->generation) return;
            state->armed = false;
            if (error || state->stopped) return;
            state->sweep();
        });
    }

    void sweep() {
        const auto now = clock::now();
        auto next = clock::time_point::max();
        for (auto& entry : entries) {
            if (entry.deadline <= now) {
                // Cleared so that the next sweep does not close the socket again. With deadlines
                // 15, 20 and 35, a sweep at 20 closes the first two and arms for 35.
                entry.deadline = clock::time_point::max();
                entry.expired = true;
                error_code ignored;
                entry.socket->close(ignored);
            } else {
                next = std::min(next, entry.deadline);
            }
        }
        if (next != clock::time_point::max()) arm(next);
    }
};

ReadDeadlines::ReadDeadlines(const boost::asio::any_io_executor& executor)
    : m_state(std::make_shared<State>(executor)) {}

ReadDeadlines::~ReadDeadlines() {
    if (m_state->stopped) return;
    // The keeper may go on another thread than its own executor's, which alone touches the state.
    // The executor is taken before the state moves into the task.
    auto executor = m_state->timer.get_executor();
    boost::asio::post(executor, [state = std::move(m_state)] { state->stop(); });
}

void ReadDeadlines::stop() {
    m_state->stop();
}

// List iterators survive other insertions and removals, so m_entry stays good until release()
// erases it. The entry keeps the socket's address, so the socket must not move or die while a
// deadline is set.
ReadDeadlines::Watch::Watch(ReadDeadlines& keeper, boost::asio::ip::tcp::socket& socket)
    : m_state(keeper.m_state), m_entry(m_state->entries.insert(m_state->entries.end(), Entry{&socket})) {}

ReadDeadlines::Watch::Watch(Watch&& other) noexcept
    : m_state(std::move(other.m_state)), m_entry(other.m_entry) {}

ReadDeadlines::Watch& ReadDeadlines::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_entry = other.m_entry;
    }
    return *this;
}

ReadDeadlines::Watch::~Watch() {
    release();
}

// Dropping the state makes a second release, or one on a moved-from watch, do nothing.
void ReadDeadlines::Watch::release() {
    if (m_state) m_state->entries.erase(m_entry);
    m_state.reset();
}

void ReadDeadlines::Watch::set(clock::time_point deadline) {
    if (m_state) m_state->set(m_entry, deadline);
}

error_code ReadDeadlines::Watch::end(const error_code& error) {
    if (!m_state) return error;
    m_entry->deadline = clock::time_point::max();
    // The flag is cleared as it is read, so one expiry is reported once, even in place of a read
    // that succeeded.
    return std::exchange(m_entry->expired, false) ? error_code(boost::beast::error::timeout) : error;
}

}  // namespace common::net
