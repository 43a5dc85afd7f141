/*
 * Each function awaits one Beast call and returns its error code as the coroutine's value, so the
 * echo loop branches on a result and needs no try block for a lost connection. Byte counts are
 * dropped, as the loop takes sizes from its buffer.
 */
#pragma once
// The WebSocket echo's socket operations for any stream (declared in origin_ws.hpp).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "origin_ws.hpp"

namespace relay_origin {

namespace ws_ops {
// Without as_tuple a failed operation would throw out of co_await.
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
}

template <class Stream>
typename WsEcho<Stream>::Result WsEcho<Stream>::accept(Socket& ws, const Request& request) {
    auto [ec] = co_await ws.async_accept(request, ws_ops::as_result);
    co_return ec;
}

template <class Stream>
typename WsEcho<Stream>::Result WsEcho<Stream>::read(Socket& ws, boost::beast::flat_buffer& buffer) {
    // Appends one whole message to the buffer; the caller must consume it before the next read.
    auto [ec, size] = co_await ws.async_read(buffer, ws_ops::as_result);
    (void)size;
    co_return ec;
}

template <class Stream>
typename WsEcho<Stream>::Result WsEcho<Stream>::write(Socket& ws, boost::asio::const_buffer data) {
    auto [ec, size] = co_await ws.async_write(data, ws_ops::as_result);
    (void)size;
    co_return ec;
}

template <class Stream>
typename WsEcho<Stream>::Result WsEcho<Stream>::ping(Socket& ws) {
    auto [ec] = co_await ws.async_ping(boost::beast::websocket::ping_data("origin-ping"), ws_ops::as_result);
    co_return ec;
}

template <class Stream>
typename WsEcho<Stream>::Result WsEcho<Stream>::close(Socket& ws) {
    namespace websocket = boost::beast::websocket;
    // The cast is needed because 4000, from the private-use range, has no enumerator.
    auto [ec] = co_await ws.async_close(
        websocket::close_reason(static_cast<websocket::close_code>(4000), "bye"), ws_ops::as_result);
    co_return ec;
}

}  // namespace relay_origin
