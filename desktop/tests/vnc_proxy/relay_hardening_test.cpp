// The relay against hostile peers on 127.0.0.1: a browser announcing or sending more than the
// limits, an origin announcing a huge answer, streaming without end or stalling, a request with
// two Host lines, bodies that stop arriving. After each, the relay still answers.

#include <algorithm>
#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "relay_fixture.hpp"

namespace relay_test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The process's resident memory, in bytes.
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// A browser connection held open by the test.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    bool send(const std::string& bytes) {
        boost::system::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
        return !ec;
    }
    /// The answer's head, with the line break that ends it.
    std::string head() {
        boost::system::error_code ec;
        const std::size_t end = asio::read_until(m_socket, asio::dynamic_buffer(m_pending), "\r\n\r\n", ec);
        std::string head = m_pending.substr(0, end);
        m_pending.erase(0, end);
        return head;
    }
    /// One whole answer with a length: its status and its body; status 0 when the connection
    /// ends first.
    std::pair<unsigned, std::string> answer() {
        const std::string text = head();
        if (text.size() < 12) return {0, {}};
        std::size_t length = 0;
        const std::string lowered = common::ascii_lower(text);
        if (auto at = lowered.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoul(lowered.substr(at + 17));
        boost::system::error_code ec;
        if (m_pending.size() < length)
            asio::read(m_socket, asio::dynamic_buffer(m_pending),
                       asio::transfer_exactly(length - m_pending.size()), ec);
        std::string body = m_pending.substr(0, length);
        m_pending.erase(0, length);
        return {static_cast<unsigned>(std::stoul(text.substr(9, 3))), body};
    }
    /// Reads up to `count` more bytes; fewer when the connection ends first.
    std::size_t read(std::size_t count) {
        std::size_t got = std::min(count, m_pending.size());
        m_pending.erase(0, got);
        std::vector<char> piece(64 * 1024);
        while (got < count) {
            boost::system::error_code ec;
            const std::size_t n =
                m_socket.read_some(asio::buffer(piece.data(), std::min(piece.size(), count - got)), ec);
            got += n;
            if (ec) break;
        }
        return got;
    }
    /// Everything until the relay closes the connection.
    std::string rest() {
        boost::system::error_code ec;
        asio::read(m_socket, asio::dynamic_buffer(m_pending), ec);
        return std::exchange(m_pending, {});
    }

  private:
    asio::io_context m_io;
    tcp::socket m_socket;
    std::string m_pending;
};

class RelayHardeningTest : public RelayTest {
  protected:
    void SetUp() override {
        RelayTest::SetUp();
        // Far beyond what a loaded machine takes for a handshake and a head: only the tests of
        // a silent origin wait less, and they say so.
        use_origin_wait(20s);
    }

    /// Builds the relay's state anew, with `wait` as the longest it waits for an origin's head and for
    /// each of its body's bytes. Call before start_relay().
    void use_origin_wait(std::chrono::milliseconds wait) {
        vnc_proxy::RelayOptions options{certificates().ca_pem};
        options.relay_limits.request_body_limit = 64 * 1024;
        options.relay_limits.answer_body_limit = 64u * 1024 * 1024;
        options.relay_limits.upstream_head_timeout = wait;
        options.relay_limits.upstream_idle_timeout = wait;
        options.limits = common::net::parse_server_limits("body_idle_ms=300,body_ms=1500").value();
        options.lanes = [runtime = m_runtime.get()] { return runtime->lanes(2); };
        m_state = std::make_unique<vnc_proxy::VncProxyState>(m_runtime->io(), std::move(options));
    }

    std::string host_line(std::uint16_t port) const {
        return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }

    // The relay answers an ordinary request on a fresh connection.
    void expect_answering(std::uint16_t port) {
        auto reply = relay_origin::http_call(port, {"GET", "/status/200"});
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.status, 200u);
    }
};

TEST_F(RelayHardeningTest, RequestBodiesOverTheLimitAreRefusedBeforeTheyReachTheOrigin) {
    const std::uint16_t port = start_relay();
    const unsigned before = m_origin->request_count();
    struct Case {
        std::string name;
        std::string request;
        std::string status_line;
    };
    auto chunked = [](std::size_t size) {
        std::string body;
        for (std::size_t sent = 0; sent < size; sent += 4096)
            body += "1000\r\n" + std::string(4096, 'b') + "\r\n";
        return body + "0\r\n\r\n";
    };
    const std::vector<Case> cases = {
        {"an announced 10^11 bytes, one of them sent",
         "POST /echo HTTP/1.1\r\n" + host_line(port) + "Content-Length: 100000000000\r\n\r\n{",
         "HTTP/1.1 413 "},
        {"one byte over the limit announced",
         "POST /echo HTTP/1.1\r\n" + host_line(port) + "Content-Length: 65537\r\n\r\n", "HTTP/1.1 413 "},
        {"a chunked body that grows past the limit",
         "POST /echo HTTP/1.1\r\n" + host_line(port) + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(80 * 1024),
         "HTTP/1.1 413 "},
        {"a length that does not parse",
         "POST /echo HTTP/1.1\r\n" + host_line(port) + "Content-Length: 1e11\r\n\r\n", "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = until_closed(port, c.request);
        ASSERT_TRUE(answer) << "the relay kept the connection open";
        EXPECT_EQ(answer->rfind(c.status_line, 0), 0u) << *answer;
        expect_answering(port);
    }
    EXPECT_EQ(m_origin->request_count(), before + cases.size());

    // At the limit, every byte arrives.
    const std::string whole(64 * 1024, 'w');
    EXPECT_EQ(echo_through(port, {"POST", "/echo", {}, whole})["body_size"], whole.size());
    EXPECT_EQ(echo_through(port, {"POST", "/echo", {}, whole, true})["body_size"], whole.size());
}

TEST_F(RelayHardeningTest, HugeStalledAndTruncatedAnswersFailAloneOnBothForwardingPaths) {
    // Short enough for a test, long enough that the answers that do come are not cut on a
    // loaded machine.
    use_origin_wait(2s);
    const std::uint16_t port = start_relay();
    struct Case {
        std::string name;
        std::string target;
        std::string line;  // the failure line, without its "[vnc_proxy] " tag
    };
    const std::vector<Case> cases = {
        {"an announced 10^11 bytes", "/claim?n=100000000000&send=10",
         "读取响应体失败: the answer announces 100000000000 bytes, over the relay's limit of 67108864"},
        {"a head that never ends", "/dribble-head", "HTTP 转发失败: no answer within 2000 ms"},
        {"a body that stops", "/claim?n=1000&send=10&then=stall",
         "读取响应体失败: no data received for 2000 ms"},
    };
    for (const bool secure : {false, true}) {
        ASSERT_TRUE(
            vnc_proxy::start_vnc_proxy(*m_state, secure ? origin_https() : origin_http(), k_token, k_device));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (secure ? " (https)" : " (http)"));
            auto reply = relay_origin::http_call(port, {"GET", c.target});
            EXPECT_EQ(reply.status, 502u) << reply.error;
            EXPECT_EQ(reply.body, "");
            EXPECT_TRUE(eventually([&] {
                return count_lines(m_capture->err(), "[vnc_proxy] " + c.line) >= (secure ? 2 : 1);
            })) << m_capture->err();
            expect_answering(port);
        }
        // A body that breaks off after the head went out: the browser's connection is cut short.
        RawConnection cut(port);
        ASSERT_TRUE(cut.send("GET /claim?n=5000000&send=1048576 HTTP/1.1\r\n" + host_line(port) + "\r\n"));
        const std::string head = cut.head();
        EXPECT_NE(head.find("Content-Length: 5000000\r\n"), std::string::npos) << head;
        EXPECT_LT(cut.read(5000000), 5000000u);
        expect_answering(port);
    }
}

TEST_F(RelayHardeningTest, AnEndlessAnswerStreamsWithBoundedMemoryUntilItsLimit) {
    const std::uint16_t port = start_relay();
    // The relay holds at most a few buffers per connection; the old whole-body buffering would
    // have held everything read.
    constexpr std::size_t k_bound = 48u * 1024 * 1024;
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        ASSERT_TRUE(
            vnc_proxy::start_vnc_proxy(*m_state, secure ? origin_https() : origin_http(), k_token, k_device));
        const std::size_t start = resident_bytes();
        RawConnection endless(port);
        ASSERT_TRUE(endless.send("GET /endless HTTP/1.1\r\n" + host_line(port) + "\r\n"));
        const std::string head = endless.head();
        EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
        EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
        // A reader that pauses: nothing piles up meanwhile.
        EXPECT_EQ(endless.read(1024 * 1024), 1024u * 1024);
        std::this_thread::sleep_for(1s);
        EXPECT_LT(resident_bytes(), start + k_bound);
        expect_answering(port);
        // A reader that reads: the body flows until the relay's limit, then the connection ends.
        std::size_t peak = 0;
        std::size_t read = 0;
        for (std::size_t got = 1; got > 0; read += got) {
            got = endless.read(8u * 1024 * 1024);
            peak = std::max(peak, resident_bytes());
        }
        EXPECT_GT(read, 60u * 1024 * 1024);
        EXPECT_LT(read, 70u * 1024 * 1024);
        EXPECT_LT(peak, start + k_bound);
        expect_answering(port);
    }
    EXPECT_EQ(
        count_lines(m_capture->err(),
                    "[vnc_proxy] 读取响应体失败: the answer grew past the relay's limit of 67108864 bytes"),
        2);
}

TEST_F(RelayHardeningTest, ARequestAnOriginDroppedGoesOnceMoreOnlyWhenThatIsSafe) {
    const std::uint16_t port = start_relay();
    auto request = [&](const std::string& method, const std::string& target, const std::string& body = {}) {
        return method + " " + target + " HTTP/1.1\r\n" + host_line(port) +
               (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
               body;
    };
    // The request reached the origin on a kept connection, which then ended without an answer:
    // only a request that may be repeated goes again (and meets the same end).
    struct Case {
        std::string method;
        std::string body;
        unsigned seen;
    };
    const std::vector<Case> cases = {
        {"POST", "x=1", 1}, {"PATCH", "x=1", 1}, {"GET", "", 2}, {"PUT", "x=1", 2}, {"DELETE", "", 2},
    };
    // Over https the library's own pool carries the requests: one that may not be repeated goes
    // on a connection of its own, so the library has no kept connection to send it again after.
    for (const bool secure : {false, true}) {
        ASSERT_TRUE(
            vnc_proxy::start_vnc_proxy(*m_state, secure ? origin_https() : origin_http(), k_token, k_device));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.method + (secure ? " (https)" : " (http)"));
            RawConnection browser(port);
            ASSERT_TRUE(browser.send(request("GET", "/status/200")));
            ASSERT_EQ(browser.answer().first, 200u);
            const unsigned before = m_origin->request_count();
            ASSERT_TRUE(browser.send(request(c.method, "/vanish", c.body)));
            EXPECT_EQ(browser.answer(), std::make_pair(502u, std::string()));
            if (secure && c.seen > 1)
                EXPECT_LE(m_origin->request_count() - before, c.seen);
            else
                EXPECT_EQ(m_origin->request_count() - before, c.seen);
        }
    }
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token, k_device));
    // A kept connection the origin ended while it waited has carried no byte of the next
    // request: that request goes on a new connection, once, whatever its method.
    RawConnection browser(port);
    const unsigned closed = m_origin->closed_connections();
    ASSERT_TRUE(browser.send(request("GET", "/then-close")));
    ASSERT_EQ(browser.answer(), std::make_pair(200u, std::string("closing")));
    ASSERT_TRUE(eventually([&] { return m_origin->closed_connections() > closed; }));
    const unsigned before = m_origin->request_count();
    ASSERT_TRUE(browser.send(request("POST", "/echo", "x=1")));
    EXPECT_EQ(browser.answer().first, 200u);
    EXPECT_EQ(m_origin->request_count() - before, 1u);
}

TEST_F(RelayHardeningTest, AnOriginsExtraAnswerNeverAnswersAnotherRequest) {
    const std::uint16_t port = start_relay();
    const std::string get_echo = "GET /echo HTTP/1.1\r\n" + host_line(port) + "\r\n";
    auto is_echo = [](const std::pair<unsigned, std::string>& answer) {
        return answer.first == 200u && answer.second.rfind("{\"body\"", 0) == 0;
    };

    // A second answer that comes only once its connection is used again: no other browser
    // connection uses that connection.
    RawConnection late(port);
    ASSERT_TRUE(late.send("GET /late?stale=next HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    ASSERT_EQ(late.answer(), std::make_pair(200u, std::string("first")));
    for (int i = 0; i < 4; ++i) {
        RawConnection other(port);
        ASSERT_TRUE(other.send(get_echo));
        EXPECT_TRUE(is_echo(other.answer())) << "browser connection " << i;
    }

    // A second answer that arrives while its connection waits: the connection is not used again.
    RawConnection idle(port);
    const unsigned strays = m_origin->stray_answers();
    ASSERT_TRUE(idle.send("GET /late?stale=idle HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    ASSERT_EQ(idle.answer(), std::make_pair(200u, std::string("first")));
    ASSERT_TRUE(eventually([&] { return m_origin->stray_answers() > strays; }));
    ASSERT_TRUE(idle.send(get_echo));
    EXPECT_TRUE(is_echo(idle.answer()));

    // An origin that answers from the head reads the body as a request of its own: that answer
    // must not become the answer of the browser's next request.
    const std::string hidden = "GET /status/201 HTTP/1.1\r\nHost: origin\r\n\r\n";
    RawConnection early(port);
    ASSERT_TRUE(early.send("POST /early HTTP/1.1\r\n" + host_line(port) + "Content-Length: " +
                           std::to_string(hidden.size()) + "\r\n\r\n" + hidden + get_echo));
    EXPECT_EQ(early.answer(), std::make_pair(200u, std::string("early")));
    EXPECT_TRUE(is_echo(early.answer()));
}

TEST_F(RelayHardeningTest, AStatusOutside100To599IsAnswered502OnBothForwardingPaths) {
    const std::uint16_t port = start_relay();
    struct Case {
        std::string line;  // the origin's status line after "HTTP/1.1 "
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"046 OK", 502},
        {"099 Low", 502},
        {"600 High", 502},
        {"999 High", 502},
        {"599 Top", 599},
        {"200 OK", 200},
        // An empty reason, with or without its blank, as HTTP lets an origin send it.
        {"200", 200},
        {"201 ", 201},
    };
    // One send-failure line for each refusal (libcurl names codes under 100 in its own words).
    auto failure_lines = [&] {
        std::istringstream lines(m_capture->err());
        int n = 0;
        for (std::string l; std::getline(lines, l);)
            n += l.rfind("[vnc_proxy] HTTP 转发失败: ", 0) == 0 ? 1 : 0;
        return n;
    };
    const std::string ours =
        "[vnc_proxy] HTTP 转发失败: the answer's status is not a three-digit code from 100 to 599";
    for (const bool secure : {false, true}) {
        ASSERT_TRUE(
            vnc_proxy::start_vnc_proxy(*m_state, secure ? origin_https() : origin_http(), k_token, k_device));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line + (secure ? " (https)" : " (http)"));
            std::string target = "/status-line?line=" + c.line;
            std::replace(target.begin(), target.end(), ' ', '+');
            auto reply = relay_origin::http_call(port, {"GET", target});
            EXPECT_EQ(reply.error, "");
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.status == 502 ? "" : "ok");
        }
        EXPECT_TRUE(eventually([&] { return failure_lines() == (secure ? 8 : 4); })) << m_capture->err();
        EXPECT_GE(count_lines(m_capture->err(), ours), secure ? 6 : 4);
    }
}

TEST_F(RelayHardeningTest, TwoHostLinesAreRefused) {
    const std::uint16_t port = start_relay();
    const std::string own = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string foreign = "Host: evil.example\r\n";
    const unsigned before = m_origin->request_count();
    for (const auto& hosts : {own + foreign, foreign + own, own + own}) {
        const std::string answer =
            relay_origin::raw_exchange(port, "GET /echo HTTP/1.1\r\n" + hosts + "\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << hosts << answer;
    }
    EXPECT_EQ(m_origin->request_count(), before);
    expect_answering(port);
}

// A body framed in a way the relay does not read is refused before anything reaches the origin,
// and its bytes are never read as a request of their own.
TEST_F(RelayHardeningTest, TransferCodingsOtherThanChunkedAreRefusedBeforeAnythingIsForwarded) {
    const std::uint16_t port = start_relay();
    const std::string body = "5\r\nhello\r\n0\r\n\r\n";
    const std::string smuggled = "GET /status/201 HTTP/1.1\r\n" + host_line(port) + "\r\n";
    const unsigned before = m_origin->request_count();
    for (const std::string codings :
         {"Transfer-Encoding: xchunked\r\n", "Transfer-Encoding: chunked, identity\r\n",
          "Transfer-Encoding: identity\r\n", "Transfer-Encoding: gzip, chunked\r\n",
          "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "Transfer-Encoding: \r\n"}) {
        const std::string answer = relay_origin::raw_exchange(
            port, "POST /echo HTTP/1.1\r\n" + host_line(port) + codings + "\r\n" + body + smuggled, true);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << codings << answer;
        EXPECT_EQ(answer.find("201"), std::string::npos) << codings << answer;
    }
    EXPECT_EQ(m_origin->request_count(), before);
    // The one coding the relay reads passes, in any letter case.
    const std::string answer =
        relay_origin::raw_exchange(port,
                                   "POST /echo HTTP/1.1\r\n" + host_line(port) +
                                       "Transfer-Encoding:  Chunked \r\nConnection: close\r\n\r\n" + body,
                                   true);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("hello"), std::string::npos) << answer;
    expect_answering(port);
}

TEST_F(RelayHardeningTest, BodiesThatStopArrivingCloseTheirConnections) {
    const std::uint16_t port = start_relay();
    const std::string head = "POST /echo HTTP/1.1\r\n" + host_line(port) + "Content-Length: 100\r\n\r\n";
    // Many connections holding half a body do not keep the relay from answering.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 50; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(held.back()->send(head + "x"));
    }
    expect_answering(port);
    // Each is closed once its body has paused too long, unanswered: the request never happened.
    for (auto& connection : held) EXPECT_EQ(connection->rest(), "");

    // A body that keeps arriving, one byte at a time, still has to end within its time.
    auto dribbled = std::async(std::launch::async, [&] {
        RawConnection slow(port);
        bool sent = slow.send(head);
        for (int i = 0; sent && i < 100; ++i) {
            std::this_thread::sleep_for(100ms);
            sent = slow.send("y");
        }
        return sent;
    });
    ASSERT_EQ(dribbled.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(dribbled.get()) << "the relay took a body for ten seconds";
    expect_answering(port);
}

}  // namespace
}  // namespace relay_test
