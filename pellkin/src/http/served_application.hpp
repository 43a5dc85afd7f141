#pragma once
/// What the server serves, as the server sees it: start-up and shut-down, the screening and
/// routing of requests, and the one WebSocket endpoint.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "http/message.hpp"
#include "http/upgrade.hpp"

namespace pellkin::http {

class ServedApplication {
  public:
    virtual ~ServedApplication() = default;

    /// Runs before the socket listens; a failure ends the server with status 1.
    virtual boost::asio::awaitable<common::status> startup() = 0;
    /// Runs once serving has ended.
    virtual boost::asio::awaitable<common::status> shutdown() = 0;

    /// Tells the host check where the server listens.
    virtual void set_listen_address(std::string address) = 0;
    /// The answer that ends a request before routing, if any.
    virtual std::optional<Response> screen(const Request& request) const = 0;
    /// Whether the path's body gets the larger limit of an action record.
    virtual bool takes_action_body(std::string_view path) const = 0;
    /// Routes one screened request.
    virtual boost::asio::awaitable<Response> handle(const Request& request) = 0;

    /// Whether an upgrade request to the path goes to `serve_websocket`.
    virtual bool serves_websocket(std::string_view path) const = 0;
    /// Takes over the upgraded connection until it ends.
    virtual boost::asio::awaitable<void> serve_websocket(std::unique_ptr<Upgrade> upgrade) = 0;
    /// Ends every open WebSocket connection (the server is stopping).
    virtual void close_websockets() = 0;
};

}  // namespace pellkin::http
