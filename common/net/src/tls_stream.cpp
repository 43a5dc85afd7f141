/*
 * Runs TLS over a TCP stream and starts its handshake, reads, writes and closes, each ending in a
 * completion handler. A client names the expected peer before the handshake, and data flows after
 * it. The end is either the TLS shutdown alone or a teardown that goes on to close the TCP
 * connection, written as a state machine that each finished operation resumes. The inner stream
 * sits behind a pointer, so moving the outer object leaves it at the same address.
 */
#include "common/net/tls_stream.hpp"

#include <vector>

#include <array>

#include <openssl/ssl.h>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace common::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

struct TlsStream::Impl {
    Impl(beast::tcp_stream next, asio::ssl::context& context) : stream(std::move(next), context) {}
    asio::ssl::stream<beast::tcp_stream> stream;
    std::vector<char> gathering;
};

TlsStream::TlsStream(beast::tcp_stream stream, asio::ssl::context& context)
    : m_impl(std::make_unique<Impl>(std::move(stream), context)) {}

TlsStream::TlsStream(const executor_type& executor, asio::ssl::context& context)
    : TlsStream(beast::tcp_stream(executor), context) {}

TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

TlsStream::executor_type TlsStream::get_executor() noexcept {
    return m_impl->stream.next_layer().get_executor();
}

TlsStream::next_layer_type& TlsStream::next_layer() noexcept {
    return m_impl->stream.next_layer();
}

const TlsStream::next_layer_type& TlsStream::next_layer() const noexcept {
    return m_impl->stream.next_layer();
}

// Must come before the handshake, which sends the server's name and checks the certificate.
void TlsStream::verify_peer_name(const std::string& host) {
    error_code not_an_address;
    asio::ip::make_address(host, not_an_address);
    // Only a name goes out as the server's name: an address literal must not.
    if (not_an_address) SSL_set_tlsext_host_name(m_impl->stream.native_handle(), host.c_str());
    m_impl->stream.set_verify_mode(asio::ssl::verify_peer);
    // The certificate is matched against the host in both cases, name or address.
    m_impl->stream.set_verify_callback(asio::ssl::host_name_verification(host));
}

// The room is one vector reused by each call, so the next call may move or overwrite it. Bytes
// gathered here must be written out before more room is asked for.
asio::mutable_buffer TlsStream::gathering_room(std::size_t size) {
    m_impl->gathering.resize(size);
    return asio::buffer(m_impl->gathering);
}

void TlsStream::start_handshake(Side side, Done handler) {
    m_impl->stream.async_handshake(
        side == Side::client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server,
        std::move(handler));
}

void TlsStream::start_shutdown(Done handler) {
    m_impl->stream.async_shutdown(std::move(handler));
}

// May finish with fewer bytes than the room holds; the handler is told how many.
void TlsStream::start_read(asio::mutable_buffer room, Transfer handler) {
    m_impl->stream.async_read_some(room, std::move(handler));
}

// May take only part of the bytes, so the caller has to send the rest. The memory must stay valid
// until the handler runs.
void TlsStream::start_write(asio::const_buffer bytes, Transfer handler) {
    m_impl->stream.async_write_some(bytes, std::move(handler));
}

namespace {

// The TLS close, then the TCP connection's as WebSocket has it: what the peer still sends read
// and dropped until its end, the sending side shut (a server shuts it first), the socket closed.
// Written out rather than taken from the server library, whose own version posts in a way an
// erased handler does not allow.
class Teardown {
  public:
    // Keeps a reference, so the TLS stream has to outlive the teardown.
    Teardown(asio::ssl::stream<beast::tcp_stream>& stream, beast::role_type role)
        : m_stream(stream), m_server(role == beast::role_type::server) {}

    // Called first without arguments to begin, then with the result of each operation it started;
    // m_step tells which one has ended.
    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
        auto& socket = m_stream.next_layer().socket();
        switch (m_step) {
            case Step::start:
                // Set before the start, because std::move(self) carries this object's members away
                // with the operation.
                m_step = Step::tls_closed;
                m_stream.async_shutdown(std::move(self));
                return;
            case Step::tls_closed:
                // Remembered rather than returned at once, so that the TCP socket is closed even
                // when the TLS close fails.
                m_tls_error = ec;
                m_step = Step::draining;
                if (m_server) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
                // For a server, ec now holds the result of the shutdown above; for a client it is
                // still that of the TLS close.
                if (ec) break;
                socket.async_read_some(asio::buffer(m_scratch), std::move(self));
                return;
            case Step::draining:
                if (!ec) {
                    socket.async_read_some(asio::buffer(m_scratch), std::move(self));
                    return;
                }
                // The peer's end is the expected way for it to finish.
                if (ec != asio::error::eof) break;
                // Cleared so that an orderly end is reported as success.
                ec = {};
                if (!m_server) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
                break;
        }
        error_code ignored;
        socket.close(ignored);
        // The TLS error comes first: if that close failed and the TCP part went well, the handler
        // still gets the failure.
        self.complete(m_tls_error ? m_tls_error : ec);
    }

  private:
    enum class Step { start, tls_closed, draining };
    asio::ssl::stream<beast::tcp_stream>& m_stream;
    bool m_server;
    Step m_step = Step::start;
    error_code m_tls_error;
    std::array<char, 2048> m_scratch{};
};

}  // namespace

void TlsStream::start_teardown(beast::role_type role, Done handler) {
    // The stream is passed along for its executor, on which the composed operation keeps work
    // outstanding until it completes.
    asio::async_compose<Done, void(error_code)>(Teardown(m_impl->stream, role), handler, m_impl->stream);
}

// The blocking counterpart of start_teardown: the calling thread waits until the connection is
// down.
void TlsStream::close_now(beast::role_type role, error_code& ec) {
    using beast::websocket::teardown;
    teardown(role, m_impl->stream, ec);
}

}  // namespace common::net
