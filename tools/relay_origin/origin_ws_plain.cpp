// The test origin's WebSocket echo on plain connections; its socket operations are in
// origin_ws_{accept,read,write}.cpp.
#include <boost/beast/core/tcp_stream.hpp>

#include "origin_ws.hpp"

namespace relay_origin {

template boost::asio::awaitable<void> OriginServer::Impl::websocket_echo(boost::beast::tcp_stream, Request);

}  // namespace relay_origin
