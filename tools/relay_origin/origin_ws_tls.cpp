// The test origin's WebSocket echo on TLS connections; its socket operations are in
// origin_ws_{accept,read,write}.cpp.
#include "common/net/tls_stream.hpp"

#include "origin_ws.hpp"

namespace relay_origin {

template boost::asio::awaitable<void> OriginServer::Impl::websocket_echo(common::net::TlsStream, Request);

}  // namespace relay_origin
