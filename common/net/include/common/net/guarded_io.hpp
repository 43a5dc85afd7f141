#pragma once
/// The waits of a server where a peer can hold it up: accepting the next connection, reading a
/// request head and reading its body. Each keeps the server's limits; only server modules
/// include this header, since it brings in the server library. The reads go to a ReadySocket,
/// so that a kept-alive connection waits for its next request without a read that finds
/// nothing, and their time limits to the server's ReadDeadlines, so that a request arms no timer.

#include <algorithm>
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/net/read_deadlines.hpp"
#include "common/net/ready_socket.hpp"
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

/// Takes a place for an accepted connection (a free one, or that of the connection waiting
/// longest for its peer, which is then closed), or closes the new one at once when every
/// connection is busy.
std::optional<ConnectionSlots::Slot> admit(ConnectionSlots& slots, boost::asio::ip::tcp::socket& socket);

namespace detail {

/// Marks a connection as waiting for its peer for as long as it lives, so that a new connection
/// may take its place; the socket is then closed on its own executor. The first wait of a
/// connection sets up how; later ones reuse it, so a wait allocates nothing. A connection keeps
/// its socket at one place, on one executor, for all its waits.
class PeerWait {
  public:
    PeerWait(boost::asio::ip::tcp::socket& socket, ConnectionSlots::Slot& slot);
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;
    ~PeerWait() { end(); }

    /// The peer has just sent something: the connection goes behind every other one waiting.
    void renew() { m_slot.renew_waiting(); }
    /// Ends the wait; answers true when the connection's place went to a new connection.
    bool end();

    /// Shared by a connection's waits: the socket while one runs, else nothing to close.
    struct Target {
        boost::asio::ip::tcp::socket* socket = nullptr;
    };

  private:
    Target* m_target = nullptr;
    std::shared_ptr<Target> m_owned;  ///< for a slot that keeps nothing (one that holds no place)
    ConnectionSlots::Slot& m_slot;
    bool m_evicted = false;
};

}  // namespace detail

/// Reads the head of the next request into `parser`. On a connection that has answered before
/// (`after_answer`) with nothing buffered, the first byte must arrive within the idle time-out;
/// from then on (or from the start, for the first request) the whole head must arrive within the
/// head time-out. When either runs out the socket is closed and the answer is
/// `boost::beast::error::timeout`. The limit ends before returning, so long answers, streams and
/// upgrades that follow run without it; a body that follows is read with `read_request_body`.
/// While it waits, the connection's `slot` may go to a new connection when all places are taken:
/// the socket is then closed and the answer is `boost::asio::error::operation_aborted`, even if
/// the head was complete by then.
template <class Body, class Allocator>
boost::asio::awaitable<boost::system::error_code> read_request_head(
    ReadySocket& socket, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<Body, Allocator>& parser, const ServerLimits& limits,
    ConnectionSlots::Slot& slot, ReadDeadlines::Watch& deadline, bool after_answer) {
    constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
    detail::PeerWait waiting(socket.next_layer(), slot);
    boost::system::error_code error;
    if (after_answer && buffer.size() == 0) {
        deadline.set(ReadDeadlines::clock::now() + limits.idle_timeout);
        auto [read_error, size] = co_await socket.async_read_some(buffer.prepare(4096), as_result);
        buffer.commit(size);
        error = read_error;
    }
    if (!error && buffer.size() > 0) {
        // Most often the whole head is here already: parsed at once, without another read.
        buffer.consume(parser.put(buffer.data(), error));
        if (error == boost::beast::http::error::need_more) error = {};
    }
    if (!error && !parser.is_header_done()) {
        deadline.set(ReadDeadlines::clock::now() + limits.head_timeout);
        auto [read_error, size] =
            co_await boost::beast::http::async_read_header(socket, buffer, parser, as_result);
        (void)size;
        error = read_error;
    }
    error = deadline.end(error);
    if (waiting.end()) {
        boost::system::error_code ignored;
        socket.next_layer().close(ignored);
        co_return boost::asio::error::operation_aborted;
    }
    co_return error;
}

/// Reads the rest of the request whose head `read_request_head` read into `parser`: the body
/// must keep arriving. Each read must bring bytes within the body idle time-out, and the whole
/// body must arrive within the body time-out; when either runs out the socket is closed and the
/// answer is `boost::beast::error::timeout`. The parser's body limit applies as in any read. The
/// connection counts as waiting for its peer meanwhile, from its latest bytes on, so a body that
/// has stopped coming gives its place to a new connection when all places are taken: the socket
/// is then closed and the answer is `boost::asio::error::operation_aborted`. The limit ends
/// before returning.
template <class Body, class Allocator>
boost::asio::awaitable<boost::system::error_code> read_request_body(
    ReadySocket& socket, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<Body, Allocator>& parser, const ServerLimits& limits,
    ConnectionSlots::Slot& slot, ReadDeadlines::Watch& deadline) {
    constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
    detail::PeerWait waiting(socket.next_layer(), slot);
    const auto until = ReadDeadlines::clock::now() + limits.body_timeout;
    boost::system::error_code error;
    while (!parser.is_done()) {
        deadline.set(std::min(ReadDeadlines::clock::now() + limits.body_idle_timeout, until));
        auto [read_error, size] =
            co_await boost::beast::http::async_read_some(socket, buffer, parser, as_result);
        if (read_error) {
            error = read_error;
            break;
        }
        if (size > 0) waiting.renew();
    }
    error = deadline.end(error);
    if (waiting.end()) {
        boost::system::error_code ignored;
        socket.next_layer().close(ignored);
        co_return boost::asio::error::operation_aborted;
    }
    co_return error;
}

}  // namespace common::net
