#pragma once
/// A scriptable HTTP/1.1 server on 127.0.0.1 with a free port, for tests of HTTP clients.
/// Each connection runs the test's script on its own thread, so a script may stall, split
/// writes, send fewer bytes than announced or wait for the client to hang up.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

/// A request as the server received it. Header names are lower-cased; repeated ones are kept in order.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first value of header `name` (lower case), if any.
    std::optional<std::string> header(const std::string& name) const;
    std::size_t header_count(const std::string& name) const;
};

/// One accepted connection, handed to the script.
class ServerConnection {
  public:
    explicit ServerConnection(int fd) : m_fd(fd) {}
    ~ServerConnection();
    /// Reads the next request (body by Content-Length or chunked); nullopt when the client hung up.
    std::optional<ReceivedRequest> read_request();
    /// Writes all of `bytes`; false once the client is gone.
    bool write(std::string_view bytes);
    /// Blocks until the client closes its end (or resets it).
    void wait_until_closed();
    void close();

  private:
    bool fill();
    int m_fd;
    std::string m_pending;
};

class LoopbackServer {
  public:
    using Script = std::function<void(ServerConnection&)>;
    explicit LoopbackServer(Script script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    /// Connections accepted so far.
    int connections() const { return m_connections.load(); }

  private:
    void accept_loop();
    Script m_script;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

/// A minimal head: status line, the given headers, a blank line.
std::string http_head(int status, const std::string& reason, const std::vector<std::string>& headers);

}  // namespace test_support
