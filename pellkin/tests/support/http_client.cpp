/*
 * Talks to a server on the loopback address in two ways. For one-shot calls, request() builds the
 * bytes, exchange_raw() sends them and reads until the connection ends, and parse_reply() splits
 * the result. OpenConnection instead keeps its socket open and lets a reader thread gather the
 * output, with a mutex and a condition variable between that thread and the waiting test. Both
 * ways connect through connect_loopback(), but only the one-shot path sets a receive time-out.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "common/text.hpp"

namespace test_support {

namespace {

using common::iequals_ascii;

int connect_to(std::uint16_t port) {
    const int fd = connect_loopback(port);
    // A server that wrongly keeps the connection open must not hang the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

}  // namespace

std::optional<std::string> Reply::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (iequals_ascii(key, name)) return value;
    return std::nullopt;
}

nlohmann::json Reply::json() const {
    // Parsing does not throw: a body that is not JSON gives a discarded value, which the caller
    // can detect with is_discarded().
    return nlohmann::json::parse(body, nullptr, false);
}

std::string exchange_raw(std::uint16_t port, const std::string& bytes) {
    const int fd = connect_to(port);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would by default end the whole test process.
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Leaves only the sending loop: a server may answer and stop reading before the request is
        // complete, and that answer is still collected below.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    char buffer[65536];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        // Covers the server's close, an error and the ten-second time-out alike; what arrived
        // before is returned in each case.
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return received;
}

Reply parse_reply(const std::string& raw) {
    Reply reply;
    const auto head_end = raw.find("\r\n\r\n");
    // Without the blank line that ends the headers, the reply keeps status 0 and stays empty.
    if (head_end == std::string::npos) return reply;
    const std::string head = raw.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, so twelve characters are the least that
    // can hold it.
    if (status_line.size() >= 12) reply.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers.emplace_back(line.substr(0, colon), value);
    }
    std::string rest = raw.substr(head_end + 4);
    // Cuts off whatever follows the first answer: with length 5, "helloHTTP/1.1 ..." becomes
    // "hello". Without the header, the body is everything up to the close.
    if (const auto length = reply.header("Content-Length")) rest = rest.substr(0, std::stoul(*length));
    reply.body = rest;
    return reply;
}

Reply request(std::uint16_t port, const Call& call) {
    std::string bytes = call.method + " " + call.path + " HTTP/1.1\r\n";
    bool has_host = false;
    bool has_connection = false;
    for (const auto& [name, value] : call.headers) {
        has_host = has_host || iequals_ascii(name, "Host");
        has_connection = has_connection || iequals_ascii(name, "Connection");
        bytes += name + ": " + value + "\r\n";
    }
    if (call.host && !has_host) bytes += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // exchange_raw() reads until the server closes, so a kept-alive connection would hold the call
    // until the receive time-out.
    if (!has_connection) bytes += "Connection: close\r\n";
    // A body that is set but empty still sends its headers, with Content-Length 0.
    if (call.body) {
        bytes += "Content-Type: application/json\r\n";
        bytes += "Content-Length: " + std::to_string(call.body->size()) + "\r\n";
    }
    bytes += "\r\n";
    if (call.body) bytes += *call.body;
    return parse_reply(exchange_raw(port, bytes));
}

int connect_loopback(std::uint16_t port) {
    // SOCK_CLOEXEC keeps programs started by the tests from inheriting the socket, which would
    // hold the connection open after it is closed here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

OpenConnection::OpenConnection(std::uint16_t port) : m_fd(connect_loopback(port)) {
    m_reader = std::thread([this] {
        char buffer[65536];
        for (;;) {
            // The blocking read happens before the lock is taken, so waiting tests can look at the
            // state while the server is silent.
            const auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            std::lock_guard lock(m_mutex);
            if (n <= 0) {
                m_closed = true;
                m_changed.notify_all();
                return;
            }
            m_received.append(buffer, static_cast<std::size_t>(n));
            m_changed.notify_all();
        }
    });
}

OpenConnection::~OpenConnection() {
    ::shutdown(m_fd, SHUT_RDWR);
    // The shutdown before this wakes a blocked recv(), so the thread can end. The descriptor is
    // closed only after the join, because the thread uses it until then.
    m_reader.join();
    ::close(m_fd);
}

bool OpenConnection::send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool OpenConnection::wait_closed(std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_closed; });
}

bool OpenConnection::wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    // Searches everything received so far, so a text split over several reads is still found.
    return m_changed.wait_for(lock, limit, [&] { return m_received.find(text) != std::string::npos; });
}

std::string OpenConnection::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool port_in_use(std::uint16_t port) {
    try {
        ::close(connect_to(port));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace test_support
