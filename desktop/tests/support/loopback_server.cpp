/*
 * Serves scripted HTTP over plain sockets. One thread accepts connections and starts a worker for
 * each, which wraps the descriptor in a ServerConnection and runs the test's script on it. The
 * connection collects received bytes in m_pending, from which read_request cuts one request at a
 * time. Destroying the server stops the accepting thread first and then waits for every script to
 * return.
 */
#include "support/loopback_server.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/text.hpp"

namespace test_support {

namespace {

using common::ascii_lower;

std::string trim(std::string_view text) {
    return std::string(common::trim(text, " \t\r\n"));
}

}  // namespace

// Compares exactly, and read_request stores names in lower case, so "Content-Length" would never
// match.
std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

std::size_t ReceivedRequest::header_count(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                  [&](const auto& header) { return header.first == name; }));
}

ServerConnection::~ServerConnection() {
    close();
}

// The descriptor is reset to -1 so that the destructor does nothing after a script has closed the
// connection itself; a second close could hit a number already reused by another thread.
void ServerConnection::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool ServerConnection::fill() {
    char buffer[65536];
    const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    m_pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Bytes beyond the request stay in m_pending for the next call, so a client may send several
// requests at once. A hang-up in the middle of a head or body also gives nullopt.
std::optional<ReceivedRequest> ServerConnection::read_request() {
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    const std::string head = m_pending.substr(0, end);
    m_pending.erase(0, end + 4);

    ReceivedRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first = request_line.find(' ');
    const auto second = request_line.find(' ', first + 1);
    request.method = request_line.substr(0, first);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4,
    // "/a".
    request.target = request_line.substr(first + 1, second - first - 1);
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    if (auto length = request.header("content-length")) {
        const std::size_t wanted = std::stoul(*length);
        while (m_pending.size() < wanted)
            if (!fill()) return std::nullopt;
        request.body = m_pending.substr(0, wanted);
        m_pending.erase(0, wanted);
    } else if (ascii_lower(request.header("transfer-encoding").value_or("")) == "chunked") {
        for (;;) {
            std::size_t size_end;
            while ((size_end = m_pending.find("\r\n")) == std::string::npos)
                if (!fill()) return std::nullopt;
            const std::size_t size = std::stoul(m_pending.substr(0, size_end), nullptr, 16);
            // Waits for the size line, the data and both line ends: "5\r\nhello\r\n" has size_end
            // 1 and needs 1 + 2 + 5 + 2 = 10 bytes. The last chunk, "0\r\n\r\n", is consumed the
            // same way before the loop ends.
            while (m_pending.size() < size_end + 2 + size + 2)
                if (!fill()) return std::nullopt;
            request.body += m_pending.substr(size_end + 2, size);
            m_pending.erase(0, size_end + 2 + size + 2);
            if (size == 0) break;
        }
    }
    return request;
}

bool ServerConnection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return where SIGPIPE would end the test process.
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void ServerConnection::wait_until_closed() {
    char buffer[4096];
    while (::recv(m_fd, buffer, sizeof buffer, 0) > 0) {
    }
}

LoopbackServer::LoopbackServer(Script script) : m_script(std::move(script)) {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname reads it back below.
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket and the members declared after
    // m_acceptor.
    m_acceptor = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    m_stopping = true;
    ::shutdown(m_listen_fd, SHUT_RDWR);
    // Joined before the descriptor is closed and the workers are walked, so nothing polls a closed
    // socket or adds a worker meanwhile. A script still waiting for its client holds up the
    // destructor.
    m_acceptor.join();
    ::close(m_listen_fd);
    std::lock_guard lock(m_mutex);
    for (auto& worker : m_workers) worker.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackServer::accept_loop() {
    while (!m_stopping) {
        pollfd waiting{m_listen_fd, POLLIN, 0};
        // The 200 ms limit makes the loop look at m_stopping again even when no client comes.
        if (::poll(&waiting, 1, 200) <= 0) continue;
        const int fd = ::accept(m_listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        ++m_connections;
        std::lock_guard lock(m_mutex);
        // All workers call the same m_script, so state it captures is shared between overlapping
        // connections.
        m_workers.emplace_back([this, fd] {
            ServerConnection connection(fd);
            m_script(connection);
        });
    }
}

// Headers come without line ends, and none is added: 200, "OK" and "Content-Length: 2" give
// "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n".
std::string http_head(int status, const std::string& reason, const std::vector<std::string>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

}  // namespace test_support
