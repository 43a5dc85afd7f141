/*
 * Opens a WebSocket to the loopback port, sends masked text frames and reads the replies, blocking
 * the calling thread. The constructor does the HTTP upgrade and keeps bytes that follow the header
 * block in m_buffer, where the frame stream begins. receive() takes whole frames off the front of
 * that buffer, and fill() does the socket reads for both, bounded by a deadline. After close() the
 * descriptor is gone, so it must be the last call that uses the connection.
 */
#include "support/ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

WsClient::WsClient(std::uint16_t port, std::vector<std::pair<std::string, std::string>> headers) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    std::string request = "GET /api/input/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    (void)!::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_buffer.find("\r\n\r\n") == std::string::npos)
        if (!fill(m_buffer.size() + 1, deadline)) break;
    const auto end = m_buffer.find("\r\n\r\n");
    // The handshake ends with the blank line; the server's first frame may already follow it and
    // must stay buffered for receive().
    m_handshake = m_buffer.substr(0, end == std::string::npos ? m_buffer.size() : end + 4);
    m_buffer.erase(0, m_handshake.size());
    // In "HTTP/1.1 101 ..." the three digits start at offset 9. A shorter reply leaves the status
    // 0.
    if (m_handshake.size() > 12) m_status = std::stoi(m_handshake.substr(9, 3));
    if (m_status != 101) {
        // A refusal: its body follows until the server closes.
        fill(std::string::npos, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        // A size of npos is never reached, so that fill() ended at the server's close or after
        // five seconds.
        m_handshake += m_buffer;
        m_buffer.clear();
    }
}

WsClient::~WsClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// Reads until the buffer holds at least `size` bytes, possibly more. On false, what did arrive
// stays buffered.
bool WsClient::fill(std::size_t size, std::chrono::steady_clock::time_point deadline) {
    char chunk[65536];
    while (m_buffer.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

void WsClient::send_text(const std::string& text) {
    std::string frame;
    // 0x81 is a final text frame. The protocol requires clients to mask, hence the 0x80 bit in the
    // length byte.
    frame += static_cast<char>(0x81);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        // 126 announces a two-byte big-endian length: 300 bytes go out as 0x01 0x2c.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((text.size() >> 8) & 0xff);
        frame += static_cast<char>(text.size() & 0xff);
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    (void)!::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string message;
    for (;;) {
        if (!fill(2, deadline)) return std::nullopt;
        const auto opcode = static_cast<unsigned char>(m_buffer[0]) & 0x0f;
        std::uint64_t length = static_cast<unsigned char>(m_buffer[1]) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            if (!fill(4, deadline)) return std::nullopt;
            length = (std::uint64_t(static_cast<unsigned char>(m_buffer[2])) << 8) |
                     static_cast<unsigned char>(m_buffer[3]);
            header = 4;
        } else if (length == 127) {
            if (!fill(10, deadline)) return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<unsigned char>(m_buffer[2 + i]);
            header = 10;
        }
        // Nothing is erased until the whole frame is here, so a timeout midway leaves it intact
        // for the next call.
        if (!fill(header + length, deadline)) return std::nullopt;
        const bool final = static_cast<unsigned char>(m_buffer[0]) & 0x80;
        std::string payload = m_buffer.substr(header, length);
        m_buffer.erase(0, header + length);
        if (opcode == 0x8) return std::nullopt;
        // A text message may come in several frames.
        if (opcode == 0x1 || opcode == 0x0) {
            // Frames "ab" (not final) and "cd" (final) give "abcd". Pings and binary frames are
            // dropped unanswered.
            message += payload;
            if (final) return message;
        }
    }
}

void WsClient::close() {
    // The zero mask leaves the payload as it stands: 0x03e8 is 1000, normal closure.
    const unsigned char frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};
    (void)!::send(m_fd, frame, sizeof frame, MSG_NOSIGNAL);
    ::shutdown(m_fd, SHUT_WR);
    // Let the server see the close before the socket goes.
    std::string rest;
    fill(m_buffer.size() + 1, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    ::close(m_fd);
    // Keeps the destructor from closing a descriptor number that may since belong to something
    // else.
    m_fd = -1;
}

}  // namespace test_support
