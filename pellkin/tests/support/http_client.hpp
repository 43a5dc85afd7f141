#pragma once
/// A small blocking HTTP/1.1 client on raw sockets, so that tests control every byte sent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first value of a header, matched without regard to case.
    std::optional<std::string> header(const std::string& name) const;
    nlohmann::json json() const;
};

struct Call {
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    bool host = true;  ///< add "Host: 127.0.0.1:<port>" unless `headers` names one
};

/// Sends one request on a fresh connection and reads the answer until the server closes it.
Reply request(std::uint16_t port, const Call& call);

/// Sends raw bytes and answers everything the server wrote until it closed the connection.
std::string exchange_raw(std::uint16_t port, const std::string& bytes);

/// Parses the first answer of a raw exchange.
Reply parse_reply(const std::string& raw);

/// Whether something listens on 127.0.0.1:port.
bool port_in_use(std::uint16_t port);

/// A connected socket to 127.0.0.1:port (blocking, no time-outs); the caller closes it.
int connect_loopback(std::uint16_t port);

/// A connection the test keeps open and feeds by hand. What the server writes is collected by
/// a thread of its own until the server closes the connection.
class OpenConnection {
  public:
    explicit OpenConnection(std::uint16_t port);
    ~OpenConnection();
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

    /// Sends bytes; false once the server takes no more.
    bool send(std::string_view bytes);
    /// Waits (bounded) until the server has closed the connection; answers whether it did.
    bool wait_closed(std::chrono::seconds limit = std::chrono::seconds(10));
    /// Waits (bounded) until what was received holds `text`.
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(10));
    /// Everything received so far.
    std::string received() const;

  private:
    int m_fd;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_received;
    bool m_closed = false;
    std::thread m_reader;
};

}  // namespace test_support
