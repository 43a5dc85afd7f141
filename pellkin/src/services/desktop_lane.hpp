#pragma once
/// Whose turn it is on the desktop. The desktop steps of one action run without steps of another
/// action between them, except where the action pauses: there it steps aside, and the actions
/// that asked meanwhile take their turns in the order they asked. The steps themselves run off
/// the event loop, so the loop keeps serving everything else while an action holds the lane.
/// Used on the event loop's thread only.

#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async_pause.hpp"

namespace pellkin::services {

class DesktopLane {
  public:
    /// What a turn does on the desktop: acts on it (input), or only looks at it (a screenshot,
    /// the pointer's position), which no other action's steps can be hurt by.
    enum class Access { acts, looks };

    /// Waits for the lane; takes it at once when it is free. Those who only look go before those
    /// who act, each in the order they asked.
    boost::asio::awaitable<void> enter(Access access = Access::acts);
    /// Gives the lane to the next in line, or frees it.
    void leave();

    /// Leaves the lane for `duration`, then waits for it again: the pause between desktop steps
    /// in which other actions may act. Nothing happens for a duration of zero or less.
    boost::asio::awaitable<void> step_aside(std::chrono::milliseconds duration);

    /// `step_aside` as a replaceable pause.
    Pause stepping_aside();

    /// Without a pause: when some wait only to look, lets them take their turns and takes the
    /// lane back before any that wait to act. How a long action without pauses bounds their wait
    /// to one of its steps, while no other input ever comes between its steps.
    boost::asio::awaitable<void> give_way();

    /// Holds the lane from `enter` until destroyed.
    class Turn {
      public:
        explicit Turn(DesktopLane* lane) : m_lane(lane) {}
        Turn(Turn&& other) noexcept : m_lane(other.m_lane) { other.m_lane = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (m_lane) m_lane->leave();
        }

      private:
        DesktopLane* m_lane;
    };

    /// Enters `lane` and answers the turn that leaves it; no lane gives an empty turn.
    static boost::asio::awaitable<Turn> take_turn(DesktopLane* lane, Access access = Access::acts);

  private:
    using Ticket = std::shared_ptr<boost::asio::steady_timer>;
    static Ticket ticket(boost::asio::any_io_executor executor);

    bool m_busy = false;
    std::deque<Ticket> m_looking;
    std::deque<Ticket> m_waiting;
};

}  // namespace pellkin::services
