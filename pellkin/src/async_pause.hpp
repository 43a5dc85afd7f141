#pragma once
/// A pause that suspends only the calling coroutine, on a timer of its own event loop.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace pellkin {

/// Waits `duration` on the current coroutine's executor; zero or less returns at once.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds duration);

/// A pause as a replaceable step (the executor's and the driver's tests record them).
using Pause = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

}  // namespace pellkin
