/*
 * Adapts a Beast WebSocket stream to the bridge's message interface, so the bridge works the same
 * with or without TLS beneath. Stream errors do not throw: a read hands over its code, writes and
 * control frames answer a bool, and a close drops its result. Beast permits only one pending
 * operation of each kind on a stream, so callers must not overlap two reads or two writes.
 */
#pragma once
/// A bridge end over a WebSocket stream of one kind; include only in the unit of that kind.

#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "vnc_proxy/message_endpoint.hpp"

namespace tarnwick::vnc_proxy {

// Owns the stream, and the coroutines reach it through `this`, so the endpoint must outlive each
// operation started on it.
template <class Stream>
class WsEndpoint final : public MessageEndpoint {
  public:
    using Socket = boost::beast::websocket::stream<Stream>;
    explicit WsEndpoint(Socket socket) : m_socket(std::move(socket)) {}

    boost::asio::awaitable<Read> read(boost::beast::flat_buffer& buffer) override {
        // One call gathers a whole message, however many frames it came in.
        auto [error, size] = co_await m_socket.async_read(buffer, as_result());
        (void)size;
        // `closed` tells a finished close handshake from a broken connection; both arrive as an
        // error.
        co_return Read{error, error == boost::beast::websocket::error::closed, m_socket.got_text()};
    }

    boost::asio::awaitable<bool> write(boost::asio::const_buffer data, bool text) override {
        // The kind is a setting of the stream that lasts until changed, so it is set anew before
        // each message.
        m_socket.text(text);
        auto [error, written] = co_await m_socket.async_write(data, as_result());
        (void)written;
        co_return !error;
    }

    boost::asio::awaitable<bool> control(bool ping, std::string_view payload) override {
        boost::beast::websocket::ping_data data;
        // A control frame holds at most 125 bytes. A payload of 126 is not cut short: the frame
        // still goes out, but empty.
        if (payload.size() <= data.max_size()) data.assign(payload.data(), payload.size());
        boost::system::error_code error;
        if (ping) {
            std::tie(error) = co_await m_socket.async_ping(data, as_result());
        } else {
            std::tie(error) = co_await m_socket.async_pong(data, as_result());
        }
        co_return !error;
    }

    boost::asio::awaitable<void> close() override {
        (void)co_await m_socket.async_close(boost::beast::websocket::close_reason{}, as_result());
    }

    void on_control(std::function<void(bool ping, std::string_view payload)> callback) override {
        // An empty function must not be wrapped, as calling it at the next ping would throw.
        if (!callback) {
            m_socket.control_callback();
            return;
        }
        // Beast calls this from within a read, and the payload is valid only during the call, so
        // the callback has to copy what it keeps.
        m_socket.control_callback([callback = std::move(callback)](boost::beast::websocket::frame_type kind,
                                                                   boost::beast::string_view payload) {
            if (kind == boost::beast::websocket::frame_type::close) return;
            callback(kind == boost::beast::websocket::frame_type::ping,
                     std::string_view(payload.data(), payload.size()));
        });
    }

    void limit_messages(std::size_t bytes) override { m_socket.read_message_max(bytes); }

    // Ends the connection without a close handshake; operations still pending finish with an
    // error.
    void drop() override { close_socket(boost::beast::get_lowest_layer(m_socket)); }

    void recheck() override { recheck_socket(boost::beast::get_lowest_layer(m_socket)); }

    boost::asio::any_io_executor executor() override { return m_socket.get_executor(); }

  private:
    // A stream over a ReadySocket ends in its bare socket; the secure target's, in Beast's.
    static void close_socket(boost::asio::ip::tcp::socket& socket) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    static void close_socket(boost::beast::tcp_stream& stream) { close_socket(stream.socket()); }
    static void recheck_socket(boost::asio::ip::tcp::socket& socket) {
        if (socket.is_open()) socket.async_wait(boost::asio::ip::tcp::socket::wait_write, [](auto) {});
    }
    // Nothing is done for a `tcp_stream`, so `recheck()` has an effect only over a bare socket.
    static void recheck_socket(boost::beast::tcp_stream&) {}

    static constexpr auto as_result() { return boost::asio::as_tuple(boost::asio::use_awaitable); }
    Socket m_socket;
};

}  // namespace tarnwick::vnc_proxy
