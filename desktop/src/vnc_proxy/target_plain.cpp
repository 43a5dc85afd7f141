// The bridge's connection to a ws:// target.
#include <boost/asio/connect.hpp>
#include <boost/beast/websocket.hpp>

#include "vnc_proxy/ready_socket.hpp"
#include "vnc_proxy/target_handshake.hpp"
#include "vnc_proxy/ws_endpoint.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Each failed step comes back as a null end with a message. The endpoints are tried in order until
// one accepts, and `connect_error` is set only when none did.
asio::awaitable<TargetConnection> connect_plain_target(asio::any_io_executor executor,
                                                       const tcp::resolver::results_type& endpoints,
                                                       const TargetHandshake& handshake) {
    beast::websocket::stream<ReadySocket> target(executor);
    auto [connect_error, endpoint] = co_await asio::async_connect(beast::get_lowest_layer(target), endpoints,
                                                                  asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_error) co_return TargetConnection{nullptr, connect_error.message()};
    boost::system::error_code ignored;
    // Turns off Nagle's batching so that small messages leave at once. A failure here costs only
    // latency, so it does not end the connection.
    beast::get_lowest_layer(target).set_option(tcp::no_delay(true), ignored);
    std::string failure;
    // A sentence left by the subprotocol check is more exact than the code's general text, so it
    // is preferred when there is one.
    if (auto ec = co_await target_handshake(target, handshake, failure))
        co_return TargetConnection{nullptr, failure.empty() ? ec.message() : failure};
    co_return TargetConnection{std::make_unique<WsEndpoint<ReadySocket>>(std::move(target)), {}};
}

}  // namespace tarnwick::vnc_proxy
