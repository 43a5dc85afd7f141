// What a local peer can do to the real program's connections: huge or endless bodies, heads
// that never end, idle and surplus connections, a full descriptor table, memory running out in
// one request. The program must go on answering everyone else.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string head(const std::string& method, const std::string& path, std::uint16_t port,
                 const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
           "\r\n";
}

bool healthy(std::uint16_t port) {
    return request(port, {"GET", "/health", {}, {}}).status == 200;
}

// The process's user and system time, from /proc.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stol(field);
        if (index == 15) break;
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// The process's address space now, in bytes.
std::uint64_t address_space(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether the server has closed (or reset) a connection the test still holds.
bool closed_by_server(int fd) {
    char byte = 0;
    const auto received = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return received == 0 || (received < 0 && errno == ECONNRESET);
}

struct Descriptors {
    std::vector<int> fds;
    ~Descriptors() {
        for (int fd : fds) ::close(fd);
    }
};

// ---- bodies ---------------------------------------------------------------------------------

TEST(Bodies, AreRefusedPastTheirLimitWithoutTheProcessReservingThem) {
    TempFolder files;
    auto served = serve({{"DEFAULT_FILE_PATH", files.path().string()}});
    for (const char* route : {"/api/computer/action", "/computer-use", "/computer-use/action"}) {
        // A declared length far past the limit is refused before a byte of the body is read.
        OpenConnection huge(served.port);
        huge.send(head("POST", route, served.port,
                       "Content-Type: application/json\r\nContent-Length: 100000000000\r\n"));
        ASSERT_TRUE(huge.wait_for("\r\n\r\n")) << route;
        EXPECT_EQ(parse_reply(huge.received()).status, 413) << route;
        EXPECT_TRUE(contains(huge.received(), R"({"detail":"Request body too large"})"));
    }

    // A chunked body is counted as it arrives: refused once it passes 256 MiB.
    OpenConnection endless(served.port);
    endless.send(head("POST", "/api/computer/action", served.port, "Transfer-Encoding: chunked\r\n"));
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";  // 1 MiB each
    std::size_t sent = 0;
    while (sent < 300 && endless.received().empty() && endless.send(chunk)) ++sent;
    ASSERT_TRUE(endless.wait_for("\r\n\r\n"));
    EXPECT_EQ(parse_reply(endless.received()).status, 413);
    EXPECT_GE(sent, 256u);

    // Within the limit, a body larger than other routes take is an action like any other.
    const std::string data(12 << 20, 'A');  // Base64 of 9 MiB
    const auto written =
        request(served.port, {"POST",
                              "/api/computer/action",
                              {},
                              R"({"action":"write_file","path":"big.bin","data":")" + data + R"("})"});
    EXPECT_EQ(written.status, 200) << written.body.substr(0, 200);
    EXPECT_EQ(std::filesystem::file_size(files.path() / "big.bin"), 9u << 20);
    EXPECT_EQ(request(served.port, {"POST", "/api/input/start", {}, std::string(2 << 20, ' ')}).status, 413);
    EXPECT_TRUE(healthy(served.port));
}

TEST(Bodies, MemoryRunningOutInOneRequestEndsThatConnectionOnly) {
    auto served = serve({});
    // A keep-alive connection that has answered before and must go on answering.
    OpenConnection bystander(served.port);
    bystander.send(head("GET", "/health", served.port));
    ASSERT_TRUE(bystander.wait_for("Service is healthy"));

    // Leave the process little room to grow, then send a body it cannot hold.
    const pid_t pid = served.program->pid();
    const rlimit room{address_space(pid) + (48ull << 20), RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &room, nullptr), 0);
    OpenConnection greedy(served.port);
    greedy.send(head("POST", "/api/computer/action", served.port, "Transfer-Encoding: chunked\r\n"));
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
    for (int i = 0; i < 200 && greedy.received().empty() && greedy.send(chunk); ++i) {
    }
    EXPECT_TRUE(greedy.wait_closed());
    EXPECT_EQ(parse_reply(greedy.received()).status, 500);

    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::prlimit(pid, RLIMIT_AS, &unlimited, nullptr);
    bystander.send(head("GET", "/", served.port));
    EXPECT_TRUE(bystander.wait_for("PellKin Core API"));
    EXPECT_TRUE(healthy(served.port));
    EXPECT_TRUE(
        contains(served.program->stderr_text(),
                 "http.server - ERROR - Out of memory reading the body of POST /api/computer/action"));
}

TEST(Bodies, ThatStopComingAreClosedAndNeverLockOutOthers) {
    auto served = serve({{"PELLKIN_CONNECTION_LIMITS", "body_idle_ms=2000,body_ms=4000"}});
    // More stalled bodies than places, on a route that reads them, a route that refuses them
    // after reading, and a route with the larger action limit.
    const std::array<std::string, 3> heads{
        head("POST", "/api/computer/action", served.port, "Content-Length: 100\r\n"),
        head("POST", "/api/computer/action", served.port,
             "Origin: http://elsewhere.example\r\nContent-Length: 100\r\n"),
        head("POST", "/api/input/start", served.port, "Content-Length: 100\r\n")};
    Descriptors stalled;
    for (std::size_t i = 0; i < 1100; ++i) {
        stalled.fds.push_back(connect_loopback(served.port));
        const std::string part = heads[i % heads.size()] + "{";
        (void)::send(stalled.fds.back(), part.data(), part.size(), MSG_NOSIGNAL);
    }
    EXPECT_TRUE(healthy(served.port));
    EXPECT_TRUE(eventually(
        [&] { return std::all_of(stalled.fds.begin(), stalled.fds.end(), closed_by_server); }, 60s));
    EXPECT_TRUE(healthy(served.port));
}

TEST(Bodies, MustKeepArrivingAndEndInTime) {
    auto served = serve({{"PELLKIN_CONNECTION_LIMITS", "body_idle_ms=1000,body_ms=3000"}});
    // Pauses shorter than the idle limit between the parts of a body are fine.
    OpenConnection paused(served.port);
    const std::string body = R"({"action":"wait","duration":0})";
    paused.send(head("POST", "/api/computer/action", served.port,
                     "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                body.substr(0, 5));
    for (std::size_t at = 5; at < body.size(); at += 10) {
        std::this_thread::sleep_for(300ms);
        paused.send(body.substr(at, 10));
    }
    EXPECT_TRUE(paused.wait_for("executed successfully"));

    // A byte now and then is not enough: the whole body has its own limit.
    OpenConnection trickle(served.port);
    trickle.send(head("POST", "/api/computer/action", served.port, "Content-Length: 100\r\n"));
    bool closed = false;
    for (int sent = 0; sent < 100 && !closed; ++sent) {
        closed = !trickle.send("a") || trickle.wait_closed(0s);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(trickle.received().empty());
    EXPECT_TRUE(healthy(served.port));
}

// ---- time-outs --------------------------------------------------------------------------------

TEST(Timeouts, SilentAndIdleConnectionsAreClosedWhileBusyOnesStay) {
    auto served = serve({{"PELLKIN_CONNECTION_LIMITS", "head_ms=1000,idle_ms=2000"}});
    OpenConnection silent(served.port);
    OpenConnection half_sent(served.port);
    half_sent.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    OpenConnection idle(served.port);
    idle.send(head("GET", "/health", served.port));
    ASSERT_TRUE(idle.wait_for("Service is healthy"));

    // A connection that keeps asking, and a feed that keeps talking, for longer than both limits.
    OpenConnection busy(served.port);
    WsClient feed(served.port);
    ASSERT_EQ(feed.status(), 101);
    const int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(busy.send(head("GET", "/health", served.port))) << round;
        feed.send_text("ping");
        EXPECT_EQ(feed.receive(), "pong") << round;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(eventually([&] {
        const std::string text = busy.received();
        int answers = 0;
        for (auto at = text.find("Service is healthy"); at != std::string::npos;
             at = text.find("Service is healthy", at + 1))
            ++answers;
        return answers == rounds;
    }));

    for (auto* closed : {&silent, &half_sent, &idle}) EXPECT_TRUE(closed->wait_closed());
    EXPECT_TRUE(silent.received().empty());
    EXPECT_TRUE(half_sent.received().empty());
    EXPECT_TRUE(healthy(served.port));
}

// ---- connection count and descriptors -------------------------------------------------------

TEST(Connections, PastTheMaximumANewConnectionIsClosedAtOnce) {
    auto served = serve({{"PELLKIN_CONNECTION_LIMITS", "max_connections=8"}});
    // Feeds are busy for as long as they are open: none waits for a request head.
    std::vector<std::unique_ptr<WsClient>> feeds;
    for (int i = 0; i < 8; ++i) {
        feeds.push_back(std::make_unique<WsClient>(served.port));
        ASSERT_EQ(feeds.back()->status(), 101) << i;
    }
    OpenConnection surplus(served.port);
    surplus.send(head("GET", "/health", served.port));
    // Closed without an answer long before any time-out could end it.
    EXPECT_TRUE(surplus.wait_closed());
    EXPECT_TRUE(surplus.received().empty());
    for (auto& feed : feeds) {
        feed->send_text("ping");
        EXPECT_EQ(feed->receive(), "pong");
    }

    feeds.pop_back();
    EXPECT_TRUE(eventually([&] { return healthy(served.port); }));
}

TEST(Connections, ANewConnectionTakesThePlaceOfTheOneWaitingLongestForAHead) {
    auto served = serve({{"PELLKIN_CONNECTION_LIMITS", "max_connections=4"}});
    WsClient feed(served.port);
    ASSERT_EQ(feed.status(), 101);
    // Waiting for a head, longest first: between requests, silent, half-sent.
    std::vector<std::unique_ptr<OpenConnection>> waiting;
    const auto answered = [&] {
        waiting.push_back(std::make_unique<OpenConnection>(served.port));
        waiting.back()->send(head("GET", "/health", served.port));
        return waiting.back()->wait_for("Service is healthy");
    };
    ASSERT_TRUE(answered());
    waiting.push_back(std::make_unique<OpenConnection>(served.port));
    waiting.push_back(std::make_unique<OpenConnection>(served.port));
    waiting.back()->send("GET /health HTTP/1.1\r\nHo");

    // Each newcomer is answered, then waits between requests itself; the fourth one's place is
    // that of the first newcomer.
    for (std::size_t round = 0; round < 4; ++round) {
        ASSERT_TRUE(answered()) << round;
        EXPECT_TRUE(waiting[round]->wait_closed()) << round;
        EXPECT_FALSE(waiting[round + 1]->wait_closed(0s)) << round;
    }
    EXPECT_TRUE(waiting[1]->received().empty());
    EXPECT_TRUE(waiting[2]->received().empty());
    feed.send_text("ping");
    EXPECT_EQ(feed.receive(), "pong");
    for (std::size_t open = 4; open < waiting.size(); ++open) {
        waiting[open]->send(head("GET", "/", served.port));
        EXPECT_TRUE(waiting[open]->wait_for("PellKin Core API")) << open;
    }
}

TEST(Connections, ThousandsOfIdleConnectionsLeaveHealthAnswering) {
    auto served = serve({});
    const pid_t pid = served.program->pid();
    const std::size_t before = open_descriptors(pid);
    Descriptors idle;
    for (int i = 0; i < 5000; ++i) {
        idle.fds.push_back(connect_loopback(served.port));
        const std::string part = "GET /health HTTP/1.1\r\nHo";
        (void)::send(idle.fds.back(), part.data(), part.size(), MSG_NOSIGNAL);
    }
    // Past the maximum, each one has taken the place of an older one.
    ASSERT_TRUE(eventually([&] { return closed_by_server(idle.fds[5000 - 1024 - 1]); }));
    EXPECT_TRUE(healthy(served.port));
    EXPECT_EQ(request(served.port, {"GET", "/", {}, {}}).status, 200);
    EXPECT_TRUE(eventually([&] { return open_descriptors(pid) <= before + 1024; }));
}

TEST(Connections, AFullDescriptorTableDoesNotKeepACoreBusy) {
    auto served = serve({});
    const pid_t pid = served.program->pid();
    const rlimit few{64, 64};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &few, nullptr), 0);
    Descriptors waiting;
    for (int i = 0; i < 100; ++i) {
        waiting.fds.push_back(connect_loopback(served.port));
        const std::string part = "GET /health HTTP/1.1\r\n";
        (void)::send(waiting.fds.back(), part.data(), part.size(), MSG_NOSIGNAL);
    }
    ASSERT_TRUE(eventually([&] { return open_descriptors(pid) >= 60; }));
    // Connections keep waiting in the backlog: every accept fails for want of a descriptor.
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(5s);
    EXPECT_LT(cpu_seconds(pid) - before, 0.5);

    // Once descriptors are free again, the service answers.
    for (int fd : waiting.fds) ::close(fd);
    waiting.fds.clear();
    EXPECT_TRUE(eventually([&] { return healthy(served.port); }));
}

}  // namespace
