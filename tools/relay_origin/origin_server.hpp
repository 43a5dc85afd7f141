#pragma once
/// A scriptable remote origin for the relay's tests and benchmark: plain HTTP and, with a
/// certificate, HTTPS on 127.0.0.1, with echo, framing, encoding, redirect, status, stall and
/// WebSocket endpoints.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace relay_origin {

struct OriginOptions {
    /// PEM certificate chain and key; HTTPS is served only when both are given.
    std::string cert_pem;
    std::string key_pem;
    unsigned threads = 2;
};

class OriginServer {
  public:
    /// Starts listening on system-chosen ports; null when a listener cannot be opened.
    static std::unique_ptr<OriginServer> start(const OriginOptions& options);
    ~OriginServer();
    OriginServer(const OriginServer&) = delete;
    OriginServer& operator=(const OriginServer&) = delete;

    std::uint16_t http_port() const;
    /// Zero when HTTPS is not served.
    std::uint16_t https_port() const;
    /// Requests seen so far, control endpoints excepted.
    unsigned request_count() const;
    /// Answers sent beyond those asked for (/late).
    unsigned stray_answers() const;
    /// HTTP connections the origin has ended so far.
    unsigned closed_connections() const;
    /// One record per WebSocket connection: its handshake headers and the frames it received
    /// (pings, pongs, the close code). The same as GET /ws-records.
    nlohmann::json ws_records() const;

    struct Impl;

  private:
    explicit OriginServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace relay_origin
