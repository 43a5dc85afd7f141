#pragma once
/// The WebSocket side of the relay as its server sees it: the browser's handshake answered and
/// the bridge to the remote target started. Internal to the relay.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/net/ready_socket.hpp"
#include "common/net/server_limits.hpp"
#include "vnc_proxy/request_body.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tarnwick::vnc_proxy {

/// What a bridge takes from the upgrade request: its own copies, never the shared cells.
struct BridgeInputs {
    std::string target_url;
    std::string token;
    std::string device_id;
    std::vector<std::string> protocols;
    /// The subprotocol named in the browser's 101 answer.
    std::optional<std::string> selected;
};

/// The TLS settings of the bridge's client: the built-in roots (and a test anchor, if any).
std::shared_ptr<boost::asio::ssl::context> make_bridge_tls(const std::string& extra_ca_pem);

/// Answers the browser's handshake on `socket` with the standard answer (no `Server` line) and,
/// once the connection has switched, starts the bridge in a task of its own, which keeps the
/// connection's place in `slot` while it runs.
boost::asio::awaitable<void> accept_and_bridge(common::net::ReadySocket socket, const RequestHead& request,
                                               BridgeInputs inputs, common::net::ConnectionSlots::Slot slot,
                                               std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace tarnwick::vnc_proxy
