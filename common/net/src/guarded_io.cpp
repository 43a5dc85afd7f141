#include "common/net/guarded_io.hpp"

#include <random>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace common::net {

namespace asio = boost::asio;

namespace {

std::chrono::milliseconds pause_within(const ServerLimits& limits) {
    // Spread out, so that servers that failed together do not retry together.
    thread_local std::minstd_rand random{std::random_device{}()};
    const auto low = limits.accept_pause_min.count();
    const auto high = std::max(low, limits.accept_pause_max.count());
    return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(low, high)(random));
}

}  // namespace

asio::awaitable<Accepted> accept_connection(asio::ip::tcp::acceptor& acceptor,
                                            asio::any_io_executor socket_executor,
                                            const ServerLimits& limits) {
    constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(socket_executor, as_result);
        if (!error) co_return Accepted{error, std::move(socket)};
        if (error == asio::error::operation_aborted || !acceptor.is_open())
            co_return Accepted{error, std::move(socket)};
        // The peer gave up before it was accepted: nothing is wrong with the server.
        if (error == asio::error::connection_aborted) continue;
        asio::steady_timer pause(co_await asio::this_coro::executor, pause_within(limits));
        auto [wait_error] = co_await pause.async_wait(as_result);
        if (wait_error || !acceptor.is_open())
            co_return Accepted{asio::error::operation_aborted, std::move(socket)};
    }
}

std::optional<ConnectionSlots::Slot> admit(ConnectionSlots& slots, asio::ip::tcp::socket& socket) {
    auto slot = slots.try_take();
    if (!slot) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    return slot;
}

namespace detail {

PeerWait::PeerWait(asio::ip::tcp::socket& socket, ConnectionSlots::Slot& slot) : m_slot(slot) {
    m_target = static_cast<Target*>(slot.eviction_state());
    if (!m_target) {
        auto target = std::make_shared<Target>();
        // Called from the thread that accepted the newcomer: the close itself runs where the
        // connection's own operations run, and finds nothing once the wait has ended.
        slot.set_eviction(
            [executor = socket.get_executor(), weak = std::weak_ptr(target)] {
                asio::post(executor, [weak] {
                    if (auto held = weak.lock(); held && held->socket) {
                        boost::system::error_code ignored;
                        held->socket->close(ignored);
                    }
                });
            },
            target);
        m_target = target.get();
        if (!slot.eviction_state()) m_owned = std::move(target);
    }
    m_target->socket = &socket;
    slot.begin_waiting();
}

bool PeerWait::end() {
    if (m_target) {
        m_evicted = m_slot.end_waiting();
        m_target->socket = nullptr;
        m_target = nullptr;
    }
    return m_evicted;
}

}  // namespace detail

}  // namespace common::net
