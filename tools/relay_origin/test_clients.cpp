#include "test_clients.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/text.hpp"

namespace relay_origin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Header names compare without regard to case, as HTTP requires.
bool same_name(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

}  // namespace

// Returns the first match only; use count() to detect a repeated header.
std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) return v;
    }
    return std::nullopt;
}

std::size_t HttpReply::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& line : headers) n += same_name(line.first, name) ? 1 : 0;
    return n;
}

// Builds the request text by hand, so repeated or unusual headers go out exactly as given. On a
// connect, write or read failure the reply carries only the error text.
HttpReply http_call(std::uint16_t port, const HttpCall& call) {
    HttpReply reply;
    asio::io_context io;
    tcp::socket socket(io);
    error_code ec;
    socket.connect(loopback(port), ec);
    if (ec) {
        reply.error = ec.message();
        return reply;
    }
    std::string head = call.method + " " + call.target + " HTTP/1.1\r\n";
    std::string host = call.host.value_or("127.0.0.1:" + std::to_string(port));
    if (!host.empty()) head += "Host: " + host + "\r\n";
    for (const auto& [name, value] : call.headers) head += name + ": " + value + "\r\n";
    std::string body;
    if (call.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        // Three chunks, so the relay has to join them.
        std::size_t third = call.body.size() / 3 + 1;
        // A 10-byte body gives third = 4 and chunks of 4, 4 and 2 bytes. The + 1 keeps the step
        // above zero for bodies under 3 bytes, which would otherwise loop forever.
        for (std::size_t at = 0; at < call.body.size(); at += third) {
            auto piece = call.body.substr(at, third);
            char size[32];
            // Chunk sizes are hexadecimal: 26 bytes are announced as 1a.
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            body += size + piece + "\r\n";
        }
        // The zero-size chunk ends the body; an empty body consists of it alone.
        body += "0\r\n\r\n";
    } else if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
        // POST and PUT announce a length of 0 even without a body; other methods then send no
        // length header.
        head += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
        body = call.body;
    }
    head += "\r\n";
    asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(head), asio::buffer(body)}, ec);
    if (ec) {
        reply.error = ec.message();
        return reply;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default body limit so that large answers can be read.
    parser.body_limit(boost::none);
    // An answer to HEAD may announce a length but has no body; without the skip the read would
    // wait for bytes that never come.
    parser.skip(call.method == "HEAD");
    http::read(socket, buffer, parser, ec);
    if (ec) {
        reply.error = ec.message();
        return reply;
    }
    auto& response = parser.get();
    reply.status = response.result_int();
    for (const auto& field : response)
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    reply.body = std::move(response.body());
    return reply;
}

// Sends the bytes unaltered and returns the raw answer, empty if the connection fails. With
// until_close it collects everything up to the end of the stream; otherwise it stops after one
// answer, framed by Content-Length.
std::string raw_exchange(std::uint16_t port, const std::string& bytes, bool until_close) {
    asio::io_context io;
    tcp::socket socket(io);
    error_code ec;
    socket.connect(loopback(port), ec);
    if (ec) return {};
    asio::write(socket, asio::buffer(bytes), ec);
    std::string received;
    if (until_close) {
        asio::read(socket, asio::dynamic_buffer(received), ec);
        return received;
    }
    // read_until may take in body bytes beyond the blank line, so head_end, not received.size(),
    // marks where the head stops.
    std::size_t head_end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n", ec);
    if (ec && head_end == 0) return received;
    std::size_t length = 0;
    const std::string lowered = common::ascii_lower(std::string_view(received).substr(0, head_end));
    if (auto at = lowered.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the search text, line break and colon included; stoul skips the
        // space before the number.
        length = std::stoul(lowered.substr(at + 17));
    }
    if (received.size() < head_end + length) {
        // With a head of 80 bytes, a length of 10 and 84 bytes received, 6 are still missing.
        std::size_t missing = head_end + length - received.size();
        std::string rest(missing, '\0');
        asio::read(socket, asio::buffer(rest), ec);
        received += rest;
    }
    // Cuts off whatever arrived after the first answer.
    return received.substr(0, head_end + length);
}

// Sends the head and the partial body, then closes both directions without reading an answer, so
// the peer sees a client vanish mid-request.
void send_and_drop(std::uint16_t port, const std::string& head, const std::string& partial_body) {
    asio::io_context io;
    tcp::socket socket(io);
    error_code ec;
    socket.connect(loopback(port), ec);
    if (ec) return;
    asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(head), asio::buffer(partial_body)}, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// The acceptor is built from io, so io must stay declared first. Port 0 lets the system choose a
// free port. The mutex guards heads and stopping, which both threads use.
struct HeadRecorder::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io, loopback(0)};
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::string> heads;
    bool stopping = false;
};

HeadRecorder::HeadRecorder() : m_impl(std::make_unique<Impl>()) {
    // The thread holds a plain pointer to Impl, valid because the destructor joins before Impl is
    // freed. Connections are served one after another.
    m_impl->thread = std::thread([impl = m_impl.get()] {
        for (;;) {
            error_code ec;
            tcp::socket socket(impl->io);
            impl->acceptor.accept(socket, ec);
            if (ec) return;
            {
                std::lock_guard guard(impl->lock);
                // Tested after accept, since the destructor's own connection is what ends the
                // wait; that connection is not recorded.
                if (impl->stopping) return;
            }
            std::string received;
            std::size_t end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n", ec);
            // A peer that leaves before completing its head is not recorded, and the loop goes on.
            if (ec) continue;
            {
                std::lock_guard guard(impl->lock);
                // Keeps the head with its closing blank line and drops any body bytes read along
                // with it.
                impl->heads.push_back(received.substr(0, end));
            }
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            asio::write(socket, asio::buffer(answer), ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    });
}

HeadRecorder::~HeadRecorder() {
    {
        // The flag must be set before the connection below. Otherwise the thread could accept it,
        // see no stop and wait for a head, while join waits for the thread with the connection
        // still open.
        std::lock_guard guard(m_impl->lock);
        m_impl->stopping = true;
    }
    // Wake the blocking accept with one last connection.
    error_code ec;
    tcp::socket poke(m_impl->io);
    poke.connect(loopback(port()), ec);
    m_impl->thread.join();
}

std::uint16_t HeadRecorder::port() const {
    return m_impl->acceptor.local_endpoint().port();
}

std::vector<std::string> HeadRecorder::heads() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->heads;
}

// The mutex covers only pings and pongs; the stream itself is not guarded.
struct WsClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    std::optional<std::string> subprotocol;
    Lines answer_headers;
    mutable std::mutex lock;
    std::vector<std::string> pings;
    std::vector<std::string> pongs;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Closes the TCP socket without a WebSocket close frame; call close() first for an orderly end.
WsClient::~WsClient() {
    error_code ec;
    m_impl->ws.next_layer().close(ec);
}

// Connect and handshake share one error code, so either failure returns null, with the reason in
// error if the caller passed a pointer.
std::unique_ptr<WsClient> WsClient::connect(std::uint16_t port, const std::string& target,
                                            const Lines& headers, std::string* error) {
    auto impl = std::make_unique<Impl>();
    error_code ec;
    impl->ws.next_layer().connect(loopback(port), ec);
    if (!ec) {
        // Capturing headers by reference works because the decorator runs inside the handshake
        // call below.
        impl->ws.set_option(websocket::stream_base::decorator([&headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) request.insert(name, value);
        }));
        impl->ws.read_message_max(128u * 1024 * 1024);
        websocket::response_type answer;
        impl->ws.handshake(answer, "127.0.0.1:" + std::to_string(port), target, ec);
        if (!ec) {
            for (const auto& field : answer) {
                impl->answer_headers.emplace_back(std::string(field.name_string()),
                                                  std::string(field.value()));
            }
            if (auto it = answer.find(http::field::sec_websocket_protocol); it != answer.end()) {
                impl->subprotocol = std::string(it->value());
            }
        }
    }
    if (ec) {
        if (error) *error = ec.message();
        return nullptr;
    }
    Impl* raw = impl.get();
    // Captures the Impl address, which stays the same when the unique_ptr moves into the WsClient.
    // Beast calls this while reading, so the answer to a ping shows up in pongs() only once read()
    // has processed it.
    impl->ws.control_callback([raw](websocket::frame_type kind, beast::string_view payload) {
        std::lock_guard guard(raw->lock);
        if (kind == websocket::frame_type::ping) raw->pings.emplace_back(payload);
        if (kind == websocket::frame_type::pong) raw->pongs.emplace_back(payload);
    });
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

const std::optional<std::string>& WsClient::subprotocol() const {
    return m_impl->subprotocol;
}

const Lines& WsClient::answer_headers() const {
    return m_impl->answer_headers;
}

bool WsClient::send(const std::string& data, bool text) {
    error_code ec;
    m_impl->ws.text(text);
    m_impl->ws.write(asio::buffer(data), ec);
    return !ec;
}

// Blocks for one whole message. A close frame yields closed with its code; any other error yields
// dropped with the error text as data.
WsClient::Message WsClient::read() {
    beast::flat_buffer buffer;
    error_code ec;
    m_impl->ws.read(buffer, ec);
    Message message;
    if (ec == websocket::error::closed) {
        message.kind = Message::Kind::closed;
        auto code = m_impl->ws.reason().code;
        // 1005 is the standard's code for a close frame that carried no status.
        message.close_code = code == websocket::close_code::none ? 1005 : static_cast<int>(code);
        return message;
    }
    if (ec) {
        message.kind = Message::Kind::dropped;
        message.data = ec.message();
        return message;
    }
    message.kind = m_impl->ws.got_text() ? Message::Kind::text : Message::Kind::binary;
    message.data = beast::buffers_to_string(buffer.data());
    return message;
}

bool WsClient::ping(const std::string& payload) {
    error_code ec;
    // The payload ends at its first NUL byte, and the protocol allows at most 125 bytes.
    m_impl->ws.ping(websocket::ping_data(payload.c_str()), ec);
    return !ec;
}

void WsClient::close(int code, const std::string& reason) {
    error_code ec;
    // Beast sends the close frame, then waits for the peer's, discarding messages that arrive
    // before it.
    m_impl->ws.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
}

std::vector<std::string> WsClient::pings() const {
    // Returns a copy made under the lock, so the caller can keep it while later frames are added.
    std::lock_guard guard(m_impl->lock);
    return m_impl->pings;
}

std::vector<std::string> WsClient::pongs() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->pongs;
}

}  // namespace relay_origin
