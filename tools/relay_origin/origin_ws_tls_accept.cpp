// The test origin's WebSocket echo on TLS connections: the handshake.
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "origin_ws_ops.hpp"

namespace relay_origin {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
template WsEcho<TlsStream>::Result WsEcho<TlsStream>::accept(Socket&, const Request&);

}  // namespace relay_origin
