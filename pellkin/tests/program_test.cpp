// The real program as the shell and the engine meet it: command line, settings, routes, access
// rules, logging and lifecycle.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/program.hpp"

namespace {

using namespace test_support;
using Env = std::map<std::string, std::string>;

// Binds a loopback socket to port 0, so the system picks an unused port, then reads the choice
// back with getsockname. The number comes in network byte order, hence ntohs on return. The socket
// is closed first because the program under test has to bind the same port itself.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Plain byte search, so the Chinese log and help texts match just as ASCII does, provided both
// sides hold the same encoding. An empty part is found in any text.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds the OPTIONS request a browser sends before a cross-origin POST. The requested header list
// has a fixed spelling because the access tests expect exactly "content-type, x-trace" to come
// back in the allow headers.
Call preflight(const std::string& path, const std::string& origin) {
    return {"OPTIONS",
            path,
            {{"Origin", origin},
             {"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "content-type, x-trace"}},
            {}};
}

// A WebSocket handshake as a Call. Extra headers go after the four handshake headers, which lets a
// test add an Origin without restating the handshake; without extras it carries no Origin at all.
Call upgrade(std::vector<std::pair<std::string, std::string>> extra = {}) {
    Call call{"GET",
              "/api/input/ws",
              {{"Connection", "Upgrade"},
               {"Upgrade", "websocket"},
               {"Sec-WebSocket-Version", "13"},
               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
              {}};
    call.headers.insert(call.headers.end(), extra.begin(), extra.end());
    return call;
}

// ---- command line --------------------------------------------------------------------------

struct LineCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
    // Chooses the one stream that is searched for the texts: standard output for requested help,
    // standard error for refusals.
    bool on_stdout;
    // Each of these must occur somewhere in the chosen stream; their order and the text between
    // them are not checked.
    std::vector<std::string> texts;
};

class CommandLine : public testing::TestWithParam<LineCase> {};

// Runs the program until it ends by itself, so each case must be one that stops before serving.
// The final check looks at standard error even for the help cases: whatever the outcome, the
// program must not have begun to listen.
TEST_P(CommandLine, EndsWithItsStatusAndMessage) {
    const auto& c = GetParam();
    const auto done = run_to_end({c.args, c.env, {}});
    EXPECT_EQ(done.status, c.status) << done.err;
    const std::string& stream = c.on_stdout ? done.out : done.err;
    for (const auto& text : c.texts)
        EXPECT_TRUE(contains(stream, text)) << "missing '" << text << "' in:\n" << stream;
    EXPECT_FALSE(contains(done.err, "Listening on"));
}

// Three exit statuses are told apart here: 0 for requested help, 2 for a command line that cannot
// be used, with the usage text on standard error, and 1 for a bad setting. A port must be a whole
// number, so "40.5" and an empty value are refused like "abc".
INSTANTIATE_TEST_SUITE_P(
    Program, CommandLine,
    testing::Values(
        LineCase{"help",
                 {"--help"},
                 {},
                 0,
                 true,
                 {"PellKin Core Service", "--host", "监听IP地址 (默认: 127.0.0.1)", "--port",
                  "监听端口 (默认: 4000)"}},
        LineCase{"short_help", {"-h"}, {}, 0, true, {"PellKin Core Service", "Usage:"}},
        LineCase{"unknown_option", {"--bogus"}, {}, 2, false, {"Usage:", "--bogus"}},
        LineCase{"positional", {"extra"}, {}, 2, false, {"Usage:", "extra"}},
        LineCase{"port_without_value", {"--port"}, {}, 2, false, {"Usage:", "--port"}},
        LineCase{"port_not_integer", {"--port", "abc"}, {}, 2, false, {"Usage:", "abc"}},
        LineCase{"port_fraction", {"--port=40.5"}, {}, 2, false, {"Usage:", "40.5"}},
        LineCase{"port_empty", {"--port="}, {}, 2, false, {"Usage:"}},
        // Settings come before the command line.
        LineCase{"settings_before_help", {"--help"}, {{"LOG_LEVEL", "info"}}, 1, false, {"LOG_LEVEL"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each block starts a program of its own, and its Served goes out of scope before the next block
// begins, so the three ways of choosing an address do not affect one another.
TEST(CommandLineListening, PortAndHostFallBackToSettings) {
    {
        // --port 0 means "not given": PORT decides, and PORT 0 lets the system choose.
        auto served = serve({{"PORT", "0"}}, {"--port=0", "--host=127.0.0.1"});
        EXPECT_NE(served.port, 0);
        // 4000 is the default port, so a different number shows that PORT was consulted after
        // --port=0 and not skipped in favour of the default.
        EXPECT_NE(served.port, 4000);
        EXPECT_EQ(request(served.port, {"GET", "/health", {}, {}}).status, 200);
    }
    {
        // An empty --host means "not given": HOST decides.
        auto served = serve({{"HOST", "127.0.0.1"}}, {"--host="});
        EXPECT_TRUE(contains(served.program->stderr_text(), "Listening on http://127.0.0.1:"));
    }
    {
        // As the shell starts it.
        const auto port = free_port();
        // The port has to be known before the start here, because the test compares the port being
        // served with the one passed on the command line.
        auto served = serve({}, {"--host", "127.0.0.1", "--port", std::to_string(port)});
        EXPECT_EQ(served.port, port);
    }
}

// The default port is fixed, so this test cannot move to another one and is skipped when 4000 is
// occupied. Program is built directly with no arguments and no environment, which leaves the
// built-in defaults to decide.
TEST(CommandLineListening, EmptyEnvironmentListensOnLoopbackPort4000) {
    if (port_in_use(4000)) GTEST_SKIP() << "port 4000 is taken on this machine";
    Program program({{}, {}, {}});
    const auto port = program.wait_for_port();
    // An assertion and not an expectation, since the request below goes to the literal port 4000
    // and would mean nothing if the program listened elsewhere.
    ASSERT_EQ(port, 4000) << program.stderr_text();
    EXPECT_TRUE(contains(program.stderr_text(), "Listening on http://127.0.0.1:4000"));
    EXPECT_EQ(request(4000, {"GET", "/", {}, {}}).body,
              R"({"message":"PellKin Core API","version":"0.0.1","status":"running"})");
}

// ---- settings ------------------------------------------------------------------------------

struct BadSetting {
    // Name of the one environment variable set for the case. The error text must mention it, so
    // that a user can tell which setting stopped the program.
    const char* key;
    const char* value;
};

class BadSettings : public testing::TestWithParam<BadSetting> {};

// Bad settings end the program with status 1, unlike a bad command line, which gives 2. The last
// check looks for the beginning of the first start-up log line: its absence shows that settings
// are judged before the services are created.
TEST_P(BadSettings, StopStartUpBeforeAnythingListens) {
    const auto done = run_to_end({{}, {{GetParam().key, GetParam().value}}, {}});
    EXPECT_EQ(done.status, 1);
    EXPECT_TRUE(contains(done.err, GetParam().key)) << done.err;
    EXPECT_FALSE(contains(done.err, "Listening on"));
    EXPECT_FALSE(contains(done.err, "正在启动"));
}

// Shows what is refused: an empty PORT is an error and not a request for the default, log levels
// are case-sensitive ("info" fails where "INFO" is accepted elsewhere), and INPUT_BUFFER_SIZE must
// be a whole number.
INSTANTIATE_TEST_SUITE_P(
    Program, BadSettings,
    testing::Values(BadSetting{"LOG_LEVEL", "info"}, BadSetting{"PORT", ""}, BadSetting{"PORT", "x"},
                    BadSetting{"SCREEN_WIDTH", "wide"}, BadSetting{"MCP_PORT", "x"},
                    BadSetting{"DEFAULT_MOUSE_DELAY", "slow"}, BadSetting{"INPUT_BUFFER_SIZE", "1.5"}),
    [](const auto& info) {
        // The value's length tells apart cases with the same key: PORT with "" becomes PORT_0 and
        // PORT with "x" becomes PORT_1. Two values of equal length under one key would give
        // duplicate names, which GoogleTest rejects.
        return std::string(info.param.key) + "_" + std::to_string(std::string_view(info.param.value).size());
    });

// Both spellings mean 0, so the system chooses the port and the request must use the one reported
// in served.port.
TEST(ProgramSettings, PortAcceptsBlanksAndSign) {
    for (const char* value : {" 0 ", "+0"}) {
        auto served = serve({{"PORT", value}});
        EXPECT_EQ(request(served.port, {"GET", "/health", {}, {}}).status, 200) << value;
    }
}

// The word is compared without regard to case, but other common spellings of yes, such as "1",
// leave reloading off without an error. The log is read once, without waiting, so the notice must
// be written by the time serve returns.
TEST(ProgramSettings, DebugTurnsAutoReloadOnOnlyForTrue) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"TRUE", true}, {"True", true}, {"1", false}, {"yes", false}};
    for (const auto& [value, on] : cases) {
        auto served = serve({{"DEBUG", value}});
        EXPECT_EQ(contains(served.program->stderr_text(), "Auto-reload is on"), on) << value;
    }
}

TEST(ProgramSettings, OriginListIsCutAtCommasWithoutTrimming) {
    auto served = serve({{"ALLOWED_ORIGINS", "http://a.test, http://b.test"}});
    const auto first = request(served.port, preflight("/api/computer/action", "http://a.test"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "http://a.test");
    const auto second = request(served.port, preflight("/api/computer/action", "http://b.test"));
    EXPECT_EQ(second.status, 403);
    EXPECT_FALSE(second.header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(request(served.port, {"GET", "/health", {{"Origin", "http://b.test"}}, {}})
                     .header("Access-Control-Allow-Origin"));
}

TEST(EnvFile, FillsOnlyWhatTheEnvironmentLacks) {
    const auto port = free_port();
    TempFolder folder;
    // Covers the accepted line forms in one file: a comment, a blank line, a bare value, and
    // values in double and single quotes.
    folder.write(".env", "# settings for a local run\n\nPORT=" + std::to_string(port) +
                             "\nLOG_LEVEL=\"DEBUG\"\nALLOWED_ORIGINS='http://env.test'\n");
    {
        // Filled by hand with no arguments and an empty environment, so the port can come from
        // nowhere but the file. The port member is not set here, which is why the requests below
        // use the number written to the file.
        Served served;
        served.program = std::make_unique<Program>(ProgramOptions{{}, {}, folder.path()});
        ASSERT_EQ(served.program->wait_for_port(), port) << served.program->stderr_text();
        // The quoted origin was read without its quotes.
        EXPECT_EQ(request(port, preflight("/api/computer/action", "http://env.test")).status, 200);
        // A wait of zero length passes the model without touching the desktop, and it produces a
        // debug line. Seeing that line proves that LOG_LEVEL was read from the file without its
        // double quotes.
        request(port, {"POST", "/api/computer/action", {}, R"({"action":"wait","duration":0})"});
        EXPECT_TRUE(served.program->wait_for_text("main - DEBUG - Action request: wait"));
    }
    {
        // Environment values win, an empty one included.
        auto served =
            serve({{"PORT", "0"}, {"ALLOWED_ORIGINS", ""}, {"LOG_LEVEL", "INFO"}}, {}, folder.path());
        EXPECT_NE(served.port, port);
        EXPECT_EQ(request(served.port, preflight("/api/computer/action", "http://env.test")).status, 403);
        request(served.port, {"POST", "/api/computer/action", {}, R"({"action":"wait","duration":0})"});
        served.program->signal(SIGINT);
        // The absence of debug lines can be judged only on a finished log, so the program is
        // stopped and waited for before its text is read.
        served.program->wait_exit();
        EXPECT_FALSE(contains(served.program->stderr_text(), " - DEBUG - "));
    }
}

// ---- routes --------------------------------------------------------------------------------

struct RouteCase {
    const char* name;
    Call call;
    int status;
    // Compared as exact text, so the order of JSON members and the lack of spaces are part of the
    // contract, not just the values.
    const char* body;
    // One header that must be present with this exact value; left empty when the case has nothing
    // to say about headers.
    std::optional<std::pair<std::string, std::string>> header;
};

class Routes : public testing::TestWithParam<RouteCase> {
  protected:
    // One program serves the whole table, which avoids a process start per case. The cases must
    // therefore not change its state or depend on their order.
    static void SetUpTestSuite() { s_served = new Served(serve({})); }
    static void TearDownTestSuite() {
        delete s_served;
        s_served = nullptr;
    }
    static Served* s_served;
};
Served* Routes::s_served = nullptr;

// The JSON content type is required whenever there is a body, errors included. The redirect case
// has an empty body and so skips that check.
TEST_P(Routes, AnswerAsListed) {
    const auto& c = GetParam();
    const auto reply = request(s_served->port, c.call);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (c.header) {
        EXPECT_EQ(reply.header(c.header->first), c.header->second);
    }
    if (!reply.body.empty()) {
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
    }
}

// Some answers are deliberate pairs. /vnc redirects to a page that itself answers 404, and a known
// path with the wrong method gives 405 with an Allow header. The WebSocket path is the exception:
// a GET without the handshake headers gets 404, as if the path did not exist.
INSTANTIATE_TEST_SUITE_P(
    Program, Routes,
    testing::Values(
        RouteCase{"root",
                  {"GET", "/", {}, {}},
                  200,
                  R"({"message":"PellKin Core API","version":"0.0.1","status":"running"})",
                  {}},
        RouteCase{"health",
                  {"GET", "/health", {}, {}},
                  200,
                  R"({"status":"ok","message":"Service is healthy"})",
                  {}},
        RouteCase{"health_query",
                  {"GET", "/health?x=1", {}, {}},
                  200,
                  R"({"status":"ok","message":"Service is healthy"})",
                  {}},
        RouteCase{"permissions",
                  {"GET", "/api/permissions", {}, {}},
                  200,
                  R"({"platform":"linux","accessibility":true,"screen_recording":true,"messages":[]})",
                  {}},
        RouteCase{"vnc",
                  {"GET", "/vnc", {}, {}},
                  307,
                  "",
                  std::pair<std::string, std::string>{
                      "Location", "/novnc/vnc.html?host=localhost&path=websockify&resize=scale"}},
        RouteCase{"vnc_target",
                  {"GET", "/novnc/vnc.html?host=localhost&path=websockify&resize=scale", {}, {}},
                  404,
                  R"({"detail":"Not Found"})",
                  {}},
        RouteCase{
            "novnc",
            {"GET", "/novnc", {}, {}},
            200,
            R"({"message":"noVNC interface would be served here","note":"In a full implementation, static files for noVNC would be served from this path"})",
            {}},
        RouteCase{"mcp", {"GET", "/api/mcp/x", {}, {}}, 404, R"({"detail":"Not Found"})", {}},
        RouteCase{"mcp_root_post", {"POST", "/api/mcp", {}, "{}"}, 404, R"({"detail":"Not Found"})", {}},
        RouteCase{"unknown", {"GET", "/nowhere", {}, {}}, 404, R"({"detail":"Not Found"})", {}},
        RouteCase{"wrong_method",
                  {"POST", "/health", {}, {}},
                  405,
                  R"({"detail":"Method Not Allowed"})",
                  std::pair<std::string, std::string>{"Allow", "GET"}},
        RouteCase{"wrong_method_action",
                  {"GET", "/api/computer/action", {}, {}},
                  405,
                  R"({"detail":"Method Not Allowed"})",
                  std::pair<std::string, std::string>{"Allow", "POST"}},
        RouteCase{
            "plain_get_on_ws_path", {"GET", "/api/input/ws", {}, {}}, 404, R"({"detail":"Not Found"})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the action model on the three action routes ------------------------------------------

struct BadBody {
    const char* name;
    std::string body;
    // Dotted path to the member at fault, with list positions counted from 0: "path.2.y" is the y
    // of the third point. It is empty when the body as a whole is not a JSON object.
    std::string field;
    // The action kind each failure must report. Without a value, the reply must carry a JSON null
    // there, because no action could be settled on.
    std::optional<std::string> kind;
};

// Each case is a pair of route and body, so the 3 routes and 19 bodies give 57 tests. They hold
// the three routes to the same model, and a new body added to the table is tried on all of them.
class ActionRoutes : public testing::TestWithParam<std::tuple<const char*, BadBody>> {
  protected:
    static void SetUpTestSuite() { s_served = new Served(serve({})); }
    static void TearDownTestSuite() {
        delete s_served;
        s_served = nullptr;
    }
    static Served* s_served;
};
Served* ActionRoutes::s_served = nullptr;

// Every reported failure must have the right shape and kind, but just one of them has to name the
// expected field. This lets a body fail in more than one place without the test having to list
// each failure.
TEST_P(ActionRoutes, RefuseBodiesOutsideTheModelWith422) {
    const auto& [route, bad] = GetParam();
    const auto reply = request(s_served->port, {"POST", route, {}, bad.body});
    ASSERT_EQ(reply.status, 422) << reply.body;
    // The ordered variant keeps members as they stand in the reply. The default json type sorts
    // its keys, which would hide a change in the order kind, field, message.
    const auto body = nlohmann::ordered_json::parse(reply.body);
    ASSERT_EQ(body.size(), 1u);
    const auto& detail = body.at("detail");
    ASSERT_TRUE(detail.is_array());
    ASSERT_FALSE(detail.empty());
    bool named = false;
    for (const auto& failure : detail) {
        std::vector<std::string> keys;
        for (const auto& item : failure.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "field", "message"}));
        EXPECT_TRUE(failure["message"].is_string());
        if (bad.kind) {
            EXPECT_EQ(failure["kind"], *bad.kind);
        } else {
            EXPECT_TRUE(failure["kind"].is_null());
        }
        named = named || failure["field"] == bad.field;
    }
    EXPECT_TRUE(named) << reply.body;
}

// Repeated members expect no kind even where the action is readable, so they are refused apart
// from the model's own checks. In the list case the faulty point comes after a nested list, which
// still counts as one element, hence "path.2.y". The duration 18446744073709551616 is 2^64, one
// more than an unsigned 64-bit integer holds. A null is not taken as an omitted member.
INSTANTIATE_TEST_SUITE_P(
    Program, ActionRoutes,
    testing::Combine(
        testing::Values("/computer-use", "/computer-use/action", "/api/computer/action"),
        testing::Values(
            BadBody{"not_json", "click here", "", std::nullopt},
            BadBody{"array", R"([{"action":"screenshot"}])", "", std::nullopt},
            BadBody{"empty_object", "{}", "action", std::nullopt},
            BadBody{"unknown_kind", R"({"action":"teleport"})", "action", "teleport"},
            BadBody{"capital_button", R"({"action":"click_mouse","button":"Left"})", "button", "click_mouse"},
            BadBody{"scroll_left", R"({"action":"scroll","direction":"left"})", "direction", "scroll"},
            BadBody{"fraction", R"({"action":"move_mouse","coordinates":{"x":10.5,"y":1}})", "coordinates.x",
                    "move_mouse"},
            BadBody{"number_as_text", R"({"action":"move_mouse","coordinates":{"x":"10","y":1}})",
                    "coordinates.x", "move_mouse"},
            BadBody{"flag_count", R"({"action":"click_mouse","click_count":true})", "click_count",
                    "click_mouse"},
            BadBody{"wait_without_duration", R"({"action":"wait"})", "duration", "wait"},
            BadBody{"repeated_action", R"({"action":"wait","duration":1,"action":"type_text","text":"x"})",
                    "action", std::nullopt},
            BadBody{"repeated_inner_member", R"({"action":"move_mouse","coordinates":{"x":1,"x":2,"y":3}})",
                    "coordinates.x", std::nullopt},
            BadBody{"repeated_in_a_list",
                    R"({"action":"trace_mouse","path":[{"x":1,"y":1},[0,{"a":1}],{"x":2,"y":2,"y":3}]})",
                    "path.2.y", std::nullopt},
            BadBody{"null_button", R"({"action":"click_mouse","button":null})", "button", "click_mouse"},
            BadBody{"null_press", R"({"action":"press_mouse","press":null})", "press", "press_mouse"},
            BadBody{"null_count", R"({"action":"click_mouse","click_count":null})", "click_count",
                    "click_mouse"},
            BadBody{"unknown_application", R"({"action":"application","application":"Firefox"})",
                    "application", "application"},
            BadBody{"beyond_64_bits", R"({"action":"wait","duration":18446744073709551616})", "duration",
                    "wait"},
            BadBody{"nested_point",
                    R"({"action":"trace_mouse","path":[{"x":1,"y":2},{"x":3,"y":4},{"x":5}]})", "path.2.y",
                    "trace_mouse"})),
    [](const auto& info) {
        // Slashes and hyphens are not allowed in GoogleTest names. "/computer-use/action" with
        // "not_json" becomes "_computer_use_action_not_json".
        std::string route = std::get<0>(info.param);
        for (char& c : route)
            if (c == '/' || c == '-') c = '_';
        return route + "_" + std::get<1>(info.param).name;
    });

// ---- cross-origin layer and host check ----------------------------------------------------

class Access : public testing::Test {
  protected:
    // The program for this group admits exactly one origin, which must stay equal to app_origin
    // below; otherwise the tests for the admitted origin would exercise the refusal path instead.
    static void SetUpTestSuite() { s_served = new Served(serve({{"ALLOWED_ORIGINS", "tarnwick://app"}})); }
    static void TearDownTestSuite() {
        delete s_served;
        s_served = nullptr;
    }
    static std::uint16_t port() { return s_served->port; }
    static Served* s_served;
};
Served* Access::s_served = nullptr;

const char* app_origin = "tarnwick://app";
const char* foreign = "http://evil.test";
// Works as a probe: the capital L breaks the action model, so a request that passes the access
// rules ends in 422 and one stopped by them ends in 403. Either way no real click takes place on
// the machine running the tests.
const char* bad_click = R"({"action":"click_mouse","button":"Left"})";

TEST_F(Access, PreflightFromTheAppOriginIsAnsweredWithItsAllowHeaders) {
    const auto reply = request(port(), preflight("/api/computer/action", app_origin));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), app_origin);
    EXPECT_EQ(reply.header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "content-type, x-trace");
    EXPECT_TRUE(contains(reply.header("Access-Control-Allow-Methods").value_or(""), "POST"));
    EXPECT_EQ(reply.header("Vary"), "Origin");

    // Error replies need the allow headers too. Without them a browser would hide the 422 and its
    // details from the application's own page.
    const auto answer =
        request(port(), {"POST", "/api/computer/action", {{"Origin", app_origin}}, bad_click});
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), app_origin);
    EXPECT_EQ(answer.header("Access-Control-Allow-Credentials"), "true");

    for (const char* path : {"/health", "/api/permissions"}) {
        const auto info = request(port(), {"GET", path, {{"Origin", app_origin}}, {}});
        EXPECT_EQ(info.status, 200);
        EXPECT_EQ(info.header("Access-Control-Allow-Origin"), app_origin) << path;
    }
}

// A page from elsewhere must be stopped on the actual request and not just on the preflight,
// because browsers send simple requests without asking first. The refusal carries no allow
// headers.
TEST_F(Access, ForeignOriginsCannotReachDesktopRoutes) {
    const auto refused_preflight = request(port(), preflight("/api/computer/action", foreign));
    EXPECT_EQ(refused_preflight.status, 403);
    EXPECT_EQ(refused_preflight.body, R"({"detail":"Origin not allowed"})");
    EXPECT_FALSE(refused_preflight.header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(refused_preflight.header("Access-Control-Allow-Methods"));

    // Refused before the body is even looked at.
    for (const char* path : {"/api/computer/action", "/computer-use", "/computer-use/action"}) {
        const auto refused = request(port(), {"POST", path, {{"Origin", foreign}}, bad_click});
        EXPECT_EQ(refused.status, 403) << path;
        EXPECT_EQ(refused.body, R"({"detail":"Origin not allowed"})");
        EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
    }
    // An Origin header that says "null" or is empty still counts as a foreign origin. That differs
    // from a request with no Origin header at all, which is served.
    for (const Call& call : {Call{"POST", "/api/input/start", {{"Origin", foreign}}, {}},
                             Call{"GET", "/api/computer/screenshot", {{"Origin", foreign}}, {}},
                             Call{"GET", "/api/input/status", {{"Origin", "null"}}, {}},
                             Call{"GET", "/api/input/status", {{"Origin", ""}}, {}}}) {
        EXPECT_EQ(request(port(), call).status, 403) << call.path;
    }

    // Browsers send no preflight for a WebSocket and do not apply the cross-origin rules to its
    // reply, so the handshake itself has to be refused by its Origin.
    const auto socket = request(port(), upgrade({{"Origin", foreign}}));
    EXPECT_EQ(socket.status, 403);
    EXPECT_EQ(socket.body, R"({"detail":"Origin not allowed"})");
}

// The request is answered, but without allow headers a browser does not let the foreign page read
// the reply. A preflight for the same route is still refused, since its answer would grant
// permission.
TEST_F(Access, InformationRoutesServeForeignOriginsWithoutAllowHeaders) {
    const auto reply = request(port(), {"GET", "/health", {{"Origin", foreign}}, {}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(reply.header("Access-Control-Allow-Credentials"));
    EXPECT_EQ(request(port(), preflight("/health", foreign)).status, 403);
}

// Clients other than browser pages usually send no Origin. The 422 shows that such a request got
// past the origin check and as far as the action model.
TEST_F(Access, RequestsWithoutOriginAreServed) {
    EXPECT_EQ(request(port(), {"GET", "/health", {}, {}}).status, 200);
    EXPECT_EQ(request(port(), {"POST", "/api/computer/action", {}, bad_click}).status, 422);
}

// The list mixes desktop routes, information routes, an unknown path, a preflight from the
// admitted origin and a handshake. All must give the same refusal, which shows that the host check
// runs before routing, the origin rules and the reading of the body. The port in the name is the
// right one, so the name alone causes the refusal.
TEST_F(Access, HostNamesOtherThanLoopbackAreRefusedFirst) {
    const std::string evil = "evil.example:" + std::to_string(port());
    std::vector<Call> calls = {
        {"GET", "/", {}, {}},
        {"GET", "/health", {}, {}},
        {"GET", "/api/permissions", {}, {}},
        {"GET", "/vnc", {}, {}},
        {"GET", "/novnc", {}, {}},
        {"POST", "/computer-use", {}, bad_click},
        {"POST", "/computer-use/action", {}, bad_click},
        {"POST", "/api/computer/action", {}, bad_click},
        {"GET", "/api/computer/screenshot", {}, {}},
        {"GET", "/api/computer/cursor-position", {}, {}},
        {"POST", "/api/input/start", {}, {}},
        {"POST", "/api/input/stop", {}, {}},
        {"GET", "/api/input/status", {}, {}},
        {"GET", "/api/mcp/x", {}, {}},
        {"GET", "/nowhere", {}, {}},
        preflight("/health", app_origin),
        upgrade(),
    };
    // Taken by value because a Host header is added to each call before it is sent.
    for (auto call : calls) {
        call.headers.emplace_back("Host", evil);
        const auto reply = request(port(), call);
        EXPECT_EQ(reply.status, 403) << call.method << " " << call.path;
        EXPECT_EQ(reply.body, R"({"detail":"Host not allowed"})") << call.path;
        EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
    }

    // Two Host headers are refused, whichever one names this service.
    const std::string own = "127.0.0.1:" + std::to_string(port());
    // Even the correct name given twice is refused, and with 400 instead of 403: the number of
    // headers is judged before their content.
    for (const auto& hosts : {std::pair{own, evil}, std::pair{evil, own}, std::pair{own, own}}) {
        const auto reply =
            request(port(), {"GET", "/health", {{"Host", hosts.first}, {"Host", hosts.second}}, {}});
        EXPECT_EQ(reply.status, 400) << hosts.first << " " << hosts.second;
        EXPECT_EQ(reply.body, R"({"detail":"More than one Host header"})");
    }

    Call without_host{"GET", "/health", {}, {}};
    without_host.host = false;
    EXPECT_EQ(request(port(), without_host).body, R"({"detail":"Host not allowed"})");
    for (const std::string& host : {std::string("evil.example"), std::string("127.0.0.1.evil.example"),
                                    std::string("localhost:80:80"), std::string("")}) {
        EXPECT_EQ(request(port(), {"GET", "/health", {{"Host", host}}, {}}).status, 403) << host;
    }
    // Letter case does not matter and the port may be left out. "[::1]:1" shows that a port, when
    // given, need not be the one being served.
    for (const std::string& host : {"localhost:" + std::to_string(port()), std::string("LOCALHOST"),
                                    std::string("[::1]:1"), std::string("127.0.0.1")}) {
        EXPECT_EQ(request(port(), {"GET", "/health", {{"Host", host}}, {}}).status, 200) << host;
    }
}

// The wildcard widens access to the information routes and nothing else. Desktop routes refuse
// even app_origin here, because a list holding just "*" does not name it; they need an origin
// listed explicitly.
TEST(AccessWildcard, AdmitsEveryOriginOnInformationRoutesOnly) {
    auto served = serve({{"ALLOWED_ORIGINS", "*"}});
    const auto info = request(served.port, {"GET", "/health", {{"Origin", foreign}}, {}});
    EXPECT_EQ(info.status, 200);
    // The reply repeats the caller's origin instead of sending "*".
    EXPECT_EQ(info.header("Access-Control-Allow-Origin"), foreign);
    EXPECT_EQ(request(served.port, preflight("/api/permissions", foreign)).status, 200);

    EXPECT_EQ(request(served.port, {"POST", "/api/input/start", {{"Origin", foreign}}, {}}).body,
              R"({"detail":"Origin not allowed"})");
    EXPECT_EQ(request(served.port, preflight("/api/input/start", foreign)).status, 403);
    EXPECT_EQ(
        request(served.port, {"POST", "/api/computer/action", {{"Origin", app_origin}}, bad_click}).status,
        403);
}

// ---- logging and lifecycle ----------------------------------------------------------------

TEST(Lifecycle, SignalsStopInOrderAndLinesKeepTheirForm) {
    // An interrupt from the terminal and a termination request must lead to the same orderly stop
    // with status 0, so one set of checks runs for both.
    for (int number : {SIGINT, SIGTERM}) {
        auto served = serve({});
        EXPECT_EQ(request(served.port, {"GET", "/health", {}, {}}).status, 200);
        served.program->signal(number);
        EXPECT_EQ(served.program->wait_exit(), 0) << number;
        const auto text = served.program->stderr_text();

        // Timestamp with milliseconds, logger name, level and a message that is not empty. Each
        // line of standard error has to match in full, so stray output from anywhere in the
        // program fails the test.
        static const std::regex line(
            R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - [a-z_.]+ - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - .+$)");
        std::istringstream lines(text);
        std::vector<std::string> messages;
        for (std::string item; std::getline(lines, item);) {
            EXPECT_TRUE(std::regex_match(item, line)) << item;
            // Drops the timestamp, which changes on each run. The hyphens inside the date have no
            // blanks around them, so the first " - " is the one that follows the time.
            messages.push_back(item.substr(item.find(" - ") + 3));
        }
        // Nine is six start-up lines plus three closing lines. The check must stop the test when
        // it fails, because the fixed indexes and size() - 3 below would otherwise reach outside
        // the vector.
        ASSERT_GE(messages.size(), 9u) << text;
        // The services are created between the two start-up lines: driver, executor, tracker.
        EXPECT_EQ(messages[0], "main - INFO - 正在启动PellKin核心服务...");
        EXPECT_EQ(messages[1], "services.nut_service - INFO - NutService initialized");
        EXPECT_EQ(messages[2], "computer_use.service - INFO - ComputerUseService initialized");
        EXPECT_EQ(messages[3], "input_tracking.service - INFO - InputTrackingService initialized");
        EXPECT_EQ(messages[4], "main - INFO - PellKin核心服务启动成功");
        EXPECT_TRUE(messages[5].starts_with("http.server - INFO - Listening on http://127.0.0.1:"));
        EXPECT_EQ(messages[messages.size() - 3], "main - INFO - 正在关闭PellKin核心服务...");
        EXPECT_EQ(messages[messages.size() - 2], "services.nut_service - INFO - Cleaning up NutService");
        EXPECT_EQ(messages.back(), "main - INFO - PellKin核心服务关闭完成");
        // Access lines are looked for in the whole text, as their place between start-up and
        // closing is not fixed here.
        EXPECT_TRUE(contains(text, "http.access - INFO - 127.0.0.1:"));
        EXPECT_TRUE(contains(text, "\"GET /health\" 200"));
    }
}

// Listening comes after the services have been created, so a taken port must still lead through
// the normal shut-down before the program ends with status 1.
TEST(Lifecycle, ASecondInstanceOnTheSamePortFailsAfterItsShutDown) {
    auto first = serve({});
    const auto second = run_to_end({{"--port", std::to_string(first.port)}, {}, {}});
    EXPECT_EQ(second.status, 1);
    const auto failed = second.err.find("http.server - ERROR - Could not listen on");
    const auto closing = second.err.find("正在关闭PellKin核心服务...");
    const auto closed = second.err.find("PellKin核心服务关闭完成");
    // The comparisons below need all three positions to be real: npos is the largest value, so a
    // missing closing line would still satisfy failed < closing.
    EXPECT_NE(failed, std::string::npos) << second.err;
    EXPECT_NE(closing, std::string::npos);
    EXPECT_NE(closed, std::string::npos);
    EXPECT_LT(failed, closing);
    EXPECT_LT(closing, closed);
    EXPECT_FALSE(contains(second.err, "Listening on"));
    // The first one is untouched.
    EXPECT_EQ(request(first.port, {"GET", "/health", {}, {}}).status, 200);
}

TEST(Logging, NoBodyHeaderOrQueryReachesTheLog) {
    TempFolder files;
    // The debug level gives the log its best chance of showing request content. The file path
    // setting points into a temporary folder, which keeps the write_file request away from real
    // files.
    auto served = serve({{"LOG_LEVEL", "DEBUG"}, {"DEFAULT_FILE_PATH", files.path().string()}});
    // Must be a string that the program would not write on its own, since a single occurrence
    // anywhere in the log fails the test.
    const std::string marker = "Zq7marker";
    // The marker travels by a different way in each call: as text to type or paste, as file data,
    // as broken JSON, as an extra member, in the query and headers, and in a refused origin. The
    // error paths matter because a parser's message can quote its input.
    const std::vector<Call> calls = {
        {"POST", "/api/computer/action", {}, R"({"action":"type_text","text":"pw )" + marker + R"("})"},
        {"POST", "/computer-use", {}, R"({"action":"paste_text","text":")" + marker + R"("})"},
        {"POST",
         "/computer-use/action",
         {},
         R"({"action":"write_file","path":"a.txt","data":")" + marker + R"("})"},
        {"POST", "/api/computer/action", {}, R"({"action":"type_text","text":)" + marker + "}"},
        {"POST",
         "/api/computer/action",
         {},
         R"({"action":"ui_tars_type","content":5,"x":")" + marker + R"("})"},
        {"GET", "/health?token=" + marker, {{"X-Note", marker}, {"Authorization", "Bearer " + marker}}, {}},
        {"POST", "/api/input/start", {{"Origin", "http://" + marker}}, {}},
    };
    // Replies are ignored on purpose; some of these requests are refused, and what counts is the
    // trace they leave in the log.
    for (const auto& call : calls) request(served.port, call);
    served.program->signal(SIGINT);
    ASSERT_EQ(served.program->wait_exit(), 0);
    const auto text = served.program->stderr_text();
    // Guards the check below: it proves that action requests were being logged, so the missing
    // marker is not due to a silent log.
    EXPECT_TRUE(contains(text, "main - DEBUG - Action request: type_text")) << text;
    EXPECT_FALSE(contains(text, marker)) << text;
}

TEST(Logging, AccessLinesReachStandardErrorWhileRunningAndAllBeforeExit) {
    auto served = serve({});
    // The assertion returns from the lambda alone, not from the test, so a failed request ends its
    // loop while the test goes on.
    const auto health = [&](int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(request(served.port, {"GET", "/health", {}, {}}).status, 200);
    };
    // Lines that wait for their batch are written without further traffic.
    health(1);
    EXPECT_TRUE(served.program->wait_for_text("\"GET /health\" 200")) << served.program->stderr_text();
    // Lines logged just before a stop are all written, in order before the closing lines.
    health(299);
    // A different path sent last marks the end of the traffic. Its line is the one most likely to
    // be lost if the stop did not wait for pending log lines.
    EXPECT_EQ(request(served.port, {"GET", "/nowhere", {}, {}}).status, 404);
    served.program->signal(SIGTERM);
    ASSERT_EQ(served.program->wait_exit(), 0);

    // The raw string needs its own delimiter because the pattern contains a closing parenthesis
    // followed by a quote, which would end a plain one early.
    static const std::regex access(
        R"re(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - http\.access - INFO - 127\.0\.0\.1:\d+ - "GET (/health|/nowhere)" (200|404)$)re");
    std::istringstream lines(served.program->stderr_text());
    int healthy = 0;
    int missing = 0;
    bool closing_seen = false;
    for (std::string line; std::getline(lines, line);) {
        if (!contains(line, " - http.access - ")) {
            // Stays true once the closing line has been seen, so that any access line after it
            // fails the check below.
            closing_seen = closing_seen || contains(line, "正在关闭PellKin核心服务...");
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, access)) << line;
        EXPECT_FALSE(closing_seen) << line;
        if (contains(line, "\"GET /health\" 200")) ++healthy;
        if (contains(line, "\"GET /nowhere\" 404")) ++missing;
    }
    // One request before the wait and 299 after it. The exact count catches lines written twice as
    // well as lines lost.
    EXPECT_EQ(healthy, 300);
    EXPECT_EQ(missing, 1);
}

TEST(AutoReload, ReplacingTheProgramFileRestartsItInPlace) {
    TempFolder folder;
    const auto copy = folder.path() / "pellkin";
    // The test works on a copy so that it can replace the running file without disturbing the
    // built program that the other tests start.
    std::filesystem::copy_file(PELLKIN_PROGRAM, copy);
    // Reloading needs DEBUG, and PORT 0 lets each start take a new port, which is why the last
    // request uses the second port and not the first.
    Program program({{}, {{"DEBUG", "true"}, {"PORT", "0"}}, folder.path(), copy.string()});
    const auto first = program.wait_for_port(1);
    ASSERT_TRUE(first) << program.stderr_text();
    const pid_t pid = program.pid();

    // Replaced the way a build replaces it: a new file renamed over the old one.
    const auto fresh = folder.path() / "pellkin.new";
    std::filesystem::copy_file(PELLKIN_PROGRAM, fresh);
    // Both files are in the same folder, so the rename swaps the name in one step and the watched
    // path never holds a half-copied program. The running process keeps its old file.
    std::filesystem::rename(fresh, copy);

    const auto second = program.wait_for_port(2);
    ASSERT_TRUE(second) << program.stderr_text();
    EXPECT_EQ(program.pid(), pid);
    EXPECT_EQ(request(*second, {"GET", "/health", {}, {}}).status, 200);
    // Read before any signal is sent, so the closing line in it can come from the reload alone:
    // the old run shuts its services down fully before the new one takes over.
    const auto text = program.stderr_text();
    EXPECT_TRUE(contains(text, "Program file replaced: restarting"));
    EXPECT_TRUE(contains(text, "PellKin核心服务关闭完成"));
    // The restarted program must still react to signals and end with status 0, as a first start
    // does.
    program.signal(SIGINT);
    EXPECT_EQ(program.wait_exit(), 0);
}

}  // namespace
