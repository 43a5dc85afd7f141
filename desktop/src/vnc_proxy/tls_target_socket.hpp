#pragma once
/// The secure target's WebSocket stream, shared by the two TLS units: one connects and shakes
/// hands, the other runs the messages, so neither compiles all of it.

#include <memory>

#include <boost/beast/websocket/stream_fwd.hpp>

#include "common/net/tls_stream.hpp"
#include "vnc_proxy/message_endpoint.hpp"

namespace tarnwick::vnc_proxy {

using TlsTargetSocket = boost::beast::websocket::stream<common::net::TlsStream>;

/// The bridge end over a connected secure target.
std::unique_ptr<MessageEndpoint> tls_target_endpoint(TlsTargetSocket socket);

}  // namespace tarnwick::vnc_proxy
