// The browser's side of a bridge: its handshake answered over a stream that lets the relay edit
// the answer, and the switched connection as a bridge end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>

#include "vnc_proxy/bridge.hpp"
#include "vnc_proxy/bridge_target.hpp"
#include "vnc_proxy/ready_socket.hpp"
#include "vnc_proxy/ws_endpoint.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

/// The browser's TCP connection with one extra ability: while capturing, writes are collected
/// instead of sent, so that the relay can edit the handshake answer before it goes out.
class HandshakeStream {
  public:
    using executor_type = ReadySocket::executor_type;
    using next_layer_type = ReadySocket;

    // Takes the socket out of the `tcp_stream`, so that stream's timeouts no longer apply to the
    // connection.
    explicit HandshakeStream(beast::tcp_stream stream) : m_next(stream.release_socket()) {}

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

    // While capturing, a write reports full success without sending a byte, so the handshake code
    // above it carries on as if the answer had gone out.
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                if (!m_capturing) {
                    m_next.async_write_some(b, std::move(handler));
                    return;
                }
                // The bytes are copied before the initiation returns; the caller's buffers need to
                // last only until its handler runs.
                std::size_t size = 0;
                for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
                    asio::const_buffer piece(*it);
                    m_captured.append(static_cast<const char*>(piece.data()), piece.size());
                    size += piece.size();
                }
                // Posted, not called here: an asynchronous operation must not run its handler from
                // inside its initiating call.
                asio::post(get_executor(),
                           beast::bind_front_handler(std::move(handler), boost::system::error_code{}, size));
            },
            token, buffers);
    }

    // The WebSocket stream finds both teardown functions through its next layer's type; they pass
    // the work to Beast's own overloads for the wrapped socket.
    friend void teardown(beast::role_type role, HandshakeStream& stream, boost::system::error_code& ec) {
        using beast::websocket::teardown;
        teardown(role, stream.m_next, ec);
    }
    template <class Handler>
    friend void async_teardown(beast::role_type role, HandshakeStream& stream, Handler&& handler) {
        using beast::websocket::async_teardown;
        async_teardown(role, stream.m_next, std::forward<Handler>(handler));
    }

  private:
    ReadySocket m_next;
    bool m_capturing = false;
    std::string m_captured;
};

// The bytes of a handshake answer without the server library's `Server` line.
std::string without_server_line(std::string head) {
    // In "HTTP/1.1 101 Switching Protocols\r\nServer: x\r\n" the first line end is at 32, so
    // `line` is 34, `end` is 43 and 11 characters go, line end included. The status line itself is
    // not tested, the name is matched case-sensitively, and only the first match is removed.
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        std::size_t line = at + 2;
        if (head.compare(line, 7, "Server:") == 0) {
            std::size_t end = head.find("\r\n", line);
            if (end == std::string::npos) break;
            head.erase(line, end + 2 - line);
            break;
        }
        at = line;
    }
    return head;
}

// Runs a bridge while it keeps its connection's place in the count.
asio::awaitable<void> holding(common::net::ConnectionSlots::Slot slot, asio::awaitable<void> bridge) {
    (void)slot;
    // `slot` lives in this coroutine's frame, so the place is given back only once the bridge has
    // returned or thrown.
    co_await std::move(bridge);
}

}  // namespace

asio::awaitable<void> accept_and_bridge(beast::tcp_stream stream, const RequestHead& request,
                                        BridgeInputs inputs, common::net::ConnectionSlots::Slot slot,
                                        std::shared_ptr<asio::ssl::context> tls) {
    // Errors come back as values, so a failed handshake does not throw past the steps below.
    constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
    websocket::stream<HandshakeStream> socket(HandshakeStream(std::move(stream)));
    // Set before the accept, which runs it on the answer; `selected` is copied because `inputs` is
    // moved away later.
    socket.set_option(
        websocket::stream_base::decorator([selected = inputs.selected](websocket::response_type& response) {
            if (selected) response.set(http::field::sec_websocket_protocol, *selected);
        }));
    socket.next_layer().start_capture();
    auto [accept_error] = co_await socket.async_accept(request, as_result);
    // Ends the capture as well, so the bridge's later frames go straight to the socket.
    std::string answer = without_server_line(socket.next_layer().take_captured());
    // Written beneath the WebSocket layer, since these are raw HTTP bytes, and before the error
    // check, so a refusal captured from a failed accept still reaches the browser.
    auto [write_error, written] =
        co_await asio::async_write(socket.next_layer().next_layer(), asio::buffer(answer), as_result);
    (void)written;
    if (accept_error || write_error) co_return;
    // Fetched before the move below, which leaves `socket` unusable.
    auto executor = socket.get_executor();
    auto browser = std::make_unique<WsEndpoint<HandshakeStream>>(std::move(socket));
    asio::co_spawn(
        executor,
        holding(std::move(slot), proxy_websocket(std::move(browser), std::move(inputs), std::move(tls))),
        asio::detached);
}

}  // namespace tarnwick::vnc_proxy
