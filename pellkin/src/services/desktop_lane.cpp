#include "services/desktop_lane.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellkin::services {

namespace asio = boost::asio;

DesktopLane::Ticket DesktopLane::ticket(asio::any_io_executor executor) {
    // A waiter's timer never runs out: `leave` cancels it to hand the lane over.
    return std::make_shared<asio::steady_timer>(std::move(executor), asio::steady_timer::time_point::max());
}

asio::awaitable<void> DesktopLane::enter(Access access) {
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    auto mine = ticket(co_await asio::this_coro::executor);
    (access == Access::looks ? m_looking : m_waiting).push_back(mine);
    co_await mine->async_wait(asio::as_tuple(asio::use_awaitable));
}

void DesktopLane::leave() {
    for (auto* queue : {&m_looking, &m_waiting}) {
        while (!queue->empty()) {
            auto next = std::move(queue->front());
            queue->pop_front();
            // The lane stays taken: it passes straight to the waiter.
            if (next->cancel() > 0) return;
        }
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

asio::awaitable<void> DesktopLane::give_way() {
    if (m_looking.empty()) co_return;
    // First in line among those who act: the lookers go, then the lane comes back here.
    auto mine = ticket(co_await asio::this_coro::executor);
    m_waiting.push_front(mine);
    leave();
    co_await mine->async_wait(asio::as_tuple(asio::use_awaitable));
}

Pause DesktopLane::stepping_aside() {
    return [this](std::chrono::milliseconds duration) { return step_aside(duration); };
}

asio::awaitable<DesktopLane::Turn> DesktopLane::take_turn(DesktopLane* lane, Access access) {
    if (lane) co_await lane->enter(access);
    co_return Turn(lane);
}

}  // namespace pellkin::services
