#pragma once
// The stand-in's HTTP side: accepts connections, answers routes with JSON, and keeps
// "/global/event" streams open for the event hub.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/net/server_limits.hpp"

namespace standin {

class EventHub;
class RouteTable;

/// Serves connections from `acceptor` until it closes, within `limits`; `print_logs` logs one
/// line per request.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, const RouteTable& routes,
                                         EventHub& hub, bool print_logs,
                                         const common::net::ServerLimits& limits);

}  // namespace standin
