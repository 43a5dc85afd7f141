// The messages of a wss:// target: the bridge end over its stream.
#include <boost/beast/websocket.hpp>

#include "vnc_proxy/tls_target_socket.hpp"
#include "vnc_proxy/ws_endpoint.hpp"

namespace tarnwick::vnc_proxy {

std::unique_ptr<MessageEndpoint> tls_target_endpoint(TlsTargetSocket socket) {
    return std::make_unique<WsEndpoint<common::net::TlsStream>>(std::move(socket));
}

}  // namespace tarnwick::vnc_proxy
