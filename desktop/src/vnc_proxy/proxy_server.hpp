#pragma once
/// The relay's loopback server: started once per relay, drained when its shutdown signal arrives.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net/server_limits.hpp"
#include "common/result.hpp"
#include "vnc_proxy/relay_limits.hpp"

namespace boost::asio {
class io_context;
}

namespace tarnwick::vnc_proxy {

struct ProxyContext;
struct ProxyServer;

/// The sending end of a relay's one-shot shutdown signal. Dropping it unsent counts as sending.
class ShutdownSender {
  public:
    ShutdownSender() = default;
    explicit ShutdownSender(std::weak_ptr<ProxyServer> server) : m_server(std::move(server)) {}
    ShutdownSender(ShutdownSender&& other) noexcept : m_server(std::move(other.m_server)) {
        other.m_server.reset();
    }
    ShutdownSender& operator=(ShutdownSender&& other) noexcept;
    ShutdownSender(const ShutdownSender&) = delete;
    ShutdownSender& operator=(const ShutdownSender&) = delete;
    ~ShutdownSender();

    /// Delivers the signal; false when the server had already ended.
    bool send();

  private:
    std::weak_ptr<ProxyServer> m_server;
};

/// Binds 127.0.0.1:`port`, starts the server task on `io` and answers its shutdown signal;
/// fails when the port cannot be bound. `extra_ca_pem` is added to the bridge's built-in roots.
/// Browser connections are served on `lanes` (contexts run by one thread each), or on strands
/// of `io` when none are given.
common::result<ShutdownSender> start_proxy_server(boost::asio::io_context& io, std::uint16_t port,
                                                  const ProxyContext& context,
                                                  const std::string& extra_ca_pem,
                                                  const common::net::ServerLimits& limits = {},
                                                  const std::vector<boost::asio::io_context*>& lanes = {},
                                                  const RelayLimits& relay_limits = {});

}  // namespace tarnwick::vnc_proxy
