// The messages of a wss:// target: the bridge end over its stream.
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "vnc_proxy/tls_target_socket.hpp"
#include "vnc_proxy/ws_endpoint.hpp"

namespace tarnwick::vnc_proxy {

std::unique_ptr<MessageEndpoint> tls_target_endpoint(TlsTargetSocket socket) {
    return std::make_unique<WsEndpoint<boost::beast::ssl_stream<boost::beast::tcp_stream>>>(
        std::move(socket));
}

}  // namespace tarnwick::vnc_proxy
