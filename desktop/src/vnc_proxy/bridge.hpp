#pragma once
/// The WebSocket bridge between a browser connection the relay accepted and the remote target.
/// Internal to the relay: only its server and the bridge itself include this header.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tarnwick::vnc_proxy {

/// The browser's TCP connection with one extra ability: while capturing, writes are collected
/// instead of sent, so that the relay can edit the handshake answer before it goes out.
class HandshakeStream {
  public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    explicit HandshakeStream(boost::beast::tcp_stream stream) : m_next(std::move(stream)) {}

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    next_layer_type& next_layer() noexcept { return m_next; }
    const next_layer_type& next_layer() const noexcept { return m_next; }

    void start_capture() { m_capturing = true; }
    /// Ends capturing and hands over what was written meanwhile.
    std::string take_captured() {
        m_capturing = false;
        return std::exchange(m_captured, {});
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return m_next.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                if (!m_capturing) {
                    m_next.async_write_some(b, std::move(handler));
                    return;
                }
                std::size_t size = 0;
                for (auto it = boost::asio::buffer_sequence_begin(b);
                     it != boost::asio::buffer_sequence_end(b); ++it) {
                    boost::asio::const_buffer piece(*it);
                    m_captured.append(static_cast<const char*>(piece.data()), piece.size());
                    size += piece.size();
                }
                boost::asio::post(get_executor(), boost::beast::bind_front_handler(
                                                      std::move(handler), boost::system::error_code{}, size));
            },
            token, buffers);
    }

    friend void teardown(boost::beast::role_type role, HandshakeStream& stream,
                         boost::system::error_code& ec) {
        using boost::beast::websocket::teardown;
        teardown(role, stream.m_next, ec);
    }
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, HandshakeStream& stream, Handler&& handler) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.m_next, std::forward<Handler>(handler));
    }

  private:
    boost::beast::tcp_stream m_next;
    bool m_capturing = false;
    std::string m_captured;
};

/// The browser's connection, switched to the WebSocket protocol (server role).
using BrowserSocket = boost::beast::websocket::stream<HandshakeStream>;

/// The TLS settings of the bridge's client: the built-in roots (and a test anchor, if any).
std::shared_ptr<boost::asio::ssl::context> make_bridge_tls(const std::string& extra_ca_pem);

/// Connects to `target_url` and passes messages both ways until either side ends.
boost::asio::awaitable<void> proxy_websocket(BrowserSocket socket, std::string target_url, std::string token,
                                             std::string device_id, std::vector<std::string> protocols,
                                             std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace tarnwick::vnc_proxy
