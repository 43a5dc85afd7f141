// The test origin's WebSocket echo on plain connections, with its socket operations.
#include <boost/beast/core/tcp_stream.hpp>

#include "origin_ws.hpp"
#include "origin_ws_ops.hpp"

namespace relay_origin {

template boost::asio::awaitable<void> OriginServer::Impl::websocket_echo(boost::beast::tcp_stream, Request);

}  // namespace relay_origin
