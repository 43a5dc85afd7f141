// The stand-in's server keeps the connection limits: a silent or idle connection, or a body that
// stops coming, is closed; an event stream stays open for as long as its client keeps it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class StandIn {
  public:
    explicit StandIn(const std::string& limits) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::setenv("STANDIN_ENGINE_CONNECTION_LIMITS", limits.c_str(), 1);
            ::execl(STANDIN_ENGINE_PROGRAM, STANDIN_ENGINE_PROGRAM, "serve", "--port", "0", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // "engine stand-in listening on http://127.0.0.1:<port>"
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const auto colon = line.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("the stand-in did not listen: " + line);
        m_port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    ~StandIn() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::uint16_t port() const { return m_port; }

  private:
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{20, 0};  // a connection wrongly kept open ends the wait, not the test run
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    return fd;
}

void send_text(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads until `text` arrives (true) or the connection ends or stays quiet too long (false).
bool read_until(int fd, std::string& seen, const std::string& text) {
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Whether the server closes the connection (rather than the wait running out).
bool closed_by_server(int fd, std::string& seen) {
    char buffer[4096];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(StandInServer, ClosesSilentAndIdleConnectionsAndKeepsEventStreams) {
    StandIn standin("head_ms=300,idle_ms=600");
    const std::string health = "GET /global/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    const int stream = connect_to(standin.port());
    send_text(stream, "GET /global/event HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string events;
    ASSERT_TRUE(read_until(stream, events, "server.connected"));

    const int half_sent = connect_to(standin.port());
    send_text(half_sent, "GET /global/health HTTP/1.1\r\n");
    const int idle = connect_to(standin.port());
    send_text(idle, health);
    std::string seen;
    EXPECT_TRUE(closed_by_server(half_sent, seen));
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(closed_by_server(idle, seen));
    EXPECT_NE(seen.find("\"healthy\":true"), std::string::npos);

    // Long past both limits, the stream still carries what happens.
    std::this_thread::sleep_for(1s);
    const int creating = connect_to(standin.port());
    send_text(
        creating,
        "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_TRUE(read_until(stream, events, "session.created"));
    for (int fd : {stream, half_sent, idle, creating}) ::close(fd);
}

bool healthy(std::uint16_t port) {
    const int fd = connect_to(port);
    send_text(fd, "GET /global/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string seen;
    const bool answered = closed_by_server(fd, seen) && seen.find("\"healthy\":true") != std::string::npos;
    ::close(fd);
    return answered;
}

TEST(StandInServer, ClosesBodiesThatStopComingAndKeepsAnswering) {
    StandIn standin("body_idle_ms=2000,body_ms=4000");
    // More stalled bodies than places: each newcomer takes the place of the longest stalled.
    std::vector<int> stalled;
    for (int i = 0; i < 1100; ++i) {
        stalled.push_back(connect_to(standin.port()));
        send_text(stalled.back(),
                  "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
    }
    EXPECT_TRUE(healthy(standin.port()));
    std::string seen;
    std::size_t closed = 0;
    while (closed < stalled.size() && closed_by_server(stalled[closed], seen)) ++closed;
    EXPECT_EQ(closed, stalled.size());
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(healthy(standin.port()));
    for (int fd : stalled) ::close(fd);
}

}  // namespace
