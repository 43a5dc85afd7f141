#pragma once
/// The completion token of the coroutines that take an operation's outcome as values:
/// `auto [error, size] = co_await socket.async_read_some(buffer, as_result);` ends with the error
/// in hand instead of an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace common::net {

inline constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace common::net
