// Input tracking end to end: the real program on a private X server, the WebSocket feed, and
// input made with XTest from the test's own connection.

#include <gtest/gtest.h>

#include "support/desktop.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/ws_client.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace test_support;
using nlohmann::json;

// Hides the type of the same name in test_support. The X server is declared first, so it outlives
// the program that is connected to it.
struct Served {
    PrivateXvfb xvfb;
    std::unique_ptr<Program> program;
    std::uint16_t port = 0;

    explicit Served(bool record = true) : xvfb(record) {
        // PORT 0 lets the system choose a free port, which is then read from the program's output.
        // These three variables are the child's whole environment.
        program = std::make_unique<Program>(ProgramOptions{
            {}, {{"PORT", "0"}, {"DISPLAY", xvfb.display()}, {"ALLOWED_ORIGINS", "tarnwick://app"}}, {}});
        const auto listening = program->wait_for_port();
        if (!listening) throw std::runtime_error("pellkin did not listen:\n" + program->stderr_text());
        port = *listening;
    }
};

// The next record of the feed, skipping nothing.
json next(WsClient& client) {
    // A timeout gives a null value, so a comparison on one of its fields fails instead of stopping
    // the test with a parse error.
    auto message = client.receive();
    return message ? json::parse(*message) : json();
}

TEST(Tracking, RecordsXTestInputAndStreamsIt) {
    Served served;
    TestDisplay display(served.xvfb.display());
    display.move(300, 300);

    WsClient client(served.port);
    ASSERT_EQ(client.status(), 101) << client.handshake();
    // Only the lower-case form is answered. A second "pong" would turn up below, where the click
    // record is expected.
    client.send_text("PING");
    client.send_text("ping");
    EXPECT_EQ(client.receive(), "pong");

    ASSERT_EQ(request(served.port, {"POST", "/api/input/start", {}, {}}).status, 200);
    EXPECT_EQ(request(served.port, {"GET", "/api/input/status", {}, {}}).body,
              R"({"is_tracking":true,"status":"tracking"})");

    display.click(1);
    auto click = next(client);
    // This json type sorts its keys, so the text is alphabetical and "data" comes before "type".
    EXPECT_EQ(
        click.dump(),
        R"({"data":{"action":"click_mouse","button":"left","click_count":1,"coordinates":{"x":300,"y":300},"hold_keys":[]},"type":"action"})");

    for (const char* key : {"a", "b", "c"}) display.tap(key);
    auto text = next(client);
    EXPECT_EQ(text["type"], "action");
    EXPECT_EQ(text["data"]["action"], "type_text");
    EXPECT_EQ(text["data"]["text"], "abc");

    // X reports the wheel as buttons, 5 being down; four notches make one record.
    for (int i = 0; i < 4; ++i) display.click(5);
    auto wheel = next(client);
    EXPECT_EQ(wheel["data"]["action"], "scroll");
    EXPECT_EQ(wheel["data"]["direction"], "down");
    EXPECT_EQ(wheel["data"]["coordinates"], (json{{"x", 300}, {"y", 300}}));

    // Once the pointer has rested, clicks come with the screenshot.
    display.move(500, 500);
    // Without this wait the click could overtake the capture and arrive as a plain action.
    ASSERT_TRUE(served.program->wait_for_text("Screenshot captured successfully"));
    display.click(3);
    auto pictured = next(client);
    EXPECT_EQ(pictured["type"], "screenshot_action");
    // With a picture the action moves one level down, beside the screenshot, instead of being
    // "data" itself.
    EXPECT_EQ(pictured["data"]["action"]["button"], "right");
    EXPECT_GT(pictured["data"]["screenshot"]["image"].get<std::string>().size(), 1000u);

    // A second client receives too; after it closes, the first still does.
    WsClient second(served.port);
    ASSERT_EQ(second.status(), 101);
    // The answer shows that the server is already serving this client before the key is tapped.
    second.send_text("ping");
    ASSERT_EQ(second.receive(), "pong");
    display.tap("x");
    EXPECT_EQ(next(client)["data"]["text"], "x");
    EXPECT_EQ(next(second)["data"]["text"], "x");
    second.close();
    // The server must have noticed the closed connection first, so that "y" tests sending after a
    // client has gone.
    ASSERT_TRUE(served.program->wait_for_text("WebSocket error: "));
    display.tap("y");
    EXPECT_EQ(next(client)["data"]["text"], "y");

    ASSERT_EQ(request(served.port, {"POST", "/api/input/stop", {}, {}}).status, 200);
    EXPECT_EQ(request(served.port, {"GET", "/api/input/status", {}, {}}).body,
              R"({"is_tracking":false,"status":"stopped"})");
}

TEST(Tracking, TheFeedIsRefusedToForeignPagesBeforeAnyHandshake) {
    Served served;
    WsClient foreign(served.port, {{"Origin", "http://evil.test"}});
    EXPECT_EQ(foreign.status(), 403);
    // The refusal's body is found here because the client appends it to the handshake when the
    // status is not 101.
    EXPECT_NE(foreign.handshake().find("Origin not allowed"), std::string::npos);
    EXPECT_EQ(request(served.port, {"POST", "/api/input/start", {{"Origin", "http://evil.test"}}, {}}).status,
              403);

    WsClient shell(served.port, {{"Origin", "tarnwick://app"}});
    EXPECT_EQ(shell.status(), 101);
    // A client that sends no Origin header at all is let in.
    WsClient plain(served.port);
    EXPECT_EQ(plain.status(), 101);
}

TEST(Tracking, WithoutRecordTheStartFailsAndTrackingStaysOff) {
    // The X server runs without RECORD, yet the program still listens; only the start request
    // fails.
    Served served(false);
    const auto reply = request(served.port, {"POST", "/api/input/start", {}, {}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"detail":"Error starting tracking: the display has no RECORD extension"})");
    EXPECT_EQ(request(served.port, {"GET", "/api/input/status", {}, {}}).body,
              R"({"is_tracking":false,"status":"stopped"})");
}

}  // namespace
