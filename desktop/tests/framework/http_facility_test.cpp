/*
 * Drives the HTTP facility through a harness that takes a command name and a JSON body and gives
 * back an answer with `ok` and `value`. A request takes two calls in order: `fetch` checks the
 * arguments and answers with a `rid`, then `fetch_send` takes that `rid` and answers with the
 * response head. The first two tests compare the exact refusal texts and need no server. The last
 * one runs both steps against a loopback server and compares what arrived there with what the page
 * asked for.
 */
#include "framework/facilities/http_facility.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "framework/body_path.hpp"
#include "support/facility_harness.hpp"
#include "support/loopback_server.hpp"

namespace {

using nlohmann::json;

// Builds the whole refusal text, so the tables can compare it exactly. The command comes in bare,
// as the harness takes it, and the `plugin:http|` prefix is added here; a detail that names the
// command itself, as for a missing key, has to spell the prefix out.
std::string invalid_call(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `plugin:http|" + command + "`: " + detail;
}

TEST(HttpFacility, ReadsItsArgumentsAsStrictlyAsTheCommands) {
    test_support::FacilityHarness http(framework::make_http_facility());
    // No call in this test passes a valid `rid` to `fetch_send`, so nothing has to answer at this
    // address.
    const std::string url = "http://127.0.0.1:9/x";
    struct Case {
        const char* command;
        json body;
        std::string error;
    };
    // Each row spoils or omits one argument, so the expected text can name a single key. A `rid`
    // of "1" is refused by its type, since digits in a string are not converted, while -1 has the
    // right type and is refused by its value.
    const Case cases[] = {
        // A numeric method used to be taken as GET.
        {"fetch",
         {{"url", url}, {"method", 5}},
         invalid_call("method", "fetch", "invalid type: number, expected a string")},
        {"fetch",
         {{"method", "GET"}},
         invalid_call("url", "fetch", "command plugin:http|fetch missing required key url")},
        {"fetch",
         {{"url", url}, {"headers", json::array({json::array({"a"})})}},
         invalid_call("headers", "fetch", "expected a list of [name, value]")},
        // Header values are bytes, one a character, as the page's Headers hold them.
        {"fetch",
         {{"url", url}, {"headers", json::array({json::array({"x-name", "\u4e2d"})})}},
         invalid_call("headers", "fetch", "a header holds a character past U+00FF")},
        {"fetch",
         {{"url", url}, {"body", "text"}},
         invalid_call("body", "fetch", "invalid type: string, expected bytes")},
        {"fetch_send",
         {{"rid", "1"}},
         invalid_call("rid", "fetch_send", "invalid type: string, expected u64")},
        {"fetch_cancel",
         {{"rid", -1}},
         invalid_call("rid", "fetch_cancel", "invalid value: integer `-1`, expected u64")},
        {"fetch_read_body", json::object(),
         invalid_call("rid", "fetch_read_body",
                      "command plugin:http|fetch_read_body missing required key rid")},
    };
    for (const auto& c : cases) {
        const auto answer = http.call(c.command, c.body);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.body.dump();
        // A refusal is a JSON string in `value`, which compares directly with the expected text.
        EXPECT_EQ(answer.value, c.error) << c.command << " " << c.body.dump();
    }

    // Absent and null optional members keep their defaults; the answer names the request's bodies.
    const auto created = http.call("fetch", {{"url", url}, {"method", nullptr}, {"headers", nullptr}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    // The body URL starts with the app's origin; cutting off that many characters leaves the path
    // that `parse_body_path` takes.
    const auto address = framework::parse_body_path(
        created.value["body"].get<std::string>().substr(framework::app_origin.size()));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->facility, "http");
    // The id in the path is the `rid` itself, so one number ties the body URL to the later calls.
    EXPECT_EQ(address->id, created.value["rid"].get<std::uint64_t>());
}

// A page's fetch can set no method or header that a browser's fetch refuses: the ones that would
// end a line or the head are refused as the browser throws; names the sender alone writes are
// dropped as the browser drops them.
TEST(HttpFacility, RefusesMethodsAndHeadersThatWouldWriteLinesOfTheirOwn) {
    test_support::FacilityHarness http(framework::make_http_facility());
    const std::string url = "http://127.0.0.1:9/x";
    // Makes a body with a single header and no method, so a refusal can come from the header
    // alone. The value is taken as JSON so that a row can hand in a string holding a NUL.
    const auto with_header = [&](json name, json value) {
        return json{{"url", url},
                    {"headers", json::array({json::array({std::move(name), std::move(value)})})}};
    };
    const std::string name_fault = invalid_call("headers", "fetch", "a header name is not an HTTP token");
    const auto value_fault = [](const std::string& name) {
        return invalid_call(
            "headers", "fetch",
            "the value of header `" + name + "` holds a control character (CR, LF, NUL or another)");
    };
    const std::string method_fault = invalid_call("method", "fetch", "the method is not an HTTP token");
    struct Case {
        const char* name;
        json body;
        std::string error;
    };
    // The NUL row gives its length of 3, because a C string would end after "v" and be a valid
    // value. "Host" with a line break is refused although a plain "Host" is dropped, so values
    // must be checked before forbidden names are discarded. "GET " is refused, not trimmed, and
    // `trace` is forbidden in any case but quoted as it was sent.
    const Case cases[] = {
        {"a second header line", with_header("X-A", "v\r\nX-Injected: 1"), value_fault("X-A")},
        {"a second request", with_header("X-A", "v\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"),
         value_fault("X-A")},
        {"a bare LF inside", with_header("X-A", "v\nw"), value_fault("X-A")},
        {"a NUL", with_header("X-A", std::string("v\0w", 3)), value_fault("X-A")},
        {"a DEL", with_header("X-A", "v\x7Fw"), value_fault("X-A")},
        {"a line in the name", with_header("X-A\r\nX-Injected", "1"), name_fault},
        {"a colon in the name", with_header("X-A:", "1"), name_fault},
        {"a blank in the name", with_header("X A", "1"), name_fault},
        {"an empty name", with_header("", "1"), name_fault},
        {"a forbidden name with a line", with_header("Host", "x\r\nX-Injected: 1"), value_fault("Host")},
        {"a method holding a request",
         {{"url", url}, {"method", "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\nGET"}},
         method_fault},
        {"a method with a blank", {{"url", url}, {"method", "GET "}}, method_fault},
        {"an empty method", {{"url", url}, {"method", ""}}, method_fault},
        {"CONNECT",
         {{"url", url}, {"method", "CONNECT"}},
         invalid_call("method", "fetch", "the method `CONNECT` is forbidden")},
        {"trace in lower case",
         {{"url", url}, {"method", "trace"}},
         invalid_call("method", "fetch", "the method `trace` is forbidden")},
        {"TRACK",
         {{"url", url}, {"method", "TRACK"}},
         invalid_call("method", "fetch", "the method `TRACK` is forbidden")},
    };
    for (const auto& c : cases) {
        const auto answer = http.call("fetch", c.body);
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value, c.error) << c.name;
    }
}

TEST(HttpFacility, TheShellFramesAndRoutesTheRequestWhateverHeadersThePageSets) {
    std::mutex mutex;
    std::vector<test_support::ReceivedRequest> seen;
    test_support::LoopbackServer server([&](test_support::ServerConnection& connection) {
        // One connection may carry several requests, and the loop ends when no further one can be
        // read. If the body below were framed with the page's Content-Length of 0, its bytes would
        // be read here as another request.
        while (auto got = connection.read_request()) {
            {
                // The handler and the test body share `seen`; the lock is held for the push only,
                // not while the answer is written.
                std::lock_guard lock(mutex);
                seen.push_back(*got);
            }
            connection.write(test_support::http_head(200, "OK", {"Content-Length: 2"}) + "ok");
        }
    });
    test_support::FacilityHarness http(framework::make_http_facility());
    // A body that would be a request of its own, were its length taken from the page.
    const std::string body = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    // The escapes in the raw string are decoded by the JSON parser, so "X-Kept" really ends in CR
    // LF. It is accepted because blanks and line ends around a value are trimmed before control
    // characters are looked for; the same bytes inside a value are refused.
    const json headers = json::parse(R"([
        ["Host", "evil.example"], ["Content-Length", "0"], ["Transfer-Encoding", "chunked"],
        ["Connection", "close"], ["Expect", "100-continue"], ["Cookie", "a=1"], ["Sec-Fetch-Mode", "cors"],
        ["Proxy-Authorization", "Basic eA=="], ["X-HTTP-Method-Override", "TRACE"],
        ["X-Kept", " \t kept value \r\n"], ["Content-Type", "text/plain"]])");
    // Runs both steps of a request. The check is an EXPECT because a gtest ASSERT returns without
    // a value and cannot stand in a lambda that gives one back.
    const auto send = [&](json call) {
        const auto created = http.call("fetch", std::move(call));
        EXPECT_TRUE(created.ok) << created.value.dump();
        return http.call("fetch_send", {{"rid", created.value["rid"]}});
    };
    const auto head = send({{"url", server.url("/upload")},
                            {"method", "post"},
                            {"headers", headers},
                            {"body", json::binary(std::vector<std::uint8_t>(body.begin(), body.end()))}});
    ASSERT_TRUE(head.ok) << head.value.dump();
    EXPECT_EQ(head.value["status"], 200);
    // The page's next request is answered by its own answer, not by a smuggled one's.
    const auto next = send({{"url", server.url("/next")}});
    ASSERT_TRUE(next.ok) << next.value.dump();

    std::lock_guard lock(mutex);
    // A smuggled request would make a third entry. The size is asserted before the entries are
    // indexed.
    ASSERT_EQ(seen.size(), 2u);
    const auto& got = seen[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/upload");
    EXPECT_EQ(got.body, body);
    EXPECT_EQ(got.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(got.header("content-length"), std::to_string(body.size()));
    // The value alone would not show a second Content-Length, such as the page's "0" beside the
    // real one.
    EXPECT_EQ(got.header_count("content-length"), 1u);
    EXPECT_EQ(got.header("x-kept"), "kept value");
    EXPECT_EQ(got.header("content-type"), "text/plain");
    // Host and Content-Length are not in this list: they do arrive, but with the shell's values in
    // place of the page's.
    for (const char* dropped : {"transfer-encoding", "connection", "expect", "cookie", "sec-fetch-mode",
                                "proxy-authorization", "x-http-method-override"})
        EXPECT_FALSE(got.header(dropped)) << dropped;
    EXPECT_EQ(seen[1].target, "/next");
}

}  // namespace
