// The real program on a private X server, driven over HTTP as the engine drives it, with the
// probe window reading back what arrived.

#include <csetjmp>
#include <cstdio>
#include <future>

#include <jpeglib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base64.hpp"
#include "support/desktop.hpp"
#include "support/http_client.hpp"
#include "support/probe.hpp"
#include "support/program.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace test_support;
using nlohmann::json;

// Pixels lie row by row from the top, three bytes each and no padding between rows, which is what
// `decode` fills in and `at` counts on.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        // x and y must lie inside the picture. In one 1920 wide, (200, 200) starts at byte (200 *
        // 1920 + 200) * 3 = 1152600.
        const auto* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                             3];
        return {p[0], p[1], p[2]};
    }
};

Decoded decode(const std::string& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    // libjpeg reads straight from the string's memory and keeps no copy, so `jpeg` must outlive
    // the whole decoding.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    // Set between the header, which fills in the defaults, and the start, which fixes them. Three
    // components per pixel follow from it, and the buffer size below relies on that.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Decoded out;
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    while (info.output_scanline < info.output_height) {
        unsigned char* row = &out.rgb[static_cast<std::size_t>(info.output_scanline) *
                                      static_cast<std::size_t>(out.width) * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// JPEG is lossy, so each channel may be off by up to 24, that value included: against {255, 0, 0}
// a seen {231, 24, 0} passes and {230, 0, 0} does not.
bool near(std::array<int, 3> seen, std::array<int, 3> wanted) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(seen[i] - wanted[i]) > 24) return false;
    return true;
}

// The X server, probe and program start once and serve the whole suite, so what the program
// remembers, and its log, carries over from test to test. Only the pointer's place and the probe's
// record are reset before each one; a test that leaves a key held would disturb the next.
class Desktop : public testing::Test {
  protected:
    // The order matters: the display's name is known only once the X server exists, and the probe
    // window is created before the program that will send it input.
    static void SetUpTestSuite() {
        s_xvfb = new PrivateXvfb();
        s_probe = new Probe(s_xvfb->display());
        // Port 0 lets the system choose a free port, which is why the number is read back below.
        // The DEBUG level puts debug lines too within reach of the test that searches the log.
        s_program = new Program(ProgramOptions{{},
                                               {{"PORT", "0"},
                                                {"DISPLAY", s_xvfb->display()},
                                                {"LOG_LEVEL", "DEBUG"},
                                                {"PATH", "/usr/bin:/bin"}},
                                               {}});
        const auto port = s_program->wait_for_port();
        if (!port) throw std::runtime_error("pellkin did not listen:\n" + s_program->stderr_text());
        s_port = *port;
        s_display = new TestDisplay(s_xvfb->display());
    }
    // Torn down in reverse, so that the X server goes last, after everything that was started on
    // its display.
    static void TearDownTestSuite() {
        delete s_display;
        delete s_program;
        delete s_probe;
        delete s_xvfb;
    }
    void SetUp() override {
        // Away from the corners, where the fail-safe stop refuses input.
        s_display->move(960, 540);
        s_probe->clear();
    }

    static Reply act(const std::string& body) {
        return request(s_port, {"POST", "/api/computer/action", {}, body});
    }
    // The count runs from the last clear and waiting uses nothing up: after four clicks,
    // presses(4) gives them all and the newest is at index 3.
    static std::vector<json> presses(std::size_t count, const std::string& kind = "button_press") {
        return s_probe->wait_for(event_is(kind), count);
    }
    // Joins the text of the key presses in the order they arrived, so a lost, doubled or swapped
    // key shows up as a different string.
    static std::string typed(std::size_t count) {
        std::string text;
        for (const auto& line : s_probe->wait_for(event_is("key_press"), count))
            text += line["text"].get<std::string>();
        return text;
    }

    static PrivateXvfb* s_xvfb;
    static Probe* s_probe;
    static Program* s_program;
    static TestDisplay* s_display;
    static std::uint16_t s_port;
};
PrivateXvfb* Desktop::s_xvfb = nullptr;
Probe* Desktop::s_probe = nullptr;
Program* Desktop::s_program = nullptr;
TestDisplay* Desktop::s_display = nullptr;
std::uint16_t Desktop::s_port = 0;

TEST_F(Desktop, PointerMovesAndButtonsArriveWhereAsked) {
    ASSERT_EQ(act(R"({"action":"move_mouse","coordinates":{"x":300,"y":400}})").status, 200);
    EXPECT_EQ(s_display->pointer(), std::make_pair(300, 400));
    EXPECT_NE(run_on_display(s_xvfb->display(), {"xdotool", "getmouselocation"}).find("x:300 y:400"),
              std::string::npos);
    EXPECT_FALSE(s_probe
                     ->wait_for([](const json& l) {
                         return l.value("event", "") == "motion" && l["x"] == 300 && l["y"] == 400;
                     })
                     .empty());

    for (const char* button : {"left", "right", "middle"})
        ASSERT_EQ(act(std::string(R"({"action":"click_mouse","coordinates":{"x":320,"y":420},"button":")") +
                      button + R"("})")
                      .status,
                  200);
    const auto pressed = presses(3);
    ASSERT_EQ(pressed.size(), 3u);
    // X numbers the buttons left 1, middle 2, right 3, so clicks sent as left, right, middle
    // arrive as 1, 3, 2.
    EXPECT_EQ(pressed[0]["button"], 1);
    EXPECT_EQ(pressed[1]["button"], 3);
    EXPECT_EQ(pressed[2]["button"], 2);
    for (const auto& p : pressed)
        EXPECT_EQ(std::make_pair(p["x"].get<int>(), p["y"].get<int>()), std::make_pair(320, 420));
    EXPECT_EQ(presses(3, "button_release").size(), 3u);

    // The box is given in fractions of the screen and both its corners are the same point: 0.1 *
    // 1920 = 192 and 0.2 * 1080 = 216.
    ASSERT_EQ(act(R"({"action":"ui_tars_click","start_box":[0.1,0.2,0.1,0.2]})").status, 200);
    const auto box = presses(4);
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[3]["x"], 192);
    EXPECT_EQ(box[3]["y"], 216);
}

TEST_F(Desktop, WheelStepsArriveAsButtonsFourAndFive) {
    ASSERT_EQ(act(R"({"action":"scroll","direction":"up","scroll_count":2})").status, 200);
    ASSERT_EQ(act(R"({"action":"scroll","direction":"down","scroll_count":3})").status, 200);
    const auto pressed = presses(5);
    ASSERT_EQ(pressed.size(), 5u);
    std::vector<int> buttons;
    for (const auto& p : pressed) buttons.push_back(p["button"]);
    // Each wheel step is a press of its own in X, button 4 for up and 5 for down, so two up and
    // three down make five presses.
    EXPECT_EQ(buttons, (std::vector<int>{4, 4, 5, 5, 5}));
}

TEST_F(Desktop, TextAndKeysArriveAsTyped) {
    ASSERT_EQ(act(R"({"action":"type_text","text":"Hello, World!"})").status, 200);
    EXPECT_EQ(typed(13), "Hello, World!");
    // Shift went down for the capitals.
    EXPECT_FALSE(s_probe->wait_for([](const json& l) { return l.value("keysym", "") == "Shift_L"; }).empty());

    s_probe->clear();
    ASSERT_EQ(act(R"({"action":"type_text","text":"é中"})").status, 200);
    EXPECT_EQ(typed(2), "é中");

    s_probe->clear();
    ASSERT_EQ(act(R"({"action":"type_keys","keys":["ctrl","a"]})").status, 200);
    const auto chord = s_probe->wait_for(event_is("key_press"), 2);
    ASSERT_EQ(chord.size(), 2u);
    EXPECT_EQ(chord[0]["keysym"], "Control_L");
    EXPECT_EQ(chord[1]["keysym"], "a");
    EXPECT_EQ(chord[1]["control"], false) << "type_keys presses the keys one after another";

    s_probe->clear();
    // The key stays down from one request to the next, so the `a` sent between them carries
    // control; the last request must let it go, or later tests would type with ctrl held.
    ASSERT_EQ(act(R"({"action":"press_keys","keys":["ctrl"],"press":"down"})").status, 200);
    ASSERT_EQ(act(R"({"action":"type_keys","keys":["a"]})").status, 200);
    ASSERT_EQ(act(R"({"action":"press_keys","keys":["ctrl"],"press":"up"})").status, 200);
    const auto held = s_probe->wait_for(
        [](const json& l) { return l.value("keysym", "") == "a" && l["event"] == "key_press"; });
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["control"], true);
    EXPECT_FALSE(s_probe
                     ->wait_for([](const json& l) {
                         return l.value("event", "") == "key_release" && l["keysym"] == "Control_L";
                     })
                     .empty());
    EXPECT_FALSE(s_display->any_key_down());
}

TEST_F(Desktop, ASlowlyTypedTextLeavesTheServiceAnsweringAndOtherActionsActing) {
    const std::string text = "abcdefgh";
    // Seven pauses of 1000 ms keep the typing busy for about seven seconds, room enough for the
    // requests below. `text` is declared first because the future's destructor waits for the
    // thread that reads it.
    auto typing = std::async(std::launch::async, [&] {
        return act(R"({"action":"type_text","text":")" + text + R"(","delay":1000})").status;
    });
    ASSERT_EQ(typed(1), "a");
    // Between two characters the service answers, and actions that need the desktop take their
    // turn, while the typing is still going on.
    EXPECT_EQ(request(s_port, {"GET", "/health", {}, {}}).status, 200);
    EXPECT_EQ(request(s_port, {"GET", "/api/permissions", {}, {}}).status, 200);
    const auto screenshot = request(s_port, {"GET", "/api/computer/screenshot", {}, {}});
    EXPECT_EQ(screenshot.status, 200);
    EXPECT_FALSE(screenshot.json()["image"].get<std::string>().empty());
    EXPECT_EQ(act(R"({"action":"cursor_position"})").status, 200);
    std::size_t typed_meanwhile = 0;
    for (const auto& line : s_probe->lines()) typed_meanwhile += line.value("event", "") == "key_press";
    EXPECT_LT(typed_meanwhile, text.size()) << "the other requests waited for the whole typing";
    EXPECT_EQ(typing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(typing.get(), 200);
    EXPECT_EQ(typed(text.size()), text);
}

// A long text without pauses holds the desktop for one stretch at a time: a screenshot asked for
// meanwhile is answered while the typing goes on, not after it.
TEST_F(Desktop, AScreenshotDuringALongTypingWithoutPausesWaitsForAStretchNotTheText) {
    const std::size_t length = 100'000;
    auto typing = std::async(std::launch::async, [&] {
        return act(R"({"action":"type_text","text":")" + std::string(length, 'k') + R"("})").status;
    });
    // The typing is under way once its first key has arrived.
    ASSERT_FALSE(typed(1).empty());
    const auto screenshot = request(s_port, {"GET", "/api/computer/screenshot", {}, {}});
    EXPECT_EQ(screenshot.status, 200);
    EXPECT_EQ(typing.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the screenshot waited for the whole typing";
    EXPECT_EQ(typing.get(), 200);
    // Every key has reached the window before the next test looks at what arrives (the limit
    // only guards against a hang).
    EXPECT_EQ(s_probe->wait_for(event_is("key_press"), length, std::chrono::seconds(120)).size(), length);
}

TEST_F(Desktop, TypingThatWouldTakeTooLongIsRefusedBeforeAnyKey) {
    struct Case {
        std::string body;
        int status;
        std::string answer;
    };
    // The first delay breaks a bound on the field itself and gets 422. The second is within it,
    // but 200 characters have 199 pauses of 1 s, past the 120 s limit on the whole action, and
    // that gets 500.
    const std::vector<Case> cases{
        {R"({"action":"type_text","text":"ab","delay":5000})", 422,
         R"({"detail":[{"kind":"type_text","field":"delay","message":"Input should be less than or equal to 1000"}]})"},
        {R"({"action":"type_text","text":")" + std::string(200, 'q') + R"(","delay":1000})", 500,
         R"({"detail":"Error executing action: typing 200 characters 1000 ms apart would take 199 s, more than )"
         R"(the 120 s an action may type"})"},
    };
    for (const auto& c : cases) {
        const auto answer = act(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.substr(0, 60);
        EXPECT_EQ(answer.body, c.answer);
    }
    // The next text is the first thing typed.
    ASSERT_EQ(act(R"({"action":"type_text","text":"z"})").status, 200);
    // SetUp cleared the probe, so a single leaked `a` or `q` would come before this `z`.
    EXPECT_EQ(typed(1), "z");
}

TEST_F(Desktop, AnActionSentWhileAnotherActsWaitsForItsEnd) {
    std::string path;
    // Forty points from x = 300 to 300 + 5 * 39 = 495, with a comma before each but the first;
    // doubled braces are how fmt writes a literal one.
    for (int i = 0; i < 40; ++i) path += (i ? "," : "") + fmt::format(R"({{"x":{},"y":300}})", 300 + 5 * i);
    auto dragging = std::async(std::launch::async, [&] {
        return act(R"({"action":"drag_mouse","button":"left","path":[)" + path + "]}").status;
    });
    ASSERT_EQ(presses(1).size(), 1u);
    // Sent while the button is down: typed only once the drag has let it go.
    EXPECT_EQ(act(R"({"action":"type_text","text":"z"})").status, 200);
    EXPECT_EQ(dragging.get(), 200);
    const auto lines = s_probe->lines();
    // Places of the first release and the first key press in arrival order, -1 while unseen. Both
    // are asserted found before they are compared, since a missing release at -1 would make any
    // typed key look later.
    std::ptrdiff_t released = -1, typed_at = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (released < 0 && lines[i].value("event", "") == "button_release")
            released = static_cast<std::ptrdiff_t>(i);
        if (typed_at < 0 && lines[i].value("event", "") == "key_press")
            typed_at = static_cast<std::ptrdiff_t>(i);
    }
    ASSERT_GE(released, 0);
    ASSERT_GE(typed_at, 0);
    EXPECT_GT(typed_at, released);
}

TEST_F(Desktop, PasteReachesTheWindowAndStaysOnTheClipboard) {
    ASSERT_EQ(act(R"({"action":"paste_text","text":"paste-marker-41 ü"})").status, 200);
    const auto pasted = s_probe->wait_for(event_is("clipboard"));
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0]["text"], "paste-marker-41 ü");
    // An X selection is fetched from its owner at the time of asking, so xclip gets the text only
    // if something still owns the clipboard after the paste.
    EXPECT_EQ(run_on_display(s_xvfb->display(), {"xclip", "-o", "-selection", "clipboard"}),
              "paste-marker-41 ü");

    // Larger than one request: handed over in parts.
    const std::string large(600 * 1024, 'z');
    ASSERT_EQ(act(R"({"action":"paste_text","text":")" + large + R"("})").status, 200);
    EXPECT_EQ(run_on_display(s_xvfb->display(), {"xclip", "-o", "-selection", "clipboard"}), large);
}

TEST_F(Desktop, ScreenshotsShowTheScreenAndAreCachedForTwoSeconds) {
    const auto first = request(s_port, {"GET", "/api/computer/screenshot", {}, {}});
    ASSERT_EQ(first.status, 200);
    const auto second = request(s_port, {"GET", "/api/computer/screenshot", {}, {}});
    EXPECT_EQ(first.json()["image"], second.json()["image"]);
    EXPECT_TRUE(first.json()["error"].is_null());
    auto bytes = pellkin::base64_decode(first.json()["image"].get<std::string>());
    ASSERT_TRUE(bytes);
    const auto image = decode(*bytes);
    ASSERT_EQ(image.width, 1920);
    ASSERT_EQ(image.height, 1080);
    // Pure colours tell the channels apart: swapped red and blue would fail at x = 200 and x =
    // 800, which the grey point could not show.
    EXPECT_TRUE(near(image.at(200, 200), {255, 0, 0}));
    EXPECT_TRUE(near(image.at(500, 200), {0, 255, 0}));
    EXPECT_TRUE(near(image.at(800, 200), {0, 0, 255}));
    EXPECT_TRUE(near(image.at(50, 600), {128, 128, 128}));

    const auto cursor = request(s_port, {"GET", "/api/computer/cursor-position", {}, {}});
    EXPECT_EQ(cursor.body, R"({"x":960,"y":540})");
}

TEST_F(Desktop, TheCornerStopsInputAndAFailedActionLeavesNothingHeld) {
    ASSERT_EQ(act(R"({"action":"move_mouse","coordinates":{"x":0,"y":0}})").status, 200);
    // The move into the corner is itself allowed; it is the next input that is refused. No
    // coordinates are given, so the click would happen where the pointer is.
    const auto refused = act(R"({"action":"click_mouse"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(
        refused.body,
        R"x({"detail":"Error executing action: fail-safe triggered: pointer at screen corner (0, 0)"})x");

    // Moved by the test's own connection, because the program refuses input while the pointer is
    // in the corner.
    s_display->move(100, 100);
    s_probe->clear();
    // Keys and the button go down, then a move lands in a corner and the next move is refused.
    const auto failed = act(
        R"({"action":"drag_mouse","path":[{"x":100,"y":100},{"x":1919,"y":1079},{"x":50,"y":50}],"hold_keys":["ctrl","shift"]})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("(1919, 1079)"), std::string::npos) << failed.body;
    EXPECT_FALSE(s_display->any_key_down());
    EXPECT_FALSE(s_display->any_button_down());
    EXPECT_FALSE(s_probe->wait_for(event_is("button_release")).empty());
}

TEST_F(Desktop, TypedAndPastedTextNeverReachesTheLog) {
    ASSERT_EQ(act(R"({"action":"type_text","text":"Kq3typed"})").status, 200);
    ASSERT_EQ(act(R"({"action":"paste_text","text":"Kq3pasted"})").status, 200);
    ASSERT_EQ(act(R"({"action":"ui_tars_type","content":"Kq3uitars"})").status, 200);
    ASSERT_EQ(act(R"({"action":"type_keys","keys":["K","q","3"]})").status, 200);
    // This one is meant to fail: an error path too must keep the text out of the log.
    ASSERT_EQ(act(R"({"action":"ui_tars_hotkey","key":"ctrl+Kq3"})").status, 500);
    const auto text = s_program->stderr_text();
    // The placeholders prove that the actions were logged at all, so that the absence of the
    // marker means something. `Kq3typed` has 8 characters.
    EXPECT_NE(text.find("Text typed: <8 chars>"), std::string::npos);
    EXPECT_NE(text.find("Keys sent: <3 keys>"), std::string::npos);
    EXPECT_EQ(text.find("Kq3"), std::string::npos) << text;
    // Keys sent one by one would not join up to the marker, so a single quoted key is searched for
    // as well.
    EXPECT_EQ(text.find("'q'"), std::string::npos);
}

}  // namespace
