// The frame's own server in this process, without services: what it answers until services are installed.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"

namespace pellkin {
namespace {

using test_support::Call;
using test_support::request;

// Runs an HTTP server on a thread of the test process and checks its answers through real
// connections. The constructor returns only once the server has reported its port, so a test can
// send requests at once; stop() ends the server, joins the thread and hands over the result of
// run(). The parameterized cases share one frame, and the other tests start their own. Tests about
// single answers use request(), while those about connection handling send raw bytes and search
// the raw reply.
class ServedFrame {
  public:
    explicit ServedFrame(config::Settings settings = {}) : m_app(settings, false) {
        std::promise<std::uint16_t> listening;
        auto port = listening.get_future();
        http::ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.handle_signals = false;
        // Port 0 lets the system pick a free port, and this callback, called with the chosen one,
        // is the way the constructor learns it.
        options.on_listening = [&listening](std::uint16_t p) { listening.set_value(p); };
        m_server = std::make_unique<http::Server>(m_app, std::move(options));
        m_thread = std::thread([this] { m_status = m_server->run(); });
        // On a timeout the thread is joined before the throw: the callback refers to the local
        // promise, and a throwing constructor does not run ~ServedFrame(), so a thread still
        // joinable would end the process when m_thread is destroyed.
        if (port.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            m_server->stop();
            m_thread.join();
            throw std::runtime_error("the frame did not start listening");
        }
        m_port = port.get();
    }
    ~ServedFrame() { stop(); }

    // Can be called more than once: after the first call the thread is no longer joinable, so
    // later calls, such as the destructor's, only return the stored status. The server thread
    // writes m_status, and the join is what makes reading it here well ordered.
    int stop() {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
        return m_status;
    }
    std::uint16_t port() const { return m_port; }

  private:
    // Declared before the server, which is built on it, so that it is destroyed last.
    Application m_app;
    std::unique_ptr<http::Server> m_server;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    // Stays -1 until run() has returned, so it cannot be taken for the 0 of an orderly end.
    int m_status = -1;
};

struct Case {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    Call call;
    int status;
    const char* body;
};

class WithoutServices : public testing::TestWithParam<Case> {
  protected:
    // One server serves all the cases; it is created before the first of them and deleted after
    // the last, which also stops it.
    static void SetUpTestSuite() { s_frame = new ServedFrame(); }
    static void TearDownTestSuite() {
        delete s_frame;
        s_frame = nullptr;
    }
    static ServedFrame* s_frame;
};
ServedFrame* WithoutServices::s_frame = nullptr;

TEST_P(WithoutServices, AnswersTheNotInitializedRefusals) {
    const auto reply = request(s_frame->port(), GetParam().call);
    EXPECT_EQ(reply.status, GetParam().status);
    EXPECT_EQ(reply.body, GetParam().body);
    // Holds for every case, the refused upgrade and the 200 answers included.
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
}

const char* computer_503 = R"({"detail":"Computer service not initialized"})";
const char* input_503 = R"({"detail":"Input service not initialized"})";
// The /computer-use routes report the same condition with status 200 and an "error" field, where
// the /api routes use 503 and "detail".
const char* compat = R"({"error":"Computer service not initialized"})";
// A complete body, so that the answer comes from the missing service and not from a failed field
// check.
const char* wait_body = R"({"action":"wait","duration":0})";

// The upgrade case carries the fields a WebSocket handshake needs, so its 403 comes from the
// missing service; the refusal is an ordinary HTTP answer with a JSON body. In model_first the
// duration is absent, and the 422 shows that the field check wins over the refusal the other
// bodies get.
INSTANTIATE_TEST_SUITE_P(
    Frame, WithoutServices,
    testing::Values(Case{"action", {"POST", "/api/computer/action", {}, wait_body}, 503, computer_503},
                    Case{"screenshot", {"GET", "/api/computer/screenshot", {}, {}}, 503, computer_503},
                    Case{"cursor", {"GET", "/api/computer/cursor-position", {}, {}}, 503, computer_503},
                    Case{"start", {"POST", "/api/input/start", {}, {}}, 503, input_503},
                    Case{"stop", {"POST", "/api/input/stop", {}, {}}, 503, input_503},
                    Case{"status", {"GET", "/api/input/status", {}, {}}, 503, input_503},
                    Case{"compatibility", {"POST", "/computer-use", {}, wait_body}, 200, compat},
                    Case{"compatibility_action",
                         {"POST", "/computer-use/action", {}, R"({"action":"screenshot"})"},
                         200,
                         compat},
                    // The body is read before the service is looked at.
                    Case{"model_first",
                         {"POST", "/computer-use", {}, R"({"action":"wait"})"},
                         422,
                         R"({"detail":[{"kind":"wait","field":"duration","message":"Field required"}]})"},
                    Case{"upgrade",
                         {"GET",
                          "/api/input/ws",
                          {{"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
                          {}},
                         403,
                         input_503}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frame, ActionBodiesCarryWholeFilesOtherBodiesStaySmall) {
    ServedFrame frame;
    // A file of a few MiB in Base64 is an ordinary write_file body.
    const std::string data(3 * 1024 * 1024, 'A');
    const std::string big = R"({"action":"write_file","path":"a.bin","data":")" + data + R"("})";
    // A 503 here means the 3 MiB body was accepted and parsed and only the service was missing; a
    // body over the limit would give 413.
    EXPECT_EQ(request(frame.port(), {"POST", "/api/computer/action", {}, big}).status, 503);
    EXPECT_EQ(request(frame.port(), {"POST", "/computer-use", {}, big}).body, compat);
    // The same body on a route with the small limit is refused for its size, before the missing
    // service is reported.
    EXPECT_EQ(request(frame.port(), {"POST", "/api/input/start", {}, big}).status, 413);
}

TEST(Frame, KeepsConnectionsAliveAndStopsInOrder) {
    ServedFrame frame;
    const std::string one = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string last = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    // All three requests are sent at once on one connection, so the server has to answer them one
    // after another. The last asks to close, which ends the exchange.
    const std::string raw = test_support::exchange_raw(frame.port(), one + one + last);
    std::size_t answers = 0;
    // Each search starts one character after the last match, so every status line is counted once.
    for (auto at = raw.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = raw.find("HTTP/1.1 200 OK", at + 1))
        ++answers;
    EXPECT_EQ(answers, 3u);
    // This text is in the answer to "GET /", so the third request was the one answered last.
    EXPECT_NE(raw.find("PellKin Core API"), std::string::npos);

    // The port number is kept after stop(), so the next line can check that the listening socket
    // is really gone.
    EXPECT_EQ(frame.stop(), 0);
    EXPECT_FALSE(test_support::port_in_use(frame.port()));
}

TEST(Frame, AnswersKeepOrEndTheConnectionAsEachVersionAsks) {
    ServedFrame frame;
    struct Exchange {
        const char* name;
        std::string first;  // sent first, then "GET / ..." on the same connection
        const char* status_line;
        const char* connection;  // the answer's Connection field, or nullptr for none
        bool kept;               // whether the second request is answered too
    };
    const std::string host = "Host: localhost\r\n";
    // HTTP/1.1 keeps a connection unless told otherwise and HTTP/1.0 closes it. In both default
    // cases the answer has no Connection field; it names the choice only where the request asked
    // for one.
    const Exchange exchanges[] = {
        {"1.1 kept by default", "GET /health HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", nullptr, true},
        {"1.1 asked to close", "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK", "close", false},
        {"1.0 closed by default", "GET /health HTTP/1.0\r\n" + host + "\r\n", "HTTP/1.0 200 OK", nullptr,
         false},
        {"1.0 asked to keep", "GET /health HTTP/1.0\r\n" + host + "Connection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK", "keep-alive", true},
    };
    for (const auto& exchange : exchanges) {
        // The second request is sent every time, even where the first answer should end the
        // connection. It asks to close, so the exchange also ends when the connection was kept.
        const std::string raw = test_support::exchange_raw(
            frame.port(), exchange.first + "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
        EXPECT_TRUE(raw.starts_with(std::string(exchange.status_line) + "\r\n")) << exchange.name;
        // Reads the first answer only. Where the connection is kept a second one follows in raw,
        // so the body has to end where Content-Length says.
        const auto reply = test_support::parse_reply(raw);
        EXPECT_EQ(reply.body, R"({"status":"ok","message":"Service is healthy"})") << exchange.name;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size())) << exchange.name;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << exchange.name;
        const auto connection = reply.header("Connection");
        if (exchange.connection) {
            EXPECT_EQ(connection, exchange.connection) << exchange.name;
        } else {
            EXPECT_FALSE(connection) << exchange.name;
        }
        // The text occurs only in the answer to the second request, so finding it shows that the
        // connection was kept.
        EXPECT_EQ(raw.find("PellKin Core API") != std::string::npos, exchange.kept) << exchange.name;
    }
}

TEST(Frame, MalformedRequestsAreRefused) {
    ServedFrame frame;
    EXPECT_EQ(test_support::parse_reply(test_support::exchange_raw(frame.port(), "NOT HTTP\r\n\r\n")).status,
              400);
    // The server still serves afterwards.
    EXPECT_EQ(request(frame.port(), {"GET", "/health", {}, {}}).status, 200);
}

}  // namespace
}  // namespace pellkin
