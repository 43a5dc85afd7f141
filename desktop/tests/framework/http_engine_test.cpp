/*
 * Runs an HTTP engine against small loopback servers and checks what the page would get back. A
 * test scripts the server's side of the connection, creates a request, sends it for the head, then
 * takes the body either by repeated reads or through a pipe opened with the request's token. Calls
 * answer through a responder, which a helper turns into a blocking wait, so the tests read as
 * straight sequences. Gates and promises order the server's thread against the test's where timing
 * matters. Many tests end by checking that no request is left live, since a finished, failed or
 * cancelled one has to be released.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "framework/facilities/http_engine.hpp"
#include "framework/facilities/scope_matchers.hpp"
#include "framework/permissions.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace {

using framework::HttpEngine;
using nlohmann::json;
using test_support::http_head;
using test_support::LoopbackServer;
using test_support::ServerConnection;

// One answer of the engine. With ok set, the value is the head as an object or a body chunk as
// binary; without it, the tests expect the error text as a string.
struct EngineAnswer {
    bool ok = false;
    json value;
    std::string bytes() const {
        // get_binary throws on a value that is not binary, so calling this on a failed read ends
        // the test with an exception instead of passing the error text off as body bytes.
        const auto& binary = value.get_binary();
        return std::string(binary.begin(), binary.end());
    }
};

// Runs one engine call and waits for its answer; the wait is a guard against a hang, not a measure.
template <typename Call>
EngineAnswer answer_of(Call&& call) {
    // The promise is shared with the responder because an answer may come after the wait below has
    // given up. It then still has a place to go, though this function has returned.
    auto promise = std::make_shared<std::promise<EngineAnswer>>();
    auto future = promise->get_future();
    call(std::make_shared<framework::Responder>([promise](bool ok, json value) {
        promise->set_value(EngineAnswer{ok, std::move(value)});
    }));
    // A timeout records a failure but does not stop the test. The caller gets a default answer,
    // with ok false and a null value, so its own checks fail next.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return future.get();
}

framework::HttpFetchRequest request(const std::string& method, const std::string& url,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string body = {}) {
    framework::HttpFetchRequest result;
    // The label has to agree with the default one in PagePipe::open and with the window named to
    // cancel_window, or a body would not be handed out and a window's cancel would not reach the
    // request.
    result.window_label = "main";
    result.method = method;
    result.url = framework::normalize_http_url(url).value();
    result.headers = std::move(headers);
    result.body.assign(body.begin(), body.end());
    return result;
}

// The scope the page's requests live under, as the facility applies it to redirect hops.
framework::HopCheck scope_check() {
    // Built on the first call and shared by the later ones. The lambda below uses the static
    // without capturing it, so the check it returns stays valid after this function is left.
    static const auto table =
        framework::permission_table_for({"https://cloud.test.example", "storage-*.test.example"});
    return [](const framework::NormalizedUrl& url) {
        return table.check("main", "plugin:http|fetch", framework::Body{json{{"url", url.text}}},
                           framework::http_scope_matches, framework::http_scope_argument);
    };
}

// Collects the body chunk by chunk. An empty chunk is the clean end; a failed read is recorded as
// a test failure and what came before it is returned, so a cut body cannot pass for a whole one.
std::string read_all(HttpEngine& engine, std::uint64_t rid) {
    std::string body;
    for (;;) {
        EngineAnswer chunk = answer_of([&](auto r) { engine.read_body(rid, r); });
        if (!chunk.ok) {
            ADD_FAILURE() << "read failed: " << chunk.value.dump();
            return body;
        }
        if (chunk.value.get_binary().empty()) return body;
        body += chunk.bytes();
    }
}

// A server script that answers one request with `total` bytes of 'x', as fast as they are taken.
std::function<void(ServerConnection&)> body_of_size(std::size_t total) {
    // The total is captured by value because the script runs long after this function has
    // returned.
    return [total](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Length: " + std::to_string(total)}));
        // Only whole blocks of 65536 bytes are sent, so the total has to be a multiple of that to
        // match the stated length: 64 MiB goes out as 1024 blocks, 4 MiB as 64. A failed write
        // ends the script, as the client has gone.
        const std::string block(1 << 16, 'x');
        for (std::size_t sent = 0; sent < total; sent += block.size())
            if (!connection.write(block)) return;
    };
}

// A one-shot gate between the test and a server script.
struct Gate {
    std::promise<void> promise;
    // Taken from the promise above, so the order of the two members matters. Waiting after the
    // gate was opened returns at once, which means neither side has to arrive first; opening it
    // twice would throw.
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
    void wait() const { future.wait(); }
};

TEST(HttpEngine, StreamsEventsAsTheyArrive) {
    // Declared before the server so that they are destroyed after it, as its script refers to
    // them.
    Gate first_read, second_read;
    const std::string event1 = "data: {\"n\":1}\n\n";
    const std::string event2 = "data: {\"text\":\"完成\"}\n\n";
    LoopbackServer server([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(
            http_head(200, "OK", {"Content-Type: text/event-stream", "Cache-Control: no-cache"}));
        connection.write(event1);
        first_read.wait();
        // The Chinese character is split between two writes.
        const std::size_t split = event2.find("完") + 1;
        // The character starts at offset 15, so 16 bytes go out and the write ends after the first
        // of its three UTF-8 bytes. The engine has to pass on raw bytes and not wait for, or
        // repair, a whole character.
        connection.write(event2.substr(0, split));
        second_read.wait();
        connection.write(event2.substr(split));
    });
    HttpEngine engine;
    const auto rid = engine.create(request("GET", server.url("/global/event")), scope_check()).rid;
    EngineAnswer head = answer_of([&](auto r) { engine.send(rid, r); });
    ASSERT_TRUE(head.ok) << head.value.dump();
    EXPECT_EQ(head.value["status"], 200);
    EXPECT_EQ(head.value["statusText"], "OK");

    // The server is held at the first gate, so this chunk can hold nothing of the second event. It
    // also shows that a chunk is delivered while the response is still open.
    EXPECT_EQ(answer_of([&](auto r) { engine.read_body(rid, r); }).bytes(), event1);
    first_read.open();
    std::string second = answer_of([&](auto r) { engine.read_body(rid, r); }).bytes();
    // A chunk may carry less than was written, so only as much as arrived is compared. The loop
    // after the second gate gathers the rest in however many pieces it comes.
    EXPECT_EQ(second, event2.substr(0, second.size()));
    second_read.open();
    while (second.size() < event2.size())
        second += answer_of([&](auto r) { engine.read_body(rid, r); }).bytes();
    EXPECT_EQ(second, event2);
    // The server closes without a length: a clean end.
    EXPECT_EQ(read_all(engine, rid), "");
    // The empty chunk read just before was the end of the body, and with it the request is gone;
    // no cancel is needed after a full read.
    EXPECT_EQ(engine.live_requests(), 0u);
}

TEST(HttpEngine, PausesTheTransferWhileThePageDoesNotRead) {
    // Far more than the engine may hold at once. Getting every byte would also succeed if the
    // whole body were buffered, so it is the peak checked at the end that shows the transfer was
    // paused; its slack of 1 << 17 is 128 KiB.
    constexpr std::size_t total = std::size_t{64} << 20;
    LoopbackServer server(body_of_size(total));
    HttpEngine::Limits limits;
    HttpEngine engine(limits);
    const auto rid = engine.create(request("GET", server.url("/big")), scope_check()).rid;
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(rid, r); }).ok);
    std::size_t received = answer_of([&](auto r) { engine.read_body(rid, r); }).bytes().size();
    // A reader that stalls: the server keeps sending, the facility must stop taking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    received += read_all(engine, rid).size();
    EXPECT_EQ(received, total);
    // libcurl hands over at most one receive buffer beyond the point where we pause.
    EXPECT_LE(engine.peak_buffered(), limits.buffer_limit + (std::size_t{1} << 17));
}

TEST(HttpEngine, CancelDuringTheBodyClosesTheConnection) {
    std::promise<void> closed;
    LoopbackServer server([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Type: text/event-stream"}));
        connection.write("data: 1\n\n");
        connection.wait_until_closed();
        closed.set_value();
    });
    HttpEngine engine;
    const auto rid = engine.create(request("GET", server.url("/global/event")), scope_check()).rid;
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(rid, r); }).ok);
    EXPECT_EQ(answer_of([&](auto r) { engine.read_body(rid, r); }).bytes(), "data: 1\n\n");
    // A read waiting for more is answered by the cancel. The engine takes calls in the order they
    // are made, so the read is waiting when the cancel comes.
    auto waiting = std::make_shared<std::promise<EngineAnswer>>();
    // This read is made by hand and not through answer_of, which would block here and never reach
    // the cancel that answers it.
    auto waited = waiting->get_future();
    engine.read_body(rid, std::make_shared<framework::Responder>([waiting](bool ok, json value) {
                         waiting->set_value(EngineAnswer{ok, std::move(value)});
                     }));
    EXPECT_TRUE(answer_of([&](auto r) { engine.cancel(rid, r); }).ok);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no answer";
    const EngineAnswer aborted = waited.get();
    EXPECT_FALSE(aborted.ok);
    EXPECT_EQ(aborted.value, "request cancelled");
    // Passes once the server's script has seen its connection close, so the cancel has reached the
    // network and not just the engine's own list.
    closed.get_future().wait();

    // The cancelled id is forgotten, not kept in a cancelled state: a later read gets the same
    // kind of error as an id that never existed.
    const EngineAnswer gone = answer_of([&](auto r) { engine.read_body(rid, r); });
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.value, "unknown request " + std::to_string(rid));
    EXPECT_EQ(engine.live_requests(), 0u);
}

TEST(HttpEngine, CancelBeforeTheHeadRejectsTheSend) {
    Gate release_server;
    LoopbackServer server([&](ServerConnection& connection) {
        connection.read_request();
        release_server.wait();  // never answers
    });
    HttpEngine engine;
    const auto rid = engine.create(request("GET", server.url("/global/health")), scope_check()).rid;
    // The send gets no answer until the cancel, so it waits on a thread of its own. The loop below
    // holds the cancel back until the server has a connection, so that it meets a send already
    // under way and not one still to start.
    auto pending =
        std::async(std::launch::async, [&] { return answer_of([&](auto r) { engine.send(rid, r); }); });
    while (server.connections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(answer_of([&](auto r) { engine.cancel(rid, r); }).ok);
    const EngineAnswer send = pending.get();
    EXPECT_FALSE(send.ok);
    EXPECT_EQ(send.value, "request cancelled");
    // The first cancel removed the request, so a second one finds nothing and is refused.
    EXPECT_FALSE(answer_of([&](auto r) { engine.cancel(rid, r); }).ok);
    release_server.open();
}

TEST(HttpEngine, BinaryPutArrivesExactlyWithThePagesHeaders) {
    std::string body;
    body.reserve(std::size_t{8} << 20);
    // Since 7 is odd, 256 bytes in a row that start at a multiple of 256 hold every byte value
    // once, zero included. The i / 256 term shifts each such block by one: byte 0 is 0, byte 1 is
    // 7, byte 256 is 1. A lost or swapped neighbouring block therefore shows.
    for (std::size_t i = 0; i < (std::size_t{8} << 20); ++i)
        body.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    std::promise<test_support::ReceivedRequest> received;
    LoopbackServer server([&](ServerConnection& connection) {
        auto got = connection.read_request();
        connection.write(http_head(200, "OK", {"Content-Length: 0", "Set-Cookie: a=1", "Set-Cookie: b=2"}));
        if (got) received.set_value(*got);
    });
    HttpEngine engine;
    const auto rid = engine
                         .create(request("PUT", server.url("/upload?X-Signature=s"),
                                         {{"Content-Type", "application/octet-stream"}}, body),
                                 scope_check())
                         .rid;
    EngineAnswer head = answer_of([&](auto r) { engine.send(rid, r); });
    ASSERT_TRUE(head.ok) << head.value.dump();
    // Headers come as a list of pairs, not an object, so that both Set-Cookie lines survive and
    // the order is the server's.
    EXPECT_EQ(head.value["headers"],
              json::parse(R"([["Content-Length","0"],["Set-Cookie","a=1"],["Set-Cookie","b=2"]])"));
    EXPECT_EQ(read_all(engine, rid), "");

    const auto got = received.get_future().get();
    EXPECT_EQ(got.method, "PUT");
    EXPECT_EQ(got.target, "/upload?X-Signature=s");
    EXPECT_TRUE(got.body == body);
    EXPECT_EQ(got.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(got.header("content-type"), "application/octet-stream");
    EXPECT_EQ(got.header_count("content-type"), 1u);
    EXPECT_FALSE(got.header("expect"));
    EXPECT_FALSE(got.header("accept"));
}

TEST(HttpEngine, PostWithoutBodyOrTypeSendsNoContentType) {
    std::promise<test_support::ReceivedRequest> received;
    LoopbackServer server([&](ServerConnection& connection) {
        auto got = connection.read_request();
        connection.write(http_head(204, "No Content", {}));
        if (got) received.set_value(*got);
    });
    HttpEngine engine;
    const auto rid =
        engine
            .create(request("POST", server.url("/session"), {{"Accept", "application/json"}}), scope_check())
            .rid;
    EngineAnswer head = answer_of([&](auto r) { engine.send(rid, r); });
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.value["status"], 204);
    const auto got = received.get_future().get();
    EXPECT_EQ(got.method, "POST");
    // libcurl gives a POST a form content type when none is set, so the engine has to suppress it
    // for the header to be absent here.
    EXPECT_FALSE(got.header("content-type"));
    EXPECT_EQ(got.header("accept"), "application/json");
    EXPECT_EQ(got.header_count("accept"), 1u);
}

TEST(HttpEngine, RedirectsFollowTheMethodRulesAndTheScope) {
    // Guards the list of requests, which the server's script appends to while the test reads it.
    std::mutex mutex;
    std::vector<test_support::ReceivedRequest> seen;
    std::uint16_t port = 0;
    LoopbackServer server([&](ServerConnection& connection) {
        while (auto got = connection.read_request()) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(*got);
            }
            const std::string& target = got->target;
            if (target == "/found") {
                connection.write(http_head(302, "Found", {"Location: /final", "Content-Length: 0"}));
            } else if (target == "/temporary") {
                connection.write(
                    http_head(307, "Temporary Redirect", {"Location: /final", "Content-Length: 4"}) + "gone");
            } else if (target == "/away") {
                connection.write(
                    http_head(302, "Found",
                              {"Location: http://localhost:" + std::to_string(port) + "/final?sig=x",
                               "Content-Length: 0"}));
            } else if (target == "/loop") {
                connection.write(http_head(302, "Found", {"Location: /loop", "Content-Length: 0"}));
            } else {
                connection.write(http_head(200, "OK", {"Content-Length: 2"}) + "ok");
            }
        }
    });
    // The port is known only once the server exists, so the script holds a reference to the
    // variable. It is read for /away alone, and no request is made before this assignment.
    port = server.port();
    HttpEngine engine;
    // Sends one request and, if a head came, reads its body to the end so that the request is
    // released. Failed sends have no body to read, and the count of live requests at the end
    // covers both cases.
    const auto run = [&](const std::string& method, const std::string& path) {
        const auto rid =
            engine
                .create(request(method, server.url(path), {{"Content-Type", "text/plain"}}, "payload"),
                        scope_check())
                .rid;
        EngineAnswer head = answer_of([&](auto r) { engine.send(rid, r); });
        if (head.ok) read_all(engine, rid);
        return head;
    };
    // Returns a copy made under the lock, since a reference into the vector could dangle when the
    // script appends to it.
    const auto last_request = [&] {
        std::lock_guard lock(mutex);
        return seen.back();
    };

    // A 302 turns the POST into a GET, so the body has to go and the content type that described
    // it as well. The 307 below keeps method, body and type.
    EngineAnswer found = run("POST", "/found");
    ASSERT_TRUE(found.ok) << found.value.dump();
    EXPECT_EQ(found.value["url"], server.url("/final"));
    EXPECT_EQ(found.value["redirected"], true);
    EXPECT_EQ(last_request().method, "GET");
    EXPECT_EQ(last_request().body, "");
    EXPECT_FALSE(last_request().header("content-type"));

    EngineAnswer temporary = run("POST", "/temporary");
    ASSERT_TRUE(temporary.ok) << temporary.value.dump();
    EXPECT_EQ(last_request().method, "POST");
    EXPECT_EQ(last_request().body, "payload");
    EXPECT_EQ(last_request().header("content-type"), "text/plain");

    EngineAnswer away = run("GET", "/away");
    EXPECT_FALSE(away.ok);
    // The same port under the name localhost is another host to the scope, so the hop is refused
    // before it is followed. The text names the URL without its ?sig=x, which keeps a signed query
    // out of the error.
    EXPECT_EQ(away.value, "plugin:http|fetch not allowed on window main: http://localhost:" +
                              std::to_string(port) + "/final is outside its scope");

    // The target redirects to itself, so only the engine's limit on hops can end this.
    EngineAnswer loop = run("GET", "/loop");
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.value, "too many redirects");
    EXPECT_EQ(engine.live_requests(), 0u);
}

TEST(HttpEngine, FailuresAreNeverACleanEnd) {
    LoopbackServer truncated([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Length: 100"}) + std::string(50, 'a'));
    });
    HttpEngine engine;
    const auto rid = engine.create(request("GET", truncated.url("/short")), scope_check()).rid;
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(rid, r); }).ok);
    // The 50 bytes that did arrive may come as good chunks first. What must not come is an empty
    // chunk, as that means a clean end; the count of 100 bounds the loop if neither end nor
    // failure appears.
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        EngineAnswer chunk = answer_of([&](auto r) { engine.read_body(rid, r); });
        failed = !chunk.ok;
        if (chunk.ok) {
            ASSERT_FALSE(chunk.value.get_binary().empty()) << "a truncated body ended cleanly";
        }
    }
    EXPECT_TRUE(failed);

    // A port nobody listens on: the send itself fails.
    std::string dead_url;
    {
        // The server lives only for this block. Its URL is kept as a string, so the port in it was
        // real but has no listener by the time of the send.
        LoopbackServer gone([](ServerConnection&) {});
        dead_url = gone.url("/x");
    }
    const auto refused = engine.create(request("GET", dead_url), scope_check()).rid;
    EngineAnswer send = answer_of([&](auto r) { engine.send(refused, r); });
    EXPECT_FALSE(send.ok);
    // Only that there is some text is checked, because the wording of a refused connection is not
    // fixed by this test.
    EXPECT_TRUE(send.value.is_string() && !send.value.get<std::string>().empty());
    EXPECT_EQ(engine.live_requests(), 0u);
}

TEST(HttpEngine, LoopbackBypassesTheEnvironmentsProxy) {
    test_support::TempEnv env;
    env.set("http_proxy", "http://127.0.0.1:9");
    env.set("HTTPS_PROXY", "http://127.0.0.1:9");
    // With both exception lists cleared, reaching the loopback server directly has to be the
    // engine's own decision and not something the environment granted.
    env.set("no_proxy", std::nullopt);
    env.set("NO_PROXY", std::nullopt);
    LoopbackServer server([&](ServerConnection& connection) {
        if (connection.read_request())
            connection.write(http_head(200, "OK", {"Content-Length: 5"}) + "hello");
    });
    HttpEngine engine;
    const auto rid = engine.create(request("GET", server.url("/global/health")), scope_check()).rid;
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(rid, r); }).ok);
    EXPECT_EQ(read_all(engine, rid), "hello");
}

// A pipe as the web view holds it: the test reads the end the page would read.
struct PagePipe {
    int read_end = -1;
    int write_end = -1;
    // Shared with the engine, which marks it when the body fails. The end of a pipe looks the same
    // after a whole body and a cut one, so this flag is what tells them apart.
    std::shared_ptr<framework::BodyOutcome> outcome = std::make_shared<framework::BodyOutcome>();
    PagePipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~PagePipe() {
        if (read_end >= 0) ::close(read_end);
    }
    // Hands the write end to the engine; it is the engine's on success.
    bool open(HttpEngine& engine, std::uint64_t rid, const std::string& token,
              const std::string& label = "main") {
        const bool taken = engine.open_response(label, rid, token, write_end, outcome);
        return taken;
    }
    // Reads until `size` bytes are in or the pipe ends.
    std::string read(std::size_t size = SIZE_MAX) {
        std::string text;
        char buffer[65536];
        while (text.size() < size) {
            // The request is capped at what is still wanted, so no byte past `size` is taken and
            // later checks of the pipe stay exact. Without a size this runs until the write end is
            // closed; an error ends it too, with what was read so far.
            const ssize_t n = ::read(read_end, buffer, std::min(sizeof buffer, size - text.size()));
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    void close_read_end() {
        ::close(read_end);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another descriptor.
        read_end = -1;
    }
};

// Requests are released on the engine's thread; wait (bounded) until none is left.
bool all_released(const HttpEngine& engine) {
    // At most 2000 waits of 5 ms, about ten seconds. A request that is never released gives false
    // and not a hang.
    for (int i = 0; i < 2000 && engine.live_requests() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return engine.live_requests() == 0;
}

TEST(HttpEngine, StreamsTheBodyIntoThePipeOfTheWindowThatHoldsItsToken) {
    Gate first_read;
    const std::string event1 = "data: {\"n\":1}\n\n";
    const std::string event2 = "data: {\"text\":\"完成\"}\n\n";
    LoopbackServer server([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Type: text/event-stream"}));
        connection.write(event1);
        first_read.wait();
        const std::size_t split = event2.find("完") + 1;
        connection.write(event2.substr(0, split));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        connection.write(event2.substr(split));
    });
    HttpEngine engine;
    const auto created = engine.create(request("GET", server.url("/global/event")), scope_check());
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(created.rid, r); }).ok);

    PagePipe page;
    // Token, window label and id all have to match. A refused open leaves the write end with the
    // page, which is why the same pipe can be offered again until the right triple is accepted.
    EXPECT_FALSE(page.open(engine, created.rid, created.token + "0"));
    EXPECT_FALSE(page.open(engine, created.rid, std::string(created.token.size(), '0')));
    EXPECT_FALSE(page.open(engine, created.rid, created.token, "about"));
    EXPECT_FALSE(page.open(engine, created.rid + 1, created.token));
    ASSERT_TRUE(page.open(engine, created.rid, created.token));
    // A second pipe with the right token is refused as well, so its write end still belongs to the
    // test and is closed by hand.
    PagePipe again;
    EXPECT_FALSE(again.open(engine, created.rid, created.token)) << "a body is handed out once";
    ::close(again.write_end);
    // The pipe's body is not read through the facility's reads as well.
    EXPECT_FALSE(answer_of([&](auto r) { engine.read_body(created.rid, r); }).ok);

    EXPECT_EQ(page.read(event1.size()), event1);
    first_read.open();
    EXPECT_EQ(page.read(), event2);  // then the end: the server closed without a length
    EXPECT_FALSE(page.outcome->failed.load());
    EXPECT_TRUE(all_released(engine));
}

TEST(HttpEngine, ThePipesBackPressurePausesTheTransfer) {
    constexpr std::size_t total = std::size_t{64} << 20;
    LoopbackServer server(body_of_size(total));
    HttpEngine::Limits limits;
    HttpEngine engine(limits);
    const auto created = engine.create(request("GET", server.url("/big")), scope_check());
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(created.rid, r); }).ok);
    // Nobody reads this pipe at first. It fills up, the engine's own buffer follows, and then the
    // transfer has to pause; the peak checked below shows that it did.
    PagePipe page;
    ASSERT_TRUE(page.open(engine, created.rid, created.token));
    // A reader that stalls: the server keeps sending, the engine must stop taking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(page.read().size(), total);
    EXPECT_FALSE(page.outcome->failed.load());
    EXPECT_LE(engine.peak_buffered(), limits.buffer_limit + (std::size_t{1} << 17));
    EXPECT_TRUE(all_released(engine));
}

// Whether the pipe holds a byte to read right now.
bool pipe_has_bytes(int fd) {
    pollfd probe{fd, POLLIN, 0};
    // A timeout of zero makes this a look and not a wait. POLLIN is tested by itself because a
    // closed write end alone also makes poll report the descriptor, without a byte to read.
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN) != 0;
}

TEST(HttpEngine, APageThatNotesItsReadsGetsNoMoreThanItsBoundAheadOfThem) {
    // An endless body, and a reader that empties the pipe at once, as the web view does.
    LoopbackServer endless([](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Type: application/octet-stream"}));
        const std::string block(1 << 14, 'x');
        while (connection.write(block)) {
        }
    });
    HttpEngine::Limits limits;
    // Emptying the pipe at once means its capacity never holds the engine back, so this limit of
    // 256 KiB on bytes given but not yet noted as read has to do it.
    limits.unread_limit = 256 << 10;
    limits.buffer_limit = 64 << 10;
    HttpEngine engine(limits);
    auto noted = request("GET", endless.url("/endless"));
    noted.notes_reads = true;
    const auto created = engine.create(std::move(noted), scope_check());
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(created.rid, r); }).ok);
    PagePipe page;
    ASSERT_TRUE(page.open(engine, created.rid, created.token));

    // Takes exactly the 262144 bytes allowed. The pipe is now empty and the server still sending,
    // yet nothing more may come, since no read has been noted.
    EXPECT_EQ(page.read(limits.unread_limit).size(), limits.unread_limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a byte too many
    EXPECT_FALSE(pipe_has_bytes(page.read_end)) << "the pipe took more than the page may have unread";
    EXPECT_LE(engine.peak_buffered(), limits.buffer_limit + (std::size_t{1} << 17));

    // The page has read half: half as much again comes, and no more.
    ASSERT_TRUE(answer_of([&](auto r) { engine.note_read(created.rid, limits.unread_limit / 2, r); }).ok);
    // The note of 131072 bytes moves the bound from 262144 to 393216, so exactly that many more
    // arrive.
    EXPECT_EQ(page.read(limits.unread_limit / 2).size(), limits.unread_limit / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(pipe_has_bytes(page.read_end));
    // A note of more than the web view took from the pipe is of reads never made: refused, and
    // the page's notes move the bound no more, a true one after it included.
    const std::uint64_t given = limits.unread_limit + limits.unread_limit / 2;
    // Far too large, then one byte too many: 393217 against the 393216 given. The second shows
    // that the limit is exact.
    for (const std::uint64_t lie : {std::uint64_t{1} << 40, given + 1}) {
        const EngineAnswer refused = answer_of([&](auto r) { engine.note_read(created.rid, lie, r); });
        EXPECT_FALSE(refused.ok) << lie;
        EXPECT_EQ(refused.value,
                  fmt::format("request {}: the page reports {} bytes read of the {} it was given",
                              created.rid, lie, given));
    }
    EXPECT_FALSE(answer_of([&](auto r) { engine.note_read(created.rid, given, r); }).ok);
    EXPECT_FALSE(pipe_has_bytes(page.read_end));

    EXPECT_FALSE(answer_of([&](auto r) { engine.note_read(created.rid + 1, 1, r); }).ok);
    // The body has no end and its bound no longer moves, so cancelling is what finishes this
    // request. That it succeeds also shows the refused notes left the request alive.
    ASSERT_TRUE(answer_of([&](auto r) { engine.cancel(created.rid, r); }).ok);
    EXPECT_TRUE(all_released(engine));
}

TEST(HttpEngine, APageThatStopsReadingEndsTheRequestAndItsConnection) {
    std::promise<void> closed;
    LoopbackServer server([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Type: text/event-stream"}));
        connection.write("data: 1\n\n");
        connection.wait_until_closed();  // an idle stream: only the reader's going away ends it
        closed.set_value();
    });
    HttpEngine engine;
    const auto created = engine.create(request("GET", server.url("/global/event")), scope_check());
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(created.rid, r); }).ok);
    PagePipe page;
    ASSERT_TRUE(page.open(engine, created.rid, created.token));
    // Nine bytes is the whole event. Reading without a size would wait for an end that does not
    // come on this stream.
    EXPECT_EQ(page.read(9), "data: 1\n\n");
    page.close_read_end();
    // The server sends nothing more, so there is no write to the pipe that could fail. The engine
    // has to notice the closed read end by itself and drop the connection.
    EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(all_released(engine));
}

TEST(HttpEngine, ABodyThatDoesNotEndWholeIsMarkedFailedBeforeItsPipeCloses) {
    LoopbackServer truncated([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Length: 100"}) + std::string(50, 'a'));
    });
    HttpEngine engine;
    const auto cut = engine.create(request("GET", truncated.url("/short")), scope_check());
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(cut.rid, r); }).ok);
    PagePipe page;
    ASSERT_TRUE(page.open(engine, cut.rid, cut.token));
    EXPECT_EQ(page.read(), std::string(50, 'a'));
    // Looked at right after the end of the pipe was read, with no wait between, so the mark has to
    // be set before the write end is closed.
    EXPECT_TRUE(page.outcome->failed.load());

    // A request cancelled while its body flows ends the pipe the same way.
    LoopbackServer endless([&](ServerConnection& connection) {
        if (!connection.read_request()) return;
        connection.write(http_head(200, "OK", {"Content-Type: text/event-stream"}) + "data: 1\n\n");
        connection.wait_until_closed();
    });
    const auto cancelled = engine.create(request("GET", endless.url("/global/event")), scope_check());
    ASSERT_TRUE(answer_of([&](auto r) { engine.send(cancelled.rid, r); }).ok);
    PagePipe second;
    ASSERT_TRUE(second.open(engine, cancelled.rid, cancelled.token));
    EXPECT_EQ(second.read(9), "data: 1\n\n");
    // Ends the window's requests by label and gives no answer to wait for. The read that follows
    // blocks until the pipe is closed, which serves as the wait.
    engine.cancel_window("main");
    EXPECT_EQ(second.read(), "");
    EXPECT_TRUE(second.outcome->failed.load());
    EXPECT_TRUE(all_released(engine));
}

}  // namespace

namespace {

// The shell's case: the engine on a runtime whose four threads serve other work too.
TEST(HttpEngine, RequestsOnASharedRuntimeStayInOrderAcrossItsThreads) {
    boost::asio::io_context runtime;
    // Keeps run() from returning while there is no work yet; without it the threads could end
    // before the first request is made.
    auto guard = boost::asio::make_work_guard(runtime);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { runtime.run(); });

    constexpr std::size_t total = std::size_t{4} << 20;
    LoopbackServer server(body_of_size(total));
    {
        // The engine lives in this inner block so that it is destroyed while the runtime's threads
        // still run and can carry out whatever its end leaves to them.
        HttpEngine::Limits limits;
        limits.buffer_limit = std::size_t{64} << 10;
        HttpEngine engine(limits, runtime.get_executor());
        std::vector<std::future<std::size_t>> bodies;
        for (int i = 0; i < 6; ++i) {
            const auto created = engine.create(request("GET", server.url("/big")), scope_check());
            // Even requests use a pipe and odd ones plain reads, so both ways share the threads.
            // The ids are copied, as `created` ends with each pass of the loop, and a failure is
            // returned as size 0 to miss the total below.
            bodies.push_back(std::async(std::launch::async, [&engine, created, piped = i % 2 == 0] {
                if (!answer_of([&](auto r) { engine.send(created.rid, r); }).ok) return std::size_t{0};
                if (!piped) return read_all(engine, created.rid).size();
                PagePipe page;
                if (!page.open(engine, created.rid, created.token)) return std::size_t{0};
                const std::size_t size = page.read().size();
                return page.outcome->failed.load() ? 0 : size;
            }));
        }
        // Taking every result here also means no task still uses the engine when its block ends.
        for (auto& body : bodies) EXPECT_EQ(body.get(), total);
        EXPECT_LE(engine.peak_buffered(), limits.buffer_limit + (std::size_t{1} << 17));
        EXPECT_TRUE(all_released(engine));
    }
    // Without the guard, run() returns once its work is done, so the joins can finish. Joining
    // first would wait forever.
    guard.reset();
    for (auto& thread : threads) thread.join();
}

}  // namespace
