#include "services/desktop_lane.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellkin::services {

namespace asio = boost::asio;

asio::awaitable<void> DesktopLane::enter() {
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    // A waiter's timer never runs out: `leave` cancels it to hand the lane over.
    auto ticket = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                       asio::steady_timer::time_point::max());
    m_waiting.push_back(ticket);
    co_await ticket->async_wait(asio::as_tuple(asio::use_awaitable));
}

void DesktopLane::leave() {
    while (!m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The lane stays taken: it passes straight to the waiter.
        if (next->cancel() > 0) return;
    }
    m_busy = false;
}

asio::awaitable<void> DesktopLane::step_aside(std::chrono::milliseconds duration) {
    // No pause, no turn for others: as with a pause of nothing on the loop itself.
    if (duration.count() <= 0) co_return;
    leave();
    co_await pause_for(duration);
    co_await enter();
}

Pause DesktopLane::stepping_aside() {
    return [this](std::chrono::milliseconds duration) { return step_aside(duration); };
}

asio::awaitable<DesktopLane::Turn> DesktopLane::take_turn(DesktopLane* lane) {
    if (lane) co_await lane->enter();
    co_return Turn(lane);
}

}  // namespace pellkin::services
