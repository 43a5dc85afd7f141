// The test origin's WebSocket echo on TLS connections; its socket operations are in
// origin_ws_tls_*.cpp.
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "origin_ws.hpp"

namespace relay_origin {

template boost::asio::awaitable<void> OriginServer::Impl::websocket_echo(
    boost::beast::ssl_stream<boost::beast::tcp_stream>, Request);

}  // namespace relay_origin
