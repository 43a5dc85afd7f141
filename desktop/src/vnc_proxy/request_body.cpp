/*
 * Completes a request whose head is already parsed, by one of three paths: no body left to read, a
 * body of known length, or a body decoded piece by piece through the library's parser. Each path
 * fills `out.body` and moves the head out of the parser, so `parser` is spent afterwards, also
 * when an error is returned. Bytes that arrived together with the head wait in `buffer` and are
 * used up before the socket is read.
 */
#include "vnc_proxy/request_body.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include "common/net/guarded_io.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

asio::awaitable<error_code> read_request_rest(common::net::ReadySocket& socket, beast::flat_buffer& buffer,
                                              HeadParser& parser, BrowserRequest& out,
                                              const RelayLimits& limits,
                                              const common::net::ServerLimits& server_limits,
                                              common::net::ConnectionSlots::Slot& slot,
                                              common::net::ReadDeadlines::Watch& deadline) {
    out.body.clear();
    if (parser.is_done()) {
        out.head = parser.release();
        co_return error_code{};
    }
    if (auto length = parser.content_length()) {
        // A body with a length (already within the limit) is read straight into the blocks, in
        // large reads and with no copy, under the same limits and place-giving as the shared
        // body reader.
        common::net::detail::PeerWait waiting(socket.next_layer(), slot);
        // Fixed once for the whole body. With a body time-out of 60 s and an idle time-out of 10
        // s, a read begun at 55 s may last until 60 s, not 65 s, so a slow trickle cannot extend
        // the total.
        const auto until = std::chrono::steady_clock::now() + server_limits.body_timeout;
        std::uint64_t remaining = *length;
        // With 100 bytes announced and 130 buffered, 100 are taken and 30 stay in `buffer`; with
        // 40 buffered, 60 remain to be read.
        const auto early = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        out.body.append(buffer.data().data(), early);
        buffer.consume(early);
        remaining -= early;
        error_code error;
        while (remaining > 0) {
            deadline.set(std::min(std::chrono::steady_clock::now() + server_limits.body_idle_timeout, until));
            auto room =
                out.body.prepare(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1 << 20)));
            auto [read_error, size] =
                co_await socket.async_read_some(room, asio::as_tuple(asio::use_awaitable));
            // Counted before the error is looked at, so bytes delivered together with an error are
            // kept.
            out.body.commit(size);
            remaining -= size;
            if (read_error) {
                error = read_error;
                break;
            }
            if (size > 0) waiting.renew();
        }
        error = deadline.end(error);
        out.head = parser.release();
        // A lost place outranks the read's own result: the socket is closed and the answer is
        // `operation_aborted`, whatever `error` holds.
        if (waiting.end()) {
            error_code ignored;
            socket.next_layer().close(ignored);
            co_return asio::error::operation_aborted;
        }
        co_return error;
    }
    // A chunked body goes into blocks that grow with what arrives, under the server's body limits.
    http::request_parser<BlocksBody> reader(std::move(parser));
    // A chunked body announces no length, so the limit can act only while pieces are decoded and
    // has to be in place before the first read.
    reader.body_limit(limits.request_body_limit);
    const error_code error =
        co_await common::net::read_request_body(socket, buffer, reader, server_limits, slot, deadline);
    auto message = reader.release();
    out.body = std::move(message.body());
    out.head = RequestHead(std::move(message.base()));
    co_return error;
}

}  // namespace tarnwick::vnc_proxy
