#pragma once
/// The two waits of a server where a peer can hold it up: accepting the next connection and
/// reading a request head. Both keep the server's limits; only server modules include this
/// header, since it brings in the server library.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/net/server_limits.hpp"

namespace common::net {

/// An accepted connection, or the error that ended accepting (the acceptor was closed).
struct Accepted {
    boost::system::error_code error;
    boost::asio::ip::tcp::socket socket;
};

/// Accepts the next connection, its socket bound to `socket_executor`. A failed accept (above
/// all, no descriptor left) is followed by a pause within the limits' range before the next
/// try, so that a full descriptor table never keeps a core busy; the wait ends with an error
/// only when the acceptor is closed.
boost::asio::awaitable<Accepted> accept_connection(boost::asio::ip::tcp::acceptor& acceptor,
                                                   boost::asio::any_io_executor socket_executor,
                                                   const ServerLimits& limits);

/// Takes a place for an accepted connection, or closes it at once when all places are taken.
std::optional<ConnectionSlots::Slot> admit(ConnectionSlots& slots, boost::asio::ip::tcp::socket& socket);

/// Reads the head of the next request into `parser`. On a connection that has answered before
/// (`after_answer`) with nothing buffered, the first byte must arrive within the idle time-out;
/// from then on (or from the start, for the first request) the whole head must arrive within the
/// head time-out. Answers `boost::beast::error::timeout` when either runs out. The stream's
/// expiry is cleared before returning, so bodies, long answers, streams and upgrades that follow
/// run without it.
template <class Body, class Allocator>
boost::asio::awaitable<boost::system::error_code> read_request_head(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<Body, Allocator>& parser, const ServerLimits& limits,
    bool after_answer) {
    constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::system::error_code error;
    if (after_answer && buffer.size() == 0) {
        stream.expires_after(limits.idle_timeout);
        auto [read_error, size] = co_await stream.async_read_some(buffer.prepare(4096), as_result);
        buffer.commit(size);
        error = read_error;
    }
    if (!error) {
        stream.expires_after(limits.head_timeout);
        auto [read_error, size] =
            co_await boost::beast::http::async_read_header(stream, buffer, parser, as_result);
        (void)size;
        error = read_error;
    }
    stream.expires_never();
    co_return error;
}

}  // namespace common::net
