#pragma once
/// The routes under "/api/computer": actions, screenshots and the pointer position.

#include "computer_use/operations.hpp"
#include "http/route.hpp"

namespace pellkin::computer_use {

class ComputerRouter {
  public:
    /// Installs the executor; the router does not own it.
    void set_computer_service(ExecutorOperations& service) { m_service = &service; }

    /// The routes, with paths relative to the mount point.
    http::Routes routes();

  private:
    boost::asio::awaitable<http::Response> execute_action(models::ComputerAction action);
    boost::asio::awaitable<http::Response> take_screenshot(const http::Request& request);
    boost::asio::awaitable<http::Response> get_cursor_position(const http::Request& request);

    ExecutorOperations* m_service = nullptr;
};

/// Runs one executor action, turning an escaping exception into a failure text.
boost::asio::awaitable<common::result<nlohmann::ordered_json>> run_action(
    ExecutorOperations& service, const models::ComputerAction& action);

}  // namespace pellkin::computer_use
