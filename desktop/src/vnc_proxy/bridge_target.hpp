#pragma once
/// The target side of a bridge: the URL it is given, read into its parts, and the connection to
/// it, one unit per stream kind.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "vnc_proxy/bridge.hpp"
#include "vnc_proxy/message_endpoint.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tarnwick::vnc_proxy {

struct TargetUrl {
    std::string scheme;
    std::string host;       // as written, brackets of an IPv6 literal included
    std::string port_text;  // empty when the URL names none
    std::string target;     // path and query
};

/// Scheme "://" authority path-and-query, the one kind of URL a bridge is given.
common::result<TargetUrl> parse_target(std::string_view url);

/// The headers the bridge adds to the target's handshake, with the subprotocols offered.
struct TargetHandshake {
    const TargetUrl* url = nullptr;
    const std::string* token = nullptr;
    const std::string* device_id = nullptr;
    const std::vector<std::string>* protocols = nullptr;
};

/// A connected target, or why not (the text of the failure line).
struct TargetConnection {
    std::unique_ptr<MessageEndpoint> endpoint;
    std::string failure;
};

boost::asio::awaitable<TargetConnection> connect_plain_target(
    boost::asio::any_io_executor executor, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const TargetHandshake& handshake);

/// `host` is the name the certificate must carry (brackets removed).
boost::asio::awaitable<TargetConnection> connect_tls_target(
    boost::asio::any_io_executor executor, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    const TargetHandshake& handshake, boost::asio::ssl::context& tls, const std::string& host);

/// Connects to the inputs' target and passes messages both ways until either side ends.
boost::asio::awaitable<void> proxy_websocket(std::unique_ptr<MessageEndpoint> browser, BridgeInputs inputs,
                                             std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace tarnwick::vnc_proxy
