// The test origin's WebSocket echo, both stream kinds: the writes, the ping and the close.
#include <boost/beast/core/tcp_stream.hpp>

#include "common/net/tls_stream.hpp"
#include "origin_ws_ops.hpp"

namespace relay_origin {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = common::net::TlsStream;
template WsEcho<PlainStream>::Result WsEcho<PlainStream>::write(Socket&, boost::asio::const_buffer);
template WsEcho<PlainStream>::Result WsEcho<PlainStream>::ping(Socket&);
template WsEcho<PlainStream>::Result WsEcho<PlainStream>::close(Socket&);
template WsEcho<TlsStream>::Result WsEcho<TlsStream>::write(Socket&, boost::asio::const_buffer);
template WsEcho<TlsStream>::Result WsEcho<TlsStream>::ping(Socket&);
template WsEcho<TlsStream>::Result WsEcho<TlsStream>::close(Socket&);

}  // namespace relay_origin
