// HTTP forwarding through the relay: the host check, header rules, answers, redirects, failures.

#include <functional>

#include "relay_fixture.hpp"

namespace relay_test {
namespace {

using relay_origin::HttpCall;
using relay_origin::HttpReply;
using Strings = std::vector<std::string>;

// Each refused head goes out as raw text, because the Host line itself is under test, including
// the case with none. The origin's request counter, compared before and after the loop, proves
// that the 403 comes from the relay without anything being forwarded.
TEST_F(RelayTest, OnlyTheRelaysOwnHostNamesAreServed) {
    std::uint16_t port = start_relay();
    // A complete set of handshake lines, so that the Host line is the only thing left to refuse;
    // with a broken handshake the answer could come from another check.
    const std::string upgrade_lines =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::optional<std::string> host;  // nullopt: no Host line
        bool upgrade;
    };
    // The right address with a wrong port is refused too, and so is the address without a port,
    // which in HTTP means port 80. The sum port + 1 is computed as an int, so a relay on 65535
    // gives "65536" here and does not wrap to 0.
    const std::vector<Case> refused = {
        {"evil.example:" + std::to_string(port), false},
        {"evil.example:" + std::to_string(port), true},
        {"127.0.0.1:" + std::to_string(port + 1), false},
        {"127.0.0.1:" + std::to_string(port + 1), true},
        {"127.0.0.1", false},
        {std::nullopt, false},
        {std::nullopt, true},
    };
    unsigned before = m_origin->request_count();
    for (const auto& c : refused) {
        std::string head = "GET /echo HTTP/1.1\r\n";
        if (c.host) head += "Host: " + *c.host + "\r\n";
        if (c.upgrade) head += upgrade_lines;
        std::string answer = relay_origin::raw_exchange(port, head + "\r\n");
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // answer begins with this status line.
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << c.host.value_or("(none)") << answer;
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
    }
    EXPECT_EQ(m_origin->request_count(), before);
    // Host names compare without regard to letter case, but the relay's port has to follow each of
    // them.
    for (std::string host : {"localhost", "LOCALHOST", "127.0.0.1"}) {
        auto reply =
            relay_origin::http_call(port, {"GET", "/echo", {}, "", false, host + ":" + std::to_string(port)});
        EXPECT_EQ(reply.status, 200u) << host;
    }
}

// The cases share one relay port: each calls start_vnc_proxy again on the running state, which
// changes the target and device id while the port from start_relay() stays valid. The origin
// answers with a JSON record of what it received, and each check reads that record.
TEST_F(RelayTest, OutgoingHeadersFollowTheRelaysRules) {
    struct Case {
        std::string name;
        std::string device;  // the relay's device id for this case
        HttpCall call;
        std::function<void(const nlohmann::json&)> check;
    };
    const std::vector<Case> cases = {
        {"the browser's authorization is replaced",
         k_device,
         {"GET", "/echo", {{"Authorization", "Basic abc"}}},
         [](const nlohmann::json& r) {
             // The whole list is compared, so the browser's own line left beside the relay's would
             // fail as well.
             EXPECT_EQ(echoed(r, "authorization"), Strings{"Bearer " + k_token});
         }},
        {"a device id replaces the browser's",
         k_device,
         {"GET", "/echo", {{"device-id", "browser-device"}}},
         [](const nlohmann::json& r) { EXPECT_EQ(echoed(r, "device-id"), Strings{k_device}); }},
        {"an empty device id lets the browser's through",
         "",
         {"GET", "/echo", {{"device-id", "browser-device"}}},
         [](const nlohmann::json& r) { EXPECT_EQ(echoed(r, "device-id"), Strings{"browser-device"}); }},
        {"repeated names keep every line",
         k_device,
         {"GET", "/echo", {{"Accept", "text/html"}, {"X-Other", "1"}, {"Accept", "image/png"}}},
         [](const nlohmann::json& r) {
             // Both values have to arrive as separate lines in their original order, though
             // another header stood between them.
             EXPECT_EQ(echoed(r, "accept"), (Strings{"text/html", "image/png"}));
         }},
        {"hop-by-hop lines are dropped",
         k_device,
         {"GET", "/echo", {{"Connection", "keep-alive"}, {"Keep-Alive", "timeout=5"}}},
         [](const nlohmann::json& r) {
             // An empty list means that no line of that name reached the origin.
             EXPECT_EQ(echoed(r, "connection"), Strings{});
             EXPECT_EQ(echoed(r, "keep-alive"), Strings{});
             // The Host line is rewritten to name the origin. If the relay's own host and port
             // were passed on, the port would differ from origin_port.
             EXPECT_EQ(echoed(r, "host"),
                       Strings{"127.0.0.1:" + std::to_string(r["origin_port"].get<int>())});
         }},
        {"page headers pass unchanged",
         k_device,
         {"GET",
          "/echo",
          {{"Cookie", "a=1; b=2"},
           {"Origin", "http://127.0.0.1:1"},
           {"Referer", "http://127.0.0.1:1/x"},
           {"User-Agent", "test-agent"},
           {"Accept-Encoding", "gzip"}}},
         [](const nlohmann::json& r) {
             EXPECT_EQ(echoed(r, "cookie"), Strings{"a=1; b=2"});
             EXPECT_EQ(echoed(r, "origin"), Strings{"http://127.0.0.1:1"});
             EXPECT_EQ(echoed(r, "referer"), Strings{"http://127.0.0.1:1/x"});
             EXPECT_EQ(echoed(r, "user-agent"), Strings{"test-agent"});
             EXPECT_EQ(echoed(r, "accept-encoding"), Strings{"gzip"});
         }},
        {"a chunked body arrives whole with a length",
         k_device,
         {"POST", "/echo", {{"Content-Type", "text/plain"}}, std::string(10000, 'c'), true},
         [](const nlohmann::json& r) {
             EXPECT_EQ(r["body"], std::string(10000, 'c'));
             // A Content-Length precedes the body, so the relay has to hold all 10000 bytes before
             // it sends the head. Transfer-Encoding must then be gone, since a request may not be
             // framed both ways.
             EXPECT_EQ(echoed(r, "content-length"), Strings{"10000"});
             EXPECT_EQ(echoed(r, "transfer-encoding"), Strings{});
         }},
    };
    std::uint16_t port = start_relay();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token, c.device));
        auto record = echo_through(port, c.call);
        // The checks are plain functions without access to the fixture, so the origin's port
        // travels in the record for the Host comparison.
        record["origin_port"] = m_origin->http_port();
        c.check(record);
    }
}

// The recorder keeps the heads as raw text, so this test sees spelling and blanks that a parsed
// record would hide. Both the token and the device id are empty here.
TEST_F(RelayTest, TheRequestHeadOnTheWireHasNoInventedLines) {
    relay_origin::HeadRecorder recorder;
    auto url =
        vnc_proxy::start_vnc_proxy(*m_state, "http://127.0.0.1:" + std::to_string(recorder.port()), "", "");
    ASSERT_TRUE(url);
    std::uint16_t port = port_of(*url);
    auto get = relay_origin::http_call(port, {"GET", "/plain", {{"X-Empty", ""}}});
    EXPECT_EQ(get.status, 200u);
    auto post = relay_origin::http_call(port, {"POST", "/form", {}, "a=1"});
    EXPECT_EQ(post.status, 200u);
    auto heads = recorder.heads();
    // The checks below index heads[0] and heads[1], in the order of the two requests, so a
    // different count has to end the test here.
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) {
        // The empty token still gives the word and its blank.
        EXPECT_NE(head.find("\r\nauthorization: Bearer \r\n"), std::string::npos) << head;
        // Client libraries such as libcurl can add Accept or Expect lines of their own. The
        // leading line break ties each search to the start of a line, and the colon keeps
        // "Accept:" from matching "Accept-Encoding:".
        for (std::string absent : {"\r\ndevice-id:", "\r\nExpect:", "\r\nAccept:", "\r\nUser-Agent:"}) {
            EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in " << head;
        }
    }
    // A header with an empty value has to survive; libcurl, for one, takes a plain "Name:" as an
    // order to leave that header out. The search stops at the colon, so a blank after it makes no
    // difference.
    EXPECT_NE(heads[0].find("\r\nX-Empty:"), std::string::npos) << heads[0];
    // The browser named no type for its body, so the origin must not be told one, such as the form
    // type that libcurl gives a POST by default.
    EXPECT_EQ(heads[1].find("Content-Type:"), std::string::npos) << heads[1];
    EXPECT_NE(heads[1].find("\r\nContent-Length: 3\r\n"), std::string::npos) << heads[1];
}

// Each call is made twice, through the relay and straight to the origin, so a check can compare
// the relayed answer with the real one without repeating the origin's content here.
TEST_F(RelayTest, AnswersComeBackUnframedAndUndecoded) {
    std::uint16_t port = start_relay();
    std::uint16_t direct = m_origin->http_port();
    struct Case {
        std::string name;
        HttpCall call;
        std::function<void(const HttpReply& relayed, const HttpReply& direct)> check;
    };
    const std::vector<Case> cases = {
        {"framing headers are removed",
         {"GET", "/framed"},
         [](const HttpReply& r, const HttpReply&) {
             EXPECT_EQ(r.count("x-frame-options"), 0u);
             EXPECT_EQ(r.count("content-security-policy"), 0u);
             // The report-only variant blocks nothing, so it stays, while the two headers that can
             // forbid framing go.
             EXPECT_EQ(r.header("content-security-policy-report-only"), "default-src 'self'");
             // Cookies have to stay on separate lines: their dates may contain commas, so a joined
             // line could not be split again.
             EXPECT_EQ(r.count("set-cookie"), 2u);
         }},
        {"compressed bodies stay compressed",
         {"GET", "/gz"},
         [](const HttpReply& r, const HttpReply& d) {
             // A relay that decompressed the body would differ here from the bytes fetched
             // directly.
             EXPECT_EQ(r.body, d.body);
             EXPECT_EQ(r.header("content-encoding"), "gzip");
             EXPECT_EQ(r.header("content-length"), std::to_string(d.body.size()));
         }},
        {"a chunked answer arrives whole with its length",
         {"GET", "/chunked"},
         [](const HttpReply& r, const HttpReply&) {
             EXPECT_EQ(r.body, "part one|part two|part three");
             // 8 + 1 + 8 + 1 + 10 = 28 bytes. The length stands in the head, so the relay must
             // have read this short answer to its end before it sent the head on.
             EXPECT_EQ(r.header("content-length"), "28");
             EXPECT_EQ(r.count("transfer-encoding"), 0u);
         }},
        {"error statuses are relayed",
         {"GET", "/status/404"},
         [](const HttpReply& r, const HttpReply& d) {
             EXPECT_EQ(r.status, 404u);
             EXPECT_EQ(r.body, d.body);
         }},
        {"server errors are relayed",
         {"GET", "/status/500"},
         [](const HttpReply& r, const HttpReply& d) {
             EXPECT_EQ(r.status, 500u);
             EXPECT_EQ(r.body, d.body);
         }},
        {"no content has no body",
         {"GET", "/status/204"},
         [](const HttpReply& r, const HttpReply&) {
             EXPECT_EQ(r.status, 204u);
             EXPECT_EQ(r.body, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto relayed = relay_origin::http_call(port, c.call);
        auto straight = relay_origin::http_call(direct, c.call);
        // A failed call would leave nothing worth comparing, so the test stops before the check
        // runs.
        ASSERT_EQ(relayed.error, "");
        c.check(relayed, straight);
    }

    // HEAD keeps the target's length and sends no body: the next answer on the same connection
    // follows the head directly.
    std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Both requests go out together, and only the second asks for the connection to close, so both
    // answers come back on one connection.
    std::string both = relay_origin::raw_exchange(port,
                                                  "HEAD /bytes?n=1000 HTTP/1.1\r\n" + host +
                                                      "\r\nGET /status/404 HTTP/1.1\r\n" + host +
                                                      "Connection: close\r\n\r\n",
                                                  true);
    // The 404 status occurs only in the second answer, so its position marks where everything
    // belonging to the HEAD answer ends.
    auto second = both.find("HTTP/1.1 404");
    ASSERT_NE(second, std::string::npos) << both;
    std::string head = both.substr(0, second);
    EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
    // The 4 is the length of the blank line's "\r\n\r\n". Had the relay sent the 1000 bytes as
    // well, they would stand before the second status line and make this part longer than its
    // head.
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "a body followed the HEAD answer";
}

TEST_F(RelayTest, LargeBodiesPassWholeBothWays) {
    std::uint16_t port = start_relay();
    std::string upload(20u * 1024 * 1024, 'u');
    auto record =
        echo_through(port, {"POST", "/echo", {{"Content-Type", "application/octet-stream"}}, upload});
    EXPECT_EQ(record["body_size"], upload.size());

    // This is more than the 67108864 bytes that the hardening tests allow, so it needs the limits
    // of the plain fixture.
    const std::size_t size = 100'000'000;
    auto download = relay_origin::http_call(port, {"GET", "/bytes?n=" + std::to_string(size)});
    ASSERT_EQ(download.status, 200u);
    ASSERT_EQ(download.body.size(), size);
    // Byte i of the download is i % 251. As 251 does not divide a power of two, a lost or repeated
    // buffer shifts what follows: 65536 % 251 is 25. Positions 250 and 251 straddle the first
    // wrap, from 250 to 0, and the last byte is 99999999 % 251 = 93.
    for (std::size_t i : {std::size_t{0}, std::size_t{250}, std::size_t{251}, size / 2, size - 1}) {
        // char may be signed, so without the cast the values from 128 to 250 could compare as
        // negative.
        EXPECT_EQ(static_cast<unsigned char>(download.body[i]), i % 251) << i;
    }
}

// Redirects are followed inside the relay, so the browser sees only the final answer. Whether the
// token and cookies go along depends on the host name and port of the new target.
TEST_F(RelayTest, RedirectsAreFollowedWithoutCarryingCredentialsAway) {
    std::uint16_t port = start_relay();
    auto other = relay_origin::OriginServer::start({});
    ASSERT_TRUE(other);
    std::string same = "http://127.0.0.1:" + std::to_string(m_origin->http_port());
    // This reaches the same server as `same`, but under another name. The names are compared as
    // written, not by the address they lead to, so it counts as elsewhere.
    std::string other_name = "http://localhost:" + std::to_string(m_origin->http_port());
    std::string other_port = "http://127.0.0.1:" + std::to_string(other->http_port());
    const relay_origin::Lines cookie = {{"Cookie", "session=1"}};

    auto three = echo_through(port, {"GET", "/redirect/3?to=" + same, cookie});
    EXPECT_EQ(three["target"], "/echo");
    EXPECT_EQ(echoed(three, "authorization"), Strings{"Bearer " + k_token});
    EXPECT_EQ(echoed(three, "cookie"), Strings{"session=1"});
    // Ten redirects are the most that pass; the eleven further down fail.
    EXPECT_EQ(echo_through(port, {"GET", "/redirect/10?to=" + same})["target"], "/echo");

    for (const auto& elsewhere : {other_name, other_port}) {
        SCOPED_TRACE(elsewhere);
        auto record = echo_through(port, {"GET", "/redirect/2?to=" + elsewhere, cookie});
        EXPECT_EQ(record["target"], "/echo");
        EXPECT_EQ(echoed(record, "authorization"), Strings{});
        EXPECT_EQ(echoed(record, "cookie"), Strings{});
        // The device id is not treated as a credential and goes along to the other host.
        EXPECT_EQ(echoed(record, "device-id"), Strings{k_device});
    }

    // After a 303 the request becomes a GET without a body, so the headers that described the body
    // have to go with it.
    auto see_other = echo_through(
        port, {"POST", "/redirect/1?code=303&to=" + same, {{"Content-Type", "text/plain"}}, "data"});
    EXPECT_EQ(see_other["method"], "GET");
    EXPECT_EQ(see_other["body"], "");
    EXPECT_EQ(echoed(see_other, "content-length"), Strings{});
    EXPECT_EQ(echoed(see_other, "content-type"), Strings{});
    // A 302 turns a POST into a GET as well, as browsers do.
    auto found = echo_through(port, {"POST", "/redirect/1?code=302&to=" + same, {}, "data"});
    EXPECT_EQ(found["method"], "GET");
    // These two codes keep method and body, so the relay needs the body still at hand to send it a
    // second time.
    for (std::string code : {"307", "308"}) {
        auto kept = echo_through(port, {"PUT", "/redirect/1?code=" + code + "&to=" + same, {}, "data"});
        EXPECT_EQ(kept["method"], "PUT") << code;
        EXPECT_EQ(kept["body"], "data") << code;
    }

    // One redirect too many, then two schemes that must never be opened: following the file target
    // would hand a local file to the page.
    for (std::string target : {"/redirect/11?to=" + same, std::string("/location?to=file:///etc/passwd"),
                               std::string("/location?to=ftp://127.0.0.1/x")}) {
        auto failed = relay_origin::http_call(port, {"GET", target});
        EXPECT_EQ(failed.status, 502u) << target;
        EXPECT_EQ(failed.body, "") << target;
    }
    std::string err = m_capture->err();
    // One line for the eleven redirects and two below for the file and ftp targets. The log is
    // read once without waiting, so these lines must be written by the time the 502 arrives.
    EXPECT_EQ(count_lines(err, "[vnc_proxy] HTTP 转发失败: Maximum (10) redirects followed"), 1) << err;
    EXPECT_EQ(count_lines(err, "[vnc_proxy] HTTP 转发失败: redirect to a scheme other than http or https"), 2)
        << err;
}

TEST_F(RelayTest, FailuresAnswerBareStatusesAndNameTheCause) {
    std::uint16_t port = start_relay();
    // A target that closes in the middle of its body.
    auto truncated = relay_origin::http_call(port, {"GET", "/truncate"});
    // The body broke off before the relay had sent any head to the browser, so it can still answer
    // 502 instead of cutting the connection.
    EXPECT_EQ(truncated.status, 502u);
    EXPECT_EQ(truncated.body, "");
    // The full header list is compared: the answer carries nothing but its zero length, and the
    // cause appears only in the log.
    EXPECT_EQ(truncated.headers, (relay_origin::Lines{{"Content-Length", "0"}}));
    // The log line may come after the answer has reached the browser, hence the wait.
    EXPECT_TRUE(eventually(
        [&] { return m_capture->err().find("[vnc_proxy] 读取响应体失败: ") != std::string::npos; }));

    // A browser that goes away in the middle of its body reaches nothing.
    unsigned before = m_origin->request_count();
    // 100 bytes are announced and 10 sent before the connection drops.
    relay_origin::send_and_drop(
        port,
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 100\r\n\r\n",
        "only ten..");
    // A complete request follows, so the counter has to rise by exactly one; a forwarded fragment
    // would make it two.
    echo_through(port, {"GET", "/echo"});
    EXPECT_EQ(m_origin->request_count(), before + 1);

    // A target that is down.
    std::uint16_t closed = 0;
    {
        // A server is started only to obtain a port and is destroyed at the end of this block, so
        // nothing listens there when the relay is pointed at it.
        auto gone = relay_origin::OriginServer::start({});
        closed = gone->http_port();
    }
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, "http://127.0.0.1:" + std::to_string(closed), k_token,
                                           k_device));
    auto down = relay_origin::http_call(port, {"GET", "/echo"});
    EXPECT_EQ(down.status, 502u);
    EXPECT_EQ(down.body, "");
    std::string err = m_capture->err();
    EXPECT_NE(err.find("[vnc_proxy] HTTP 转发失败: "), std::string::npos) << err;
}

TEST_F(RelayTest, HttpsTargetsAreVerified) {
    std::uint16_t port = start_relay();
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_https(), k_token, k_device));
    auto trusted = echo_through(port, {"GET", "/echo"});
    EXPECT_EQ(echoed(trusted, "authorization"), Strings{"Bearer " + k_token});

    // The first relay is stopped before a second state is built on the same runtime with another
    // certificate authority. The origin and its certificate stay the same, so the change of
    // authority is what turns the 200 into a 502.
    vnc_proxy::stop_vnc_proxy(*m_state);
    vnc_proxy::VncProxyState untrusting(m_runtime->io(),
                                        vnc_proxy::RelayOptions{certificates().other_ca_pem});
    auto url = vnc_proxy::start_vnc_proxy(untrusting, origin_https(), k_token, k_device);
    // Starting succeeds although the certificate will not verify; the failure shows only when a
    // request is made.
    ASSERT_TRUE(url);
    auto refused = relay_origin::http_call(port_of(*url), {"GET", "/echo"});
    EXPECT_EQ(refused.status, 502u);
    // The second state is local to this test, so its relay is stopped here, before the state goes
    // out of scope.
    vnc_proxy::stop_vnc_proxy(untrusting);
    EXPECT_NE(m_capture->err().find("[vnc_proxy] HTTP 转发失败: "), std::string::npos);
}

// The relay accepts the bad values at its start and refuses at each request, so correct values
// given later work on the same port.
TEST_F(RelayTest, TokenAndDeviceIdsThatCannotBeHeaderValuesFailOnlyTheirRequest) {
    // Copied unchecked into the head, the line break would end the authorization line and make
    // X-Injected a header of its own.
    std::uint16_t port = start_relay(k_token + "\r\nX-Injected: 1");
    auto refused = relay_origin::http_call(port, {"GET", "/echo"});
    EXPECT_EQ(refused.status, 502u);
    // The explicit length of 4 covers "dev" and the control byte after it. The token is valid
    // again here, so the device id alone causes this failure.
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token, std::string("dev\x01", 4)));
    EXPECT_EQ(relay_origin::http_call(port, {"GET", "/echo"}).status, 502u);
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token, k_device));
    EXPECT_EQ(relay_origin::http_call(port, {"GET", "/echo"}).status, 200u);
    std::string err = m_capture->err();
    // Each bad value is named once in its own line, and the last request, which succeeds, adds
    // none.
    EXPECT_EQ(count_lines(
                  err, "[vnc_proxy] HTTP 转发失败: the token holds a byte that a header value cannot carry"),
              1);
    EXPECT_EQ(
        count_lines(err,
                    "[vnc_proxy] HTTP 转发失败: the device id holds a byte that a header value cannot carry"),
        1);
}

}  // namespace
}  // namespace relay_test
