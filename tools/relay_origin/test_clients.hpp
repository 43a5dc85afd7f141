#pragma once
/// Clients that play the browser against the relay: plain HTTP calls, raw byte exchanges and a
/// WebSocket client. Blocking, one connection each; for tests and the benchmark's load client.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relay_origin {

using Lines = std::vector<std::pair<std::string, std::string>>;

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    Lines headers;
    std::string body;
    /// Send the body with chunked transfer coding instead of a length.
    bool chunked = false;
    /// The `Host` value; "127.0.0.1:{port}" when unset, no line at all when set to empty.
    std::optional<std::string> host;
};

struct HttpReply {
    /// Empty when the exchange completed.
    std::string error;
    unsigned status = 0;
    Lines headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

/// One request on a fresh connection to 127.0.0.1:`port`.
HttpReply http_call(std::uint16_t port, const HttpCall& call);

/// Writes `bytes` and reads one answer (head and a body of its `Content-Length`), raw; or, with
/// `until_close`, everything until the relay closes the connection.
std::string raw_exchange(std::uint16_t port, const std::string& bytes, bool until_close = false);

/// Writes the head of a request that announces `announced` body bytes, sends `sent` of them and
/// closes the connection.
void send_and_drop(std::uint16_t port, const std::string& head, const std::string& partial_body);

/// A bare listener that keeps the exact bytes of the request heads it receives (the parsers of a
/// real server would trim what the tests must see) and answers each with an empty 200.
class HeadRecorder {
  public:
    HeadRecorder();
    ~HeadRecorder();
    std::uint16_t port() const;
    /// The raw heads received so far, in order.
    std::vector<std::string> heads() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

class WsClient {
  public:
    struct Message {
        enum class Kind { text, binary, closed, dropped } kind = Kind::dropped;
        std::string data;
        /// For `closed`: the code received, 1005 when the close carried none.
        int close_code = 0;
    };

    /// Opens ws://127.0.0.1:`port``target` with extra handshake lines; null on failure (`error` says why).
    static std::unique_ptr<WsClient> connect(std::uint16_t port, const std::string& target,
                                             const Lines& headers = {}, std::string* error = nullptr);
    ~WsClient();

    /// The subprotocol the handshake answer named, if any.
    const std::optional<std::string>& subprotocol() const;
    /// The handshake answer's header lines.
    const Lines& answer_headers() const;

    bool send(const std::string& data, bool text = true);
    /// The next data message, or the end of the connection.
    Message read();
    bool ping(const std::string& payload);
    /// Sends a close with `code` and `reason` and waits for the connection to end.
    void close(int code, const std::string& reason);
    /// Ping and pong payloads received so far (read() processes them).
    std::vector<std::string> pings() const;
    std::vector<std::string> pongs() const;

    struct Impl;

  private:
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace relay_origin
