// The upgrade test, the handshake answers and the WebSocket bridge.

#include <future>

#include "relay_fixture.hpp"

namespace relay_test {
namespace {

using relay_origin::WsClient;
using Kind = WsClient::Message::Kind;

// Checks how the relay answers a WebSocket upgrade, what it sends to the target, and how messages,
// pings, closes and failures cross the bridge between the two. The handshake test writes raw
// requests, built here from header lines that must each end in CRLF so that the last CRLF forms
// the blank line; the other tests connect a client and compare what it reads with what the origin
// recorded. The browser's handshake is answered before the target is reached, so a failing target
// shows as a dropped connection after a successful connect. Effects on the far side are mostly
// polled, because they arrive later than the call that caused them.
std::string upgrade_request(std::uint16_t port, const std::string& first_line, const std::string& lines) {
    return first_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + lines + "\r\n";
}

// The key is the sample from RFC 6455; being fixed, it lets the table below state the accept value
// as a literal.
const std::string k_key_line = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
const std::string k_version_line = "Sec-WebSocket-Version: 13\r\n";

TEST_F(RelayTest, UpgradeRequestsAreTestedAndAnsweredExactly) {
    std::uint16_t port = start_relay();
    struct Case {
        std::string name;
        std::string first_line;
        std::string lines;
        std::string status_line;
        // Empty for a 101 answer, since nothing may follow its head until a message is sent.
        std::string body;  // for rejections
        // Both lists are searched as case-sensitive text in the whole answer, so an entry ending
        // in CRLF also pins the end of its header's value.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
    const std::string rejection_type = "Content-Type: text/plain; charset=utf-8\r\n";
    // Each rejected request departs from a valid upgrade in one point, which ties the expected
    // status and text to that point. In "the first line decides", `,p2` has an empty first
    // element, so the answer carries an empty protocol: the relay neither moves on to p2 nor looks
    // at the second line. The HTTP/1.0 case has every header right and fails on the protocol
    // version.
    const std::vector<Case> cases = {
        {"upper case passes",
         "GET /ws HTTP/1.1",
         "Connection: Upgrade\r\nUpgrade: WebSocket\r\n" + k_key_line + k_version_line,
         "HTTP/1.1 101 Switching Protocols",
         "",
         {"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", "Upgrade: websocket\r\n"},
         {"Server:", "Sec-WebSocket-Protocol:"}},
        {"two offered protocols echo the first",
         "GET /ws HTTP/1.1",
         upgrade + k_key_line + k_version_line + "Sec-WebSocket-Protocol: p1, p2\r\n",
         "HTTP/1.1 101 Switching Protocols",
         "",
         {"Sec-WebSocket-Protocol: p1\r\n"},
         {"Server:"}},
        {"the first line decides",
         "GET /ws HTTP/1.1",
         upgrade + k_key_line + k_version_line +
             "Sec-WebSocket-Protocol: ,p2\r\nSec-WebSocket-Protocol: p3\r\n",
         "HTTP/1.1 101 Switching Protocols",
         "",
         {"Sec-WebSocket-Protocol: \r\n"},
         {"p3"}},
        {"a method other than GET",
         "POST /ws HTTP/1.1",
         upgrade + k_key_line + k_version_line + "Content-Length: 0\r\n",
         "HTTP/1.1 405 Method Not Allowed",
         "Request method must be `GET`",
         {rejection_type},
         {}},
        {"no upgrade in connection",
         "GET /ws HTTP/1.1",
         "Connection: keep-alive\r\nUpgrade: websocket\r\n" + k_key_line + k_version_line,
         "HTTP/1.1 400 Bad Request",
         "Connection header did not include 'upgrade'",
         {rejection_type},
         {}},
        {"no key",
         "GET /ws HTTP/1.1",
         upgrade + k_version_line,
         "HTTP/1.1 400 Bad Request",
         "`Sec-WebSocket-Key` header missing",
         {rejection_type},
         {}},
        {"another version",
         "GET /ws HTTP/1.1",
         upgrade + k_key_line + "Sec-WebSocket-Version: 8\r\n",
         "HTTP/1.1 400 Bad Request",
         "`Sec-WebSocket-Version` header did not include '13'",
         {rejection_type},
         {}},
        {"a connection that cannot switch",
         "GET /ws HTTP/1.0",
         upgrade + k_key_line + k_version_line,
         "HTTP/1.1 426 Upgrade Required",
         "WebSocket request couldn't be upgraded since no upgrade state was present",
         {rejection_type},
         {}},
    };
    // Counted from here, so requests made earlier don't matter.
    unsigned before = m_origin->request_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = relay_origin::raw_exchange(port, upgrade_request(port, c.first_line, c.lines));
        EXPECT_EQ(answer.rfind(c.status_line + "\r\n", 0), 0u) << answer;
        auto head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << answer;
        // Skips the four bytes of the blank line, so anything sent after the head must equal the
        // expected body exactly.
        EXPECT_EQ(answer.substr(head_end + 4), c.body);
        for (const auto& line : c.present) EXPECT_NE(answer.find(line), std::string::npos) << line << answer;
        for (const auto& text : c.absent) EXPECT_EQ(answer.find(text), std::string::npos) << text << answer;
    }
    // The three switched connections reached the origin; the rejections did not.
    EXPECT_TRUE(eventually([&] { return m_origin->request_count() == before + 3; }));
    EXPECT_EQ(m_origin->request_count(), before + 3);

    // A second token in the upgrade line makes it a plain request, forwarded with that line.
    auto record = echo_through(port, {"GET", "/echo", {{"Upgrade", "websocket, h2c"}}});
    EXPECT_EQ(echoed(record, "upgrade"), std::vector<std::string>{"websocket, h2c"});
}

TEST_F(RelayTest, TheTargetHandshakeCarriesOnlyTheRelaysHeaders) {
    relay_origin::HeadRecorder recorder;
    // Empty token and device id behave differently: the authorization header is still sent with a
    // bare `Bearer`, while device-id is left out.
    auto url =
        vnc_proxy::start_vnc_proxy(*m_state, "http://127.0.0.1:" + std::to_string(recorder.port()), "", "");
    ASSERT_TRUE(url);
    std::uint16_t port = port_of(*url);
    auto client = WsClient::connect(port, "/socket?x=1",
                                    {{"Sec-WebSocket-Protocol", "p1, p2"},
                                     {"Cookie", "a=1"},
                                     {"Origin", "http://127.0.0.1:1"},
                                     {"User-Agent", "browser"}});
    ASSERT_TRUE(client);
    // The relay picks the first offered protocol by itself; the target still gets the whole list,
    // as the recorded head shows.
    EXPECT_EQ(client->subprotocol(), "p1");
    // The recorder answers 200, so the bridge fails and drops the browser's connection.
    EXPECT_EQ(client->read().kind, Kind::dropped);
    auto heads = recorder.heads();
    // Guards heads[0] and shows that a declined handshake isn't tried again.
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    EXPECT_EQ(head.rfind("GET /socket?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    // The WebSocket library trims the value's trailing blank, which every HTTP parser drops anyway.
    EXPECT_TRUE(head.find("\r\nauthorization: Bearer\r\n") != std::string::npos ||
                head.find("\r\nauthorization: Bearer \r\n") != std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: p1, p2\r\n"), std::string::npos) << head;
    // `browser` is the value of the client's User-Agent, so it would be found even under another
    // header name.
    for (std::string absent : {"device-id", "User-Agent", "Cookie", "Origin", "browser"}) {
        EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in " << head;
    }
    EXPECT_TRUE(eventually([&] {
        return count_lines(m_capture->err(),
                           "[vnc_proxy] WebSocket 连接目标失败: The WebSocket handshake was declined "
                           "by the remote peer") == 1;
    })) << m_capture->err();
}

TEST_F(RelayTest, MessagesAndControlFramesCrossTheBridgeBothWays) {
    std::uint16_t port = start_relay();
    auto client = WsClient::connect(port, "/ws");
    ASSERT_TRUE(client);
    // Sent at once, before the bridge can have reached the target.
    ASSERT_TRUE(client->send("first"));
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end. The false argument sends it as a binary message.
    ASSERT_TRUE(client->send(std::string("\x00\x01\xff", 3), false));
    ASSERT_TRUE(client->send("third"));
    auto first = client->read();
    auto second = client->read();
    auto third = client->read();
    EXPECT_EQ(first.kind, Kind::text);
    EXPECT_EQ(first.data, "first");
    EXPECT_EQ(second.kind, Kind::binary);
    EXPECT_EQ(second.data, std::string("\x00\x01\xff", 3));
    EXPECT_EQ(third.data, "third");

    // Read without polling, because the three echoes above prove that the bridge has reached the
    // origin.
    auto records = m_origin->ws_records();
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> auth, device;
    for (const auto& line : records[0]["headers"]) {
        if (line[0] == "authorization") auth.push_back(line[1]);
        if (line[0] == "device-id") device.push_back(line[1]);
    }
    EXPECT_EQ(auth, std::vector<std::string>{"Bearer " + k_token});
    EXPECT_EQ(device, std::vector<std::string>{k_device});

    // The target pings the browser; the browser's automatic pong travels back to the target.
    ASSERT_TRUE(client->send("__ping__"));
    // Each round sends a message and reads a reply, so that the client is reading when the ping
    // comes in.
    EXPECT_TRUE(eventually([&] {
        client->send("sync");
        client->read();
        return !client->pings().empty();
    }));
    EXPECT_EQ(client->pings().front(), "origin-ping");
    EXPECT_TRUE(eventually([&] { return !m_origin->ws_records()[0]["pongs"].empty(); }));
    EXPECT_EQ(m_origin->ws_records()[0]["pongs"][0], "origin-ping");

    // And the other way round.
    ASSERT_TRUE(client->ping("browser-ping"));
    EXPECT_TRUE(eventually([&] { return !m_origin->ws_records()[0]["pings"].empty(); }));
    EXPECT_EQ(m_origin->ws_records()[0]["pings"][0], "browser-ping");
    // The browser has sent one ping, yet at least two pongs must arrive, so pings and pongs don't
    // pair one to one across the bridge.
    EXPECT_TRUE(eventually([&] {
        client->send("sync");
        client->read();
        return client->pongs().size() >= 2;
    }));

    // A close from the browser reaches the target without its code.
    client->close(1000, "x");
    // The record stays null until the origin has seen the close. Code 1005 is what an endpoint
    // reports for a close frame without a status, so the browser's 1000 and its reason were not
    // passed on.
    EXPECT_TRUE(eventually([&] { return !m_origin->ws_records()[0]["close_code"].is_null(); }));
    EXPECT_EQ(m_origin->ws_records()[0]["close_code"], 1005);
}

TEST_F(RelayTest, ATargetsCloseReachesTheBrowserWithoutItsCode) {
    std::uint16_t port = start_relay();
    auto client = WsClient::connect(port, "/ws");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send("__close__"));
    auto closed = client->read();
    // A closed result means that a close frame arrived, unlike the dropped results of the failing
    // targets.
    EXPECT_EQ(closed.kind, Kind::closed) << closed.data;
    EXPECT_EQ(closed.close_code, 1005);
}

TEST_F(RelayTest, TargetsThatCannotBeBridgedDropTheBrowserWithOneLine) {
    std::uint16_t port = start_relay();
    std::uint16_t closed_port = 0;
    {
        // Starts an origin just to learn its port; leaving the scope destroys it, so a connection
        // to that port finds no listener.
        auto gone = relay_origin::OriginServer::start({});
        closed_port = gone->http_port();
    }
    struct Case {
        std::string origin;
        std::string target;
    };
    // The targets fail at different stages: two on paths of the running origin, one because
    // nothing listens, one at the certificate check. Each must look the same to the browser.
    const std::vector<Case> cases = {
        {origin_http(), "/ws-401"},
        {origin_http(), "/ws-proto"},
        {"http://127.0.0.1:" + std::to_string(closed_port), "/ws"},
        {origin_https(), "/ws"},  // this relay's client does not trust the origin's CA
    };
    vnc_proxy::stop_vnc_proxy(*m_state);
    // The CA is fixed when a state is constructed, so an untrusting relay needs a state of its
    // own. It stays running through the loop, and each start points it at the next origin.
    vnc_proxy::VncProxyState untrusting(m_runtime->io(),
                                        vnc_proxy::RelayOptions{certificates().other_ca_pem});
    int expected_lines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin + c.target);
        auto url = vnc_proxy::start_vnc_proxy(untrusting, c.origin, k_token, k_device);
        ASSERT_TRUE(url);
        auto client = WsClient::connect(port_of(*url), c.target);
        ASSERT_TRUE(client);
        // The browser gets no close frame when the target can't be bridged; its connection just
        // ends.
        EXPECT_EQ(client->read().kind, Kind::dropped);
        // The captured text accumulates over the loop, so after the third case three lines are
        // expected. A second line for one failure would break the count.
        ++expected_lines;
        // Counts the fixed beginning of the line, because the reason after it depends on the
        // failure. Moving `at` on by one keeps find from returning the same match again.
        auto count = [&] {
            std::string err = m_capture->err();
            int n = 0;
            for (std::size_t at = 0;
                 (at = err.find("[vnc_proxy] WebSocket 连接目标失败: ", at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        EXPECT_TRUE(eventually([&] { return count() == expected_lines; })) << m_capture->err();
    }
    // This state is local to the test, so it is stopped here, before it goes out of scope.
    vnc_proxy::stop_vnc_proxy(untrusting);
    (void)port;
}

TEST_F(RelayTest, SecureTargetsAreBridgedWithTheTrustedCa) {
    std::uint16_t port = start_relay();
    // Points the running relay at the TLS origin. The port stays the same, so the client can use
    // the one from the first start.
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_https(), k_token, k_device));
    auto client = WsClient::connect(port, "/ws");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send("over tls"));
    auto echo = client->read();
    EXPECT_EQ(echo.kind, Kind::text);
    EXPECT_EQ(echo.data, "over tls");
}

TEST_F(RelayTest, ATargetThatResetsAfterItsLastMessageEndsTheBridge) {
    std::uint16_t port = start_relay();
    auto client = WsClient::connect(port, "/ws");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send("__burst_reset__"));
    // Whatever the relay read before the reset arrives, then the connection ends: no reader
    // waits for word of bytes that came with the reset.
    auto all = std::async(std::launch::async, [&] {
        // The loop stores the result that ends it as well, so the list has at least one element
        // and back() is valid. It runs on its own thread so that a bridge that hangs can be
        // reported after 30 seconds.
        std::vector<WsClient::Message> received;
        do {
            received.push_back(client->read());
        } while (received.back().kind == Kind::binary || received.back().kind == Kind::text);
        return received;
    });
    ASSERT_EQ(all.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the bridge did not end";
    const auto received = all.get();
    EXPECT_EQ(received.back().kind, Kind::dropped);
    // The number of messages is left open, since the reset may cut the burst anywhere. Those that
    // do arrive must be in order: indexes 0 to 7 are binary with 1 MiB each, later ones text with
    // 4 bytes. If nothing arrived, the list holds just the drop and the loop doesn't run.
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].kind, i < 8 ? Kind::binary : Kind::text);
        EXPECT_EQ(received[i].data.size(), i < 8 ? 1024u * 1024 : 4u);
    }
}

TEST_F(RelayTest, MessagesOverTheLimitEndTheBridgeQuietly) {
    std::uint16_t port = start_relay();
    auto client = WsClient::connect(port, "/ws");
    ASSERT_TRUE(client);
    // 64 MiB is 67,108,864 bytes. A message of exactly this size must still be echoed, while one
    // byte more ends the bridge.
    const std::size_t limit = 64u * 1024 * 1024;
    std::string largest(limit, 'm');
    ASSERT_TRUE(client->send(largest, false));
    auto echo = client->read();
    EXPECT_EQ(echo.kind, Kind::binary);
    EXPECT_EQ(echo.data.size(), limit);
    // The result of the send is ignored, because the relay may end the connection while the
    // message is still being written.
    client->send(largest + "!", false);
    auto after = client->read();
    // Both a close and a drop are accepted here; what matters is that the oversized message isn't
    // echoed.
    EXPECT_NE(after.kind, Kind::binary);
    EXPECT_EQ(m_capture->err().find("[vnc_proxy]"), std::string::npos) << m_capture->err();
}

TEST_F(RelayTest, RunningBridgesKeepTheirValuesAndOutliveTheRelay) {
    std::uint16_t port = start_relay();
    auto old_bridge = WsClient::connect(port, "/ws");
    ASSERT_TRUE(old_bridge);
    // The round trip makes sure the origin has recorded this bridge with the old token before the
    // update, which also fixes it as records[0].
    ASSERT_TRUE(old_bridge->send("before"));
    ASSERT_EQ(old_bridge->read().data, "before");

    ASSERT_TRUE(vnc_proxy::update_vnc_proxy_token(*m_state, k_token + "-renewed"));
    auto new_bridge = WsClient::connect(port, "/ws");
    ASSERT_TRUE(new_bridge);
    ASSERT_TRUE(new_bridge->send("new"));
    ASSERT_EQ(new_bridge->read().data, "new");
    auto records = m_origin->ws_records();
    ASSERT_EQ(records.size(), 2u);
    auto auth_of = [](const nlohmann::json& record) {
        for (const auto& line : record["headers"]) {
            if (line[0] == "authorization") return line[1].get<std::string>();
        }
        // Without an authorization header the result is empty, so the comparison below fails with
        // a readable message.
        return std::string();
    };
    EXPECT_EQ(auth_of(records[0]), "Bearer " + k_token);
    EXPECT_EQ(auth_of(records[1]), "Bearer " + k_token + "-renewed");
    EXPECT_EQ(echoed(echo_through(port, {"GET", "/echo"}), "authorization"),
              std::vector<std::string>{"Bearer " + k_token + "-renewed"});

    // A stop while a slow request and a bridge are open: the request completes, the bridge goes on,
    // and the old port takes no new connections.
    auto slow = std::async(std::launch::async, [port] {
        return relay_origin::http_call(port, {"GET", "/slow"});
    });
    // Asks the origin directly, not through the relay, until it reports the slow request as
    // waiting. Without this the stop could come before that request was under way.
    ASSERT_TRUE(eventually([&] {
        return relay_origin::http_call(m_origin->http_port(), {"GET", "/slow/waiting"}).body == "1";
    }));
    vnc_proxy::stop_vnc_proxy(*m_state);
    EXPECT_TRUE(eventually([&] { return !relay_origin::http_call(port, {"GET", "/echo"}).error.empty(); }));
    // Sent straight to the origin as well, because the relay's port no longer takes new
    // connections.
    relay_origin::http_call(m_origin->http_port(), {"GET", "/slow/finish"});
    auto finished = slow.get();
    EXPECT_EQ(finished.status, 200u);
    EXPECT_EQ(finished.body, "slow done");
    // This bridge was opened before both the token update and the stop, and neither may interrupt
    // it.
    ASSERT_TRUE(old_bridge->send("after stop"));
    EXPECT_EQ(old_bridge->read().data, "after stop");
}

}  // namespace
}  // namespace relay_test
