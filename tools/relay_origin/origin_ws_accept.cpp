// The test origin's WebSocket echo, both stream kinds: the handshake.
#include <boost/beast/core/tcp_stream.hpp>

#include "common/net/tls_stream.hpp"
#include "origin_ws_ops.hpp"

namespace relay_origin {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = common::net::TlsStream;
template WsEcho<PlainStream>::Result WsEcho<PlainStream>::accept(Socket&, const Request&);
template WsEcho<TlsStream>::Result WsEcho<TlsStream>::accept(Socket&, const Request&);

}  // namespace relay_origin
