// The test origin's HTTP answers on TLS connections.
#include <boost/beast/core/tcp_stream.hpp>

#include "common/net/tls_stream.hpp"

#include "origin_http.hpp"

namespace relay_origin {

using TlsStream = common::net::TlsStream;

// Compiles the serve template, and the answers it calls, for TLS streams in this unit.
template boost::asio::awaitable<void> OriginServer::Impl::serve(TlsStream);

boost::asio::awaitable<void> OriginServer::Impl::serve_tls(boost::asio::ip::tcp::socket socket) {
    // start sets tls before it spawns the secure accept loop, so it is filled here.
    TlsStream stream(boost::beast::tcp_stream(std::move(socket)), *tls);
    auto [handshake_error] = co_await stream.async_handshake(
        TlsStream::Side::server, boost::asio::as_tuple(boost::asio::use_awaitable));
    // Such a connection ends before serve, so no request is counted.
    if (handshake_error) co_return;
    co_await serve(std::move(stream));
}

}  // namespace relay_origin
