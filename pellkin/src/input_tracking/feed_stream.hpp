#pragma once
/// The input-tracking feed's WebSocket stream and the four things done with it. Each operation
/// is compiled in a unit of its own: the stream's templates are the heaviest the companion
/// builds. Only the feed includes this header: it brings in the server library.

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace pellkin::input_tracking {

/// Compression is never negotiated on the feed, so its code is left out.
using FeedStream = boost::beast::websocket::stream<boost::beast::tcp_stream, false>;

/// Answers the upgrade `request` with the handshake, under the server's suggested time-outs.
boost::asio::awaitable<boost::system::error_code> accept_feed(
    FeedStream& stream, const boost::beast::http::request<boost::beast::http::string_body>& request);

/// Reads one whole message into `buffer`.
boost::asio::awaitable<boost::system::error_code> read_message(FeedStream& stream,
                                                               boost::beast::flat_buffer& buffer);

/// Sends one text message.
boost::asio::awaitable<boost::system::error_code> write_text(FeedStream& stream, std::string_view text);

/// Sends the normal close and waits for the peer's.
boost::asio::awaitable<boost::system::error_code> close_feed(FeedStream& stream);

}  // namespace pellkin::input_tracking
