#pragma once
/// The HTTP/1.1 server of the companion: one event loop on the calling thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/net/server_limits.hpp"
#include "http/served_application.hpp"

namespace pellkin::http {

struct ServerOptions {
    std::string host;
    std::int64_t port = 0;
    bool auto_reload = false;          ///< restart when the program's own file is replaced
    std::string executable;            ///< the program's own file, watched in auto-reload mode
    bool handle_signals = true;        ///< SIGINT and SIGTERM stop serving
    common::net::ServerLimits limits;  ///< time-outs and the connection count
    std::function<void(std::uint16_t port)> on_listening;  ///< called once the socket listens
};

class Server {
  public:
    Server(ServedApplication& app, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Runs the start-up steps, serves until stopped, runs the shut-down steps.
    /// Answers the exit status: 0 after an orderly stop, 1 when start-up or binding failed.
    int run();

    /// Stops serving; safe to call from any thread.
    void stop();

    /// Whether serving ended because the program's file was replaced (auto-reload).
    bool reload_requested() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pellkin::http
