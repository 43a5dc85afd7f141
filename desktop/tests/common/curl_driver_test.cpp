// The shared libcurl driver on the asynchronous runtime, under the policies its callers give it,
// against the relay's test origin and a scripted loopback server.

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "base/async_runtime.hpp"
#include "common/http_client.hpp"
#include "common/net/curl_driver.hpp"
#include "origin_server.hpp"
#include "support/loopback_server.hpp"
#include "test_clients.hpp"
#include "update/update_files.hpp"
#include "vnc_proxy/relay_forward.hpp"

namespace {

namespace asio = boost::asio;
using common::net::CurlDriver;
using common::net::CurlPolicy;
using common::net::CurlRequest;
using common::net::CurlTransfer;
using namespace std::chrono_literals;

// Runs transfers through CurlDriver and checks what their events leave behind. The fixture starts
// a local origin and creates the driver on one strand; run() posts the start there, the head, body
// and end events fill a shared Outcome, and a promise carries a copy of it back to the test
// thread. Hooks let a test read the body at its own pace. Everything that touches the driver or an
// Outcome in progress runs on that strand, so none of it needs a lock. Two tests call the blocking
// HTTP client instead, and two use a scripted loopback server.
struct Outcome {
    std::optional<std::string> error;
    bool head_received = false;
    long status = 0;
    common::net::CurlHeaders headers;
    std::string url;
    std::string body;
    std::size_t peak_buffered = 0;
    bool ended = false;
};

class CurlDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // libcurl reads these variables by itself, so a proxy set on the developer's machine would
        // receive the loopback requests and change the results. They are removed before the driver
        // exists.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY"})
            ::unsetenv(name);
        m_origin = relay_origin::OriginServer::start({});
        ASSERT_TRUE(m_origin);
        m_driver = CurlDriver::create(m_strand);
    }

    void TearDown() override {
        // The driver goes on its own strand, as its owners release it.
        std::promise<void> gone;
        // The strand runs this after the handlers already queued on it, so the driver is not torn
        // down in the middle of one of them.
        asio::post(m_strand, [this, &gone] {
            m_driver.reset();
            gone.set_value();
        });
        // The wait is needed twice over: the handler refers to the local promise, and the driver
        // must be gone before the runtime that serves its strand is reset.
        gone.get_future().wait();
        m_runtime.reset();
    }

    std::string origin(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_origin->http_port()) + path;
    }

    // Both hooks may be left empty; run() then drains the buffer at each body event and nothing is
    // called after the start.
    struct Hooks {
        /// Called for new bytes instead of taking them all; false aborts.
        std::function<bool(CurlTransfer&, Outcome&)> on_body;
        /// Called on the strand once the transfer is started.
        std::function<void(const std::shared_ptr<CurlTransfer>&, const std::shared_ptr<Outcome>&)> started;
    };

    // Runs one transfer on the driver's strand and waits for its end.
    Outcome run(CurlRequest request, const CurlPolicy& policy, Hooks hooks = {}) {
        // The promise and the outcome are shared, not local, because run() can give up after its
        // time limit while the transfer still lives; a late event then writes to memory that still
        // exists.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        auto outcome = std::make_shared<Outcome>();
        // The copy capture also copies the policy and the hooks, although policy is a reference
        // parameter, so the handler does not depend on the caller's objects. It is mutable because
        // the request is moved on into start().
        asio::post(m_strand, [=, this, request = std::move(request)]() mutable {
            // The events must be built before start() returns the transfer they read from. They
            // share this holder, which is filled right after the start, so they rely on no event
            // arriving from inside start() itself.
            auto holder = std::make_shared<std::shared_ptr<CurlTransfer>>();
            CurlTransfer::Events events;
            events.on_head = [outcome](const common::net::CurlHead& head) {
                outcome->status = head.status;
                outcome->headers = head.headers;
                outcome->url = head.url;
                return true;
            };
            events.on_body = [outcome, holder, on_body = hooks.on_body] {
                CurlTransfer& transfer = **holder;
                // Measured before anything is taken, so the peak includes all the bytes waiting
                // when the event arrives.
                outcome->peak_buffered = std::max(outcome->peak_buffered, transfer.buffered().size());
                // A hook replaces the draining below. What it leaves stays in the buffer for a
                // later take, at the latest the one in on_end.
                if (on_body) return on_body(transfer, *outcome);
                outcome->body += transfer.take();
                return true;
            };
            events.on_end = [outcome, holder, promise](const common::net::CurlEnd& end) {
                outcome->error = end.error;
                outcome->head_received = end.head_received;
                // Collects what no body event or hook has taken. It must come before the promise
                // is set, because the promise receives a copy and later additions would be lost.
                outcome->body += (*holder)->take();
                outcome->ended = true;
                promise->set_value(*outcome);
            };
            *holder = m_driver->start(std::move(request), policy, std::move(events));
            if (hooks.started) hooks.started(*holder, outcome);
        });
        // On a timeout the failure is recorded here and the caller gets an empty Outcome, whose
        // ended is false and whose error is unset; the caller's own checks then run against those
        // defaults.
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the transfer did not end";
            return {};
        }
        return future.get();
    }

    // Declared before the strand because members are initialised in this order and the strand's
    // initialiser already calls m_runtime->io().
    std::unique_ptr<tarnwick::base::AsyncRuntime> m_runtime =
        std::make_unique<tarnwick::base::AsyncRuntime>(2);
    asio::strand<asio::io_context::executor_type> m_strand = asio::make_strand(m_runtime->io());
    std::unique_ptr<relay_origin::OriginServer> m_origin;
    std::shared_ptr<CurlDriver> m_driver;
};

// Each caller's rule for the first URL and the redirect hops, and what it answers when one breaks it.
TEST_F(CurlDriverTest, EachCallersPolicyAdmitsAndRefusesItsHops) {
    const CurlPolicy relay = tarnwick::vnc_proxy::relay_policy("");
    CurlPolicy update;  // the update download's rule: https, or plain http to 127.0.0.1 only
    update.hop_check = [](const std::string& url) { return tarnwick::update::check_download_url(url); };
    CurlPolicy https_only;
    https_only.protocols = "https";
    https_only.scheme_refusal = "only https URLs are allowed";
    CurlPolicy no_follow;
    no_follow.follow_redirects = false;

    // The policy is held by reference, so the policies above must outlive the table. An empty
    // error means the transfer has to succeed, and status is compared only then.
    struct Case {
        const char* name;
        const CurlPolicy& policy;
        std::string url;
        std::optional<std::string> error;
        long status;
    };
    const std::string self = "http://127.0.0.1:" + std::to_string(m_origin->http_port());
    const std::string other = "http://localhost:" + std::to_string(m_origin->http_port());
    // Three hops stay under the limit of ten and end with 200, while eleven exceed it. A refusal
    // by hop_check or scheme_refusal surfaces with its own text as the error. Without following,
    // the redirect itself is the answer, so 302 is no error.
    const std::vector<Case> cases = {
        {"relay follows", relay, origin("/redirect/3?to=" + self), std::nullopt, 200},
        {"relay, other scheme", relay, origin("/location?to=ftp://127.0.0.1/x"),
         "redirect to a scheme other than http or https", 0},
        {"relay, eleven hops", relay, origin("/redirect/11?to=" + self), "Maximum (10) redirects followed",
         0},
        {"update follows", update, origin("/redirect/2?to=" + self), std::nullopt, 200},
        {"update, hop refused", update, origin("/redirect/2?to=" + other), "下载地址必须使用 https", 0},
        {"https only, first URL", https_only, origin("/status/200"), "only https URLs are allowed", 0},
        {"no follow", no_follow, origin("/redirect/1?to=" + self), std::nullopt, 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = run(CurlRequest{"GET", c.url, {}, {}}, c.policy);
        EXPECT_EQ(outcome.error, c.error);
        if (!c.error) {
            EXPECT_EQ(outcome.status, c.status);
        } else {
            // Several refused cases did receive a redirect answer first. Its head must not be
            // reported as the head of the transfer.
            EXPECT_FALSE(outcome.head_received);
        }
    }
}

TEST_F(CurlDriverTest, CredentialsStayWithTheFirstOriginAndA303TurnsIntoAGet) {
    const CurlPolicy relay = tarnwick::vnc_proxy::relay_policy("");
    const std::string other = "http://localhost:" + std::to_string(m_origin->http_port());
    CurlRequest request{"POST",
                        origin("/redirect/1?code=303&to=" + other),
                        {{"Authorization", "Bearer secret"},
                         {"Cookie", "a=1"},
                         {"X-Kept", "yes"},
                         {"Content-Type", "text/plain"}},
                        "the body"};
    Outcome outcome = run(std::move(request), relay);
    ASSERT_EQ(outcome.error, std::nullopt);
    // The echo describes the request of the last hop. After a 303 that is a GET with no body, and
    // the Content-Type that described the body is gone too.
    const auto echo = nlohmann::json::parse(outcome.body);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["body"], "");
    // The headers are searched as one text, so a credential would be found under whatever name it
    // was sent. X-Kept proves that ordinary headers do cross over.
    const std::string sent = echo["headers"].dump();
    EXPECT_EQ(sent.find("secret"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("a=1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("text/plain"), std::string::npos) << sent;
    EXPECT_NE(sent.find("X-Kept"), std::string::npos) << sent;
    EXPECT_EQ(outcome.url, other + "/echo");
}

// Byte i of the expected body is i % 251. As 251 does not divide the block sizes used here, a lost
// or repeated block shifts the pattern: offset 16384 must hold 69, where a repeated first block
// would put 0.
bool is_pattern(const std::string& body, std::size_t size) {
    if (body.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i)
        if (body[i] != static_cast<char>(i % 251)) return false;
    return true;
}

TEST_F(CurlDriverTest, APausedTransferHoldsAtMostItsBufferAndGoesOnWhenRead) {
    CurlPolicy policy;
    // The body is 8 MiB, 128 times this limit, so the transfer cannot finish without pausing
    // unless it ignores the limit.
    policy.buffer_limit = 64 * 1024;
    constexpr std::size_t size = 8 * 1024 * 1024;
    Hooks hooks;
    hooks.on_body = [](CurlTransfer&, Outcome&) { return true; };  // nothing taken here
    // The reader takes a little at a time from a timer; the transfer pauses in between.
    hooks.started = [this](const std::shared_ptr<CurlTransfer>& transfer,
                           const std::shared_ptr<Outcome>& outcome) {
        // The timer uses the driver's strand, so the takes never overlap with the transfer's own
        // events.
        auto timer = std::make_shared<asio::steady_timer>(m_strand);
        auto tick = std::make_shared<std::function<void()>>();
        *tick = [timer, tick, transfer, outcome] {
            // Ends the chain of ticks. Bytes still buffered at that point are taken by the end
            // event in run(), which keeps the body complete.
            if (transfer->ended()) return;
            // At most 16 KiB for each tick, so 8 MiB needs at least 512 takes unless the end event
            // collects a remainder.
            outcome->body += transfer->take(16 * 1024);
            timer->expires_after(1ms);
            timer->async_wait([tick](boost::system::error_code) { (*tick)(); });
        };
        (*tick)();
    };
    Outcome outcome =
        run(CurlRequest{"GET", origin("/bytes?n=" + std::to_string(size)), {}, {}}, policy, hooks);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_TRUE(is_pattern(outcome.body, size)) << outcome.body.size();
    EXPECT_GT(outcome.peak_buffered, 0u);
    // The bound leaves room above the 64 KiB limit for data that arrives before the pause takes
    // hold, yet stays far below the 8 MiB that could pile up without one.
    EXPECT_LT(outcome.peak_buffered, 256u * 1024) << "the transfer did not pause";
}

TEST_F(CurlDriverTest, ACancelDuringTheBodyEndsItSilentlyAndTheDriverGoesOn) {
    auto cancelled = std::make_shared<std::promise<void>>();
    // Counts the events that arrive after the cancel. It is shared because the events may outlive
    // the handler that creates them.
    auto events_after = std::make_shared<int>(0);
    asio::post(m_strand, [&, cancelled, events_after] {
        auto holder = std::make_shared<std::shared_ptr<CurlTransfer>>();
        CurlTransfer::Events events;
        events.on_body = [holder, cancelled, events_after] {
            // cancel() must make ended() true at once. A further body event is counted here and
            // returns before the promise would be set a second time, which would throw.
            if ((*holder)->ended()) {
                ++*events_after;
                return true;
            }
            (*holder)->cancel();  // from inside the event
            cancelled->set_value();
            return true;
        };
        // A cancelled transfer reports no end, so even one call counts against the test.
        events.on_end = [events_after](const common::net::CurlEnd&) { ++*events_after; };
        *holder = m_driver->start(CurlRequest{"GET", origin("/bytes?n=100000000"), {}, {}}, CurlPolicy{},
                                  std::move(events));
    });
    ASSERT_EQ(cancelled->get_future().wait_for(60s), std::future_status::ready);
    // Besides showing that the driver still works, this complete transfer gives stray events of
    // the cancelled one time to arrive before the counter is read.
    Outcome next = run(CurlRequest{"GET", origin("/status/200"), {}, {}}, CurlPolicy{});
    EXPECT_EQ(next.error, std::nullopt);
    EXPECT_EQ(next.body, "status 200");
    std::promise<int> seen;
    // Read on the strand, where the events write it, so there is no race and handlers queued
    // earlier have already run.
    asio::post(m_strand, [&] { seen.set_value(*events_after); });
    EXPECT_EQ(seen.get_future().get(), 0);
}

TEST_F(CurlDriverTest, TimeLimitsEndTheTransferWithTheirText) {
    // Sends a head, then one byte every 50 ms, or a head and nothing more.
    test_support::LoopbackServer trickle([](test_support::ServerConnection& connection) {
        auto request = connection.read_request();
        if (!request) return;
        // Announces far more than the 200 bytes the loop can send, so the body stays incomplete
        // and only a time limit can end the transfer.
        connection.write(test_support::http_head(200, "OK", {"Content-Length: 100000"}));
        if (request->target == "/silent") return connection.wait_until_closed();
        // The bytes come every 50 ms for up to 10 s, so the connection is never silent for 300 ms
        // but the body outlasts that limit. The loop stops as soon as the client closes and a
        // write fails.
        for (int i = 0; i < 200 && connection.write("x"); ++i) std::this_thread::sleep_for(50ms);
    });
    struct Case {
        const char* name;
        std::string url;
        CurlPolicy policy;
        std::string error;
        bool head_received;
    };
    // Each policy shortens one limit and leaves the others at their defaults, so the error text
    // shows which limit ended the transfer.
    CurlPolicy head, idle, body;
    head.head_timeout = 300ms;
    idle.idle_timeout = 300ms;
    body.body_timeout = 300ms;
    const std::vector<Case> cases = {
        {"no head", origin("/slow"), head, "no answer within 300 ms", false},
        {"silent body", trickle.url("/silent"), idle, "no data received for 300 ms", true},
        {"trickling body", trickle.url("/trickle"), body, "answer body incomplete after 300 ms", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = run(CurlRequest{"GET", c.url, {}, {}}, c.policy);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.head_received, c.head_received);
    }
    (void)relay_origin::http_call(m_origin->http_port(), {"GET", "/slow/finish"});
}

// The blocking client is a wait on the same driver: its own rules and texts hold.
TEST_F(CurlDriverTest, TheBlockingClientWaitsOnTheDriver) {
    common::HttpRequest request;
    request.url = origin("/redirect/2?to=http://127.0.0.1:" + std::to_string(m_origin->http_port()));
    auto answer = common::http_perform(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer->body)["target"], "/echo");

    // Returns the refusal text, or nothing to admit the URL. The first URL and the hop between do
    // not contain "/echo", so only the last hop is refused and the check is shown to run on
    // redirects.
    request.url_check = [](std::string_view url) -> std::optional<std::string> {
        if (url.find("/echo") != std::string_view::npos) return std::string("refused hop");
        return std::nullopt;
    };
    auto refused = common::http_stream(request, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused hop");
    EXPECT_FALSE(refused.error().head_received);
}

// A body taken whole at the end is not sized by the length the server announces: 10^11 bytes
// announced and ten sent end the transfer, not the process.
TEST_F(CurlDriverTest, AnAnnouncedLengthIsNotReservedAhead) {
    common::HttpRequest request;
    request.url = origin("/claim?n=100000000000&send=10");
    auto answer = common::http_perform(request);
    // Both results are accepted, since the body ends short of its announced length. If there is an
    // answer, it must hold just the ten bytes sent.
    if (answer) {
        EXPECT_EQ(answer->body, std::string(10, 'c'));
    }
    request.url = origin("/echo");
    // A plain request afterwards shows that the client still works.
    EXPECT_TRUE(common::http_perform(request));
}

// Whoever builds the request (the page, the cloud and engine clients, the relay), a method or a
// header that would end its line or the head never reaches the wire: the transfer ends unsent.
TEST_F(CurlDriverTest, AHeadThatWouldWriteLinesOfItsOwnIsRefusedUnsent) {
    test_support::LoopbackServer server([](test_support::ServerConnection& connection) {
        while (auto got = connection.read_request())
            connection.write(test_support::http_head(204, "No Content", {}));
    });
    const std::string value_fault =
        "the value of header `X-A` holds a control character (CR, LF, NUL or another)";
    struct Case {
        const char* name;
        std::string method;
        common::net::CurlHeaders headers;
        std::string error;
    };
    // The NUL case gives its length explicitly, because a string built from the bare literal would
    // stop at the NUL and test a harmless "v".
    const Case cases[] = {
        {"a second line", "GET", {{"X-A", "v\r\nX-Injected: 1"}}, value_fault},
        {"a second request", "GET", {{"X-A", "v\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"}}, value_fault},
        {"a bare LF", "GET", {{"X-A", "v\nX-Injected: 1"}}, value_fault},
        {"a NUL", "GET", {{"X-A", std::string("v\0w", 3)}}, value_fault},
        {"another control", "GET", {{"X-A", "v\x0Bw"}}, value_fault},
        {"a name with a line", "GET", {{"X-A: 1\r\nX-B", "v"}}, "a header name is not an HTTP token"},
        {"an empty name", "GET", {{"", "v"}}, "a header name is not an HTTP token"},
        {"a method holding a request",
         "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\nGET",
         {},
         "the method is not an HTTP token"},
        {"an empty method", "", {}, "the method is not an HTTP token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = run(CurlRequest{c.method, server.url("/x"), c.headers, {}}, CurlPolicy{});
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.head_received);
    }
    // Not even a connection was opened, so the refusal comes before any network work.
    EXPECT_EQ(server.connections(), 0);
    // Tab, blanks and bytes past 0x7F are a value's own.
    Outcome kept = run(CurlRequest{"GET", origin("/echo"), {{"X-A", "a\tb \xE9"}}, {}}, CurlPolicy{});
    ASSERT_EQ(kept.error, std::nullopt);
    EXPECT_EQ(kept.status, 200);
}

}  // namespace
