#pragma once
/// The application: access rules, the three routers and the frame's own routes, and the
/// services it creates at start-up and cleans up at shut-down.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "computer_use/operations.hpp"
#include "computer_use/router.hpp"
#include "config.hpp"
#include "http/access_rules.hpp"
#include "http/route.hpp"
#include "http/served_application.hpp"
#include "input_tracking/operations.hpp"
#include "input_tracking/router.hpp"
#include "mcp/router.hpp"
#include "services/desktop_lane.hpp"
#include "services/operations.hpp"

namespace pellkin {

class Application final : public http::ServedApplication {
  public:
    /// Without `with_services` the start-up creates no service (the frame on its own).
    explicit Application(const config::Settings& settings, bool with_services = true);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    /// Creates the services and installs them into the routers, between the two start-up lines.
    boost::asio::awaitable<common::status> startup() override;
    /// Cleans up the tracker, then the driver, each when present, between the two shut-down lines.
    boost::asio::awaitable<common::status> shutdown() override;

    /// Tells the host check where the server listens.
    void set_listen_address(std::string address) override { m_access.set_listen_address(std::move(address)); }

    /// The answer that ends a request before routing (host, preflight, foreign origin), if any.
    std::optional<http::Response> screen(const http::Request& request) const override {
        return m_access.screen(request);
    }

    /// Whether the path's body is an action record; those bodies carry whole files and get a larger limit.
    bool takes_action_body(std::string_view path) const override;

    /// Routes one screened request: 404 and 405, the action model's 422, then the handler.
    boost::asio::awaitable<http::Response> handle(const http::Request& request) override;

    /// The input tracker's WebSocket endpoint.
    bool serves_websocket(std::string_view path) const override {
        return path == input_tracking::InputRouter::websocket_path;
    }
    boost::asio::awaitable<void> serve_websocket(std::unique_ptr<http::Upgrade> upgrade) override {
        return m_input_router.websocket_endpoint(std::move(upgrade));
    }
    void close_websockets() override { m_input_router.close_connections(); }

  private:
    void mount(std::string_view prefix, http::Routes routes);
    void add_own_routes();

    boost::asio::awaitable<http::Response> root(const http::Request& request);
    boost::asio::awaitable<http::Response> health_check(const http::Request& request);
    boost::asio::awaitable<http::Response> check_permissions(const http::Request& request);
    boost::asio::awaitable<http::Response> redirect_to_vnc(const http::Request& request);
    boost::asio::awaitable<http::Response> serve_novnc(const http::Request& request);
    boost::asio::awaitable<http::Response> computer_use_compatibility(models::ComputerAction action);

    config::Settings m_settings;
    bool m_with_services;
    http::AccessRules m_access;
    computer_use::ComputerRouter m_computer_router;
    input_tracking::InputRouter m_input_router;
    mcp::McpRouter m_mcp_router;
    http::Routes m_routes;

    // Declared before the services that take turns on it.
    services::DesktopLane m_desktop_lane;
    std::unique_ptr<services::DriverOperations> m_nut_service;
    std::unique_ptr<computer_use::ExecutorOperations> m_computer_service;
    std::unique_ptr<input_tracking::TrackerOperations> m_input_service;
};

}  // namespace pellkin
