#pragma once
/// A small blocking WebSocket client on raw sockets, for the input-tracking feed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class WsClient {
  public:
    /// Connects and upgrades "/api/input/ws"; `status` tells the handshake's answer (101 when open).
    WsClient(std::uint16_t port, std::vector<std::pair<std::string, std::string>> headers = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    int status() const { return m_status; }
    const std::string& handshake() const { return m_handshake; }

    void send_text(const std::string& text);
    /// The next text message within `limit`, or nothing (timeout or closed).
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    /// Sends a close frame and closes the socket.
    void close();

  private:
    bool fill(std::size_t size, std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    int m_status = 0;
    std::string m_handshake;
    std::string m_buffer;
};

}  // namespace test_support
