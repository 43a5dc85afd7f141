// The executor over a recording driver: the steps and pauses of every kind, boxes, hotkeys,
// text entry, and what a failure leaves held.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "computer_use/service.hpp"
#include "support/async_run.hpp"

namespace pellkin::computer_use {
namespace {

using namespace models;
using boost::asio::awaitable;
using test_support::run_on;

// Runs action bodies through a ComputerUseService whose driver only writes down what it is asked
// to do. Rig joins the two: run() parses a JSON body, carries it out and returns the answer, while
// driver calls and pauses land in one list in the order they happen. Most tests compare that list
// with expected lines. Setting fail_at makes one recorded call fail, which shows where an action
// stops, what it releases and how the error comes back. The list grows as long as its Rig lives,
// so indices count from the first action run on it.
class FakeDriver final : public services::Driver {
  public:
    std::vector<std::string> calls;
    std::optional<std::size_t> fail_at;  ///< the index in `calls` of the call that fails
    std::optional<services::ScreenSize> size = services::ScreenSize{1920, 1080};
    std::string image = "JPEGDATA";

    awaitable<common::status> mouse_move_event(Coordinates p) override {
        co_return step(fmt::format("move {},{}", p.x, p.y));
    }
    awaitable<common::status> mouse_click_event(MouseButton b) override {
        co_return step(fmt::format("click {}", to_text(b)));
    }
    awaitable<common::status> mouse_button_event(MouseButton b, bool down) override {
        co_return step(fmt::format("button {} {}", to_text(b), down ? "down" : "up"));
    }
    awaitable<common::status> mouse_wheel_event(std::string direction, std::int64_t amount) override {
        co_return step(fmt::format("wheel {} {}", direction, amount));
    }
    awaitable<common::status> hold_keys(const KeyList& keys, bool hold) override {
        co_return step(fmt::format("keys {} {}", fmt::join(keys, ","), hold ? "down" : "up"));
    }
    // A missing delay is recorded as "none", so a case can tell it from a number: "send a,b 20"
    // against "send enter none".
    awaitable<common::status> send_keys(const KeyList& keys, std::optional<double> delay) override {
        co_return step(
            fmt::format("send {} {}", fmt::join(keys, ","), delay ? fmt::format("{}", *delay) : "none"));
    }
    awaitable<common::status> type_text(const std::string& text, std::optional<double> delay) override {
        co_return step(fmt::format("type {} {}", text, delay ? fmt::format("{}", *delay) : "none"));
    }
    awaitable<common::status> paste_text(const std::string& text) override {
        co_return step("paste " + text);
    }
    awaitable<common::result<services::Bytes>> screendump() override {
        // The call is recorded before the bytes are built, and a failure set for it becomes the
        // error of this result in place of an image.
        auto done = step("screendump");
        if (!done) co_return tl::unexpected(done.error());
        co_return services::Bytes(image.begin(), image.end());
    }
    awaitable<common::result<Coordinates>> get_cursor_position() override {
        auto done = step("cursor");
        if (!done) co_return tl::unexpected(done.error());
        co_return Coordinates{7, 8};
    }
    awaitable<common::result<services::ScreenSize>> get_screen_dimensions() override {
        // Recorded without step(), so fail_at has no effect here; a test makes this call fail by
        // resetting size instead.
        calls.push_back("size");
        if (!size) co_return common::fail("no size");
        co_return *size;
    }
    // Bypasses step() and returns nothing, so a release cannot fail and is recorded even right
    // after the failing call. Both lists are written even when empty, as in "release [ctrl,shift]
    // []".
    awaitable<void> release_input(const KeyList& keys, const std::vector<MouseButton>& buttons) override {
        std::vector<std::string> names;
        for (auto b : buttons) names.emplace_back(to_text(b));
        calls.push_back(fmt::format("release [{}] [{}]", fmt::join(keys, ","), fmt::join(names, ",")));
        co_return;
    }

  private:
    // Appends first and compares afterwards, so the failing call is itself in the list and fail_at
    // is its index. With fail_at 1, the first call leaves one entry and passes; the second leaves
    // two, matches index 1 and fails. Calls after that pass again, because only the one index
    // matches.
    common::status step(std::string line) {
        calls.push_back(std::move(line));
        if (fail_at && calls.size() - 1 == *fail_at) return common::fail("driver failed at " + calls.back());
        return {};
    }
};

struct Rig {
    // Declared before the executor so that it is destroyed after it; the executor works on this
    // very object, which is how the tests can read its calls.
    FakeDriver driver;
    boost::asio::io_context io;
    std::unique_ptr<ComputerUseService> executor;

    Rig() {
        // The third argument replaces real waiting: each pause becomes a "pause N" line in
        // milliseconds and takes no time. Pauses share the list with driver calls, so their place
        // between the steps is checked too, and each one takes up an index that fail_at has to
        // count. The lambda captures this, so a Rig must stay where it was built.
        executor = std::make_unique<ComputerUseService>(
            driver, "/tmp", [this](std::chrono::milliseconds ms) -> awaitable<void> {
                driver.calls.push_back(fmt::format("pause {}", ms.count()));
                co_return;
            });
    }

    common::result<nlohmann::ordered_json> run(const std::string& body) {
        // A body that does not parse throws instead of returning an error, so a test that expects
        // a failed answer cannot pass because of a mistyped body.
        auto record = read_action_text(body);
        if (!record) throw std::runtime_error("not a record: " + body);
        return run_on(io, executor->action(*record));
    }
};

using Calls = std::vector<std::string>;

struct KindCase {
    const char* name;
    std::string body;
    Calls calls;
};

TEST(Executor, CarriesOutEachKindInItsSteps) {
    // The first point of a path is visited twice, once before the keys go down and again as part
    // of the path. Clicks have 150 ms between them and none after the last, while each scroll tick
    // is followed by a pause. A count of zero or less leaves out the clicks or ticks but keeps the
    // move and keys. Box values are fractions of the screen and are not limited to it:
    // [1.2,0,1.4,0] has its centre at 1.3, and 1.3 * 1920 is 2496.
    const std::vector<KindCase> cases = {
        {"move_mouse", R"({"action":"move_mouse","coordinates":{"x":1,"y":2}})", {"move 1,2"}},
        {"trace_mouse",
         R"({"action":"trace_mouse","path":[{"x":1,"y":1},{"x":2,"y":2}],"hold_keys":["shift"]})",
         {"move 1,1", "keys shift down", "move 1,1", "move 2,2", "keys shift up"}},
        {"click_mouse",
         R"({"action":"click_mouse","coordinates":{"x":0,"y":0},"button":"right","hold_keys":["ctrl"],"click_count":3})",
         {"move 0,0", "keys ctrl down", "click right", "pause 150", "click right", "pause 150", "click right",
          "keys ctrl up"}},
        {"click_mouse_here", R"({"action":"click_mouse"})", {"click left"}},
        {"click_mouse_none",
         R"({"action":"click_mouse","coordinates":{"x":5,"y":5},"hold_keys":["alt"],"click_count":0})",
         {"move 5,5", "keys alt down", "keys alt up"}},
        {"press_mouse", R"({"action":"press_mouse","button":"middle","press":"up"})", {"button middle up"}},
        {"drag_mouse",
         R"({"action":"drag_mouse","path":[{"x":1,"y":1},{"x":9,"y":9}],"hold_keys":["ctrl"]})",
         {"move 1,1", "keys ctrl down", "button left down", "move 1,1", "move 9,9", "button left up",
          "keys ctrl up"}},
        {"scroll",
         R"({"action":"scroll","direction":"down","scroll_count":2})",
         {"wheel down 1", "pause 150", "wheel down 1", "pause 150"}},
        {"scroll_none",
         R"({"action":"scroll","coordinates":{"x":3,"y":4},"direction":"up","scroll_count":-1})",
         {"move 3,4"}},
        {"type_keys", R"({"action":"type_keys","keys":["a","b"],"delay":20})", {"send a,b 20"}},
        {"press_keys", R"({"action":"press_keys","keys":["ctrl","c"],"press":"down"})", {"keys ctrl,c down"}},
        {"type_text", R"({"action":"type_text","text":"hi"})", {"type hi none"}},
        {"paste_text", R"({"action":"paste_text","text":"hi"})", {"paste hi"}},
        {"wait", R"({"action":"wait","duration":30})", {"pause 30"}},
        {"wait_negative", R"({"action":"wait","duration":-5})", {}},
        {"ui_tars_click",
         R"({"action":"ui_tars_click","start_box":[0,0,1,1]})",
         {"size", "move 960,540", "pause 100", "click left"}},
        {"ui_tars_left_double",
         R"({"action":"ui_tars_left_double","start_box":[0.5,0.5,0.5,0.5]})",
         {"size", "move 960,540", "pause 100", "click left", "pause 150", "click left"}},
        {"ui_tars_right_single",
         R"({"action":"ui_tars_right_single","start_box":[1.2,0,1.4,0]})",
         {"size", "move 2496,0", "pause 100", "click right"}},
        {"ui_tars_drag",
         R"({"action":"ui_tars_drag","start_box":[0,0,0,0],"end_box":[1,1,1,1]})",
         {"size", "move 0,0", "pause 100", "button left down", "move 1920,1080", "button left up"}},
        {"ui_tars_hotkey",
         R"({"action":"ui_tars_hotkey","key":"Ctrl+Shift+T"})",
         {"keys ctrl,shift,t down", "pause 50", "keys ctrl,shift,t up"}},
        {"ui_tars_type",
         R"({"action":"ui_tars_type","content":"hello\n"})",
         {"paste hello", "send enter none"}},
        {"ui_tars_scroll",
         R"({"action":"ui_tars_scroll","start_box":[0,0,0.5,0.5],"direction":"up"})",
         {"size", "move 480,270", "pause 100", "wheel up 3", "pause 150", "wheel up 3", "pause 150",
          "wheel up 3", "pause 150", "wheel up 3", "pause 150", "wheel up 3", "pause 150"}},
        {"ui_tars_wait", R"({"action":"ui_tars_wait"})", {"pause 5000"}},
        {"ui_tars_finished", R"({"action":"ui_tars_finished","content":"done"})", {}},
        {"cursor_position", R"({"action":"cursor_position"})", {"cursor"}},
        {"screenshot", R"({"action":"screenshot"})", {"screendump"}},
    };
    for (const auto& c : cases) {
        // A new Rig for each case, so the whole list can be compared without lines from the case
        // before.
        Rig rig;
        auto answer = rig.run(c.body);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(rig.driver.calls, c.calls) << c.name;
        // The kind is read from the body because the case names are variants, such as
        // click_mouse_none, and the message must carry the real kind.
        const auto kind = nlohmann::json::parse(c.body)["action"].get<std::string>();
        if (kind == "cursor_position") {
            EXPECT_EQ(answer->dump(), R"({"x":7,"y":8})");
        } else if (kind == "screenshot") {
            // The image is the driver's bytes in Base64: the 8 bytes of JPEGDATA make 12
            // characters, the last one padding.
            EXPECT_EQ(answer->dump(), R"({"image":"SlBFR0RBVEE=","error":null})");
        } else {
            // Doubled braces are fmt's way to write one literal brace; only the single {} is
            // filled in.
            EXPECT_EQ(answer->dump(),
                      fmt::format(R"({{"success":true,"message":"Action {} executed successfully"}})", kind))
                << c.name;
        }
    }
}

TEST(Executor, BoxesRoundHalvesToEvenAndMeasureOnce) {
    // The two widths together pin the rounding rule. Half of 1921 is 960.5 and goes down to 960,
    // half of 1923 is 961.5 and goes up to 962; rounding halves up would give 961 for the first,
    // cutting off would give 961 for the second.
    EXPECT_EQ(ComputerUseService::parse_box_to_center({0.5, 0, 0.5, 0}, {1921, 1080})->x, 960);
    EXPECT_EQ(ComputerUseService::parse_box_to_center({0.5, 0, 0.5, 0}, {1923, 1080})->x, 962);
    EXPECT_EQ(ComputerUseService::parse_box_to_center({0.5, 0.5, 0.5, 0.5}, {1920, 1080}),
              (Coordinates{960, 540}));

    // A box needs exactly four numbers. In the drag only the end box is short, so both boxes have
    // to be checked before the first move; otherwise the pointer would already have gone to the
    // start.
    for (const char* bad : {R"({"action":"ui_tars_click","start_box":[0,0,1]})",
                            R"({"action":"ui_tars_click","start_box":[0,0,1,1,1]})",
                            R"({"action":"ui_tars_drag","start_box":[0,0,1,1],"end_box":[0,0,1]})"}) {
        Rig rig;
        EXPECT_FALSE(rig.run(bad)) << bad;
        for (const auto& call : rig.driver.calls) EXPECT_FALSE(call.starts_with("move")) << bad;
    }

    Rig rig;
    // An odd size also rounds here: 960.5 and 540.5 become 960 and 540. The size is then changed
    // to 100 by 100, which would give 50,50 if it were measured again, yet the second click must
    // land on the same point from the size kept by the executor.
    rig.driver.size = services::ScreenSize{1921, 1081};
    EXPECT_TRUE(rig.run(R"({"action":"ui_tars_click","start_box":[0.5,0.5,0.5,0.5]})"));
    rig.driver.size = services::ScreenSize{100, 100};
    EXPECT_TRUE(rig.run(R"({"action":"ui_tars_click","start_box":[0.5,0.5,0.5,0.5]})"));
    EXPECT_EQ(std::count(rig.driver.calls.begin(), rig.driver.calls.end(), "size"), 1);
    EXPECT_EQ(std::count(rig.driver.calls.begin(), rig.driver.calls.end(), "move 960,540"), 2);

    Rig fallback;
    // When the screen cannot be measured the action still succeeds and counts on 1920 by 1080.
    // Entry 0 is the failed "size" call, so the move is entry 1.
    fallback.driver.size.reset();
    EXPECT_TRUE(fallback.run(R"({"action":"ui_tars_click","start_box":[1,1,1,1]})"));
    EXPECT_EQ(fallback.driver.calls[1], "move 1920,1080");
}

TEST(Executor, ParsesHotkeys) {
    // A plus sign anywhere makes plus the only separator, with blanks trimmed around each part;
    // without one, runs of blanks separate. So "page down" is two keys but "ctrl+page down" keeps
    // "page down" as one. Names are put in lower case and some are replaced, such as meta by win
    // and return by enter. Blank text gives no keys, while a trailing plus gives an empty last
    // key.
    const std::vector<std::pair<std::string, KeyList>> cases = {
        {"Ctrl+Shift+T", {"ctrl", "shift", "t"}},
        {"ctrl shift   t", {"ctrl", "shift", "t"}},
        {"meta+arrowleft", {"win", "left"}},
        {"page down", {"page", "down"}},
        {"ctrl+page down", {"ctrl", "page down"}},
        {"Control + Return", {"ctrl", "enter"}},
        {"", {}},
        {"   ", {}},
        {"ctrl+", {"ctrl", ""}},
    };
    for (const auto& [text, keys] : cases) EXPECT_EQ(ComputerUseService::parse_hotkey(text), keys) << text;

    Rig rig;
    // A hotkey without keys succeeds and does nothing, not even the 50 ms pause between down and
    // up.
    EXPECT_TRUE(rig.run(R"({"action":"ui_tars_hotkey","key":"  "})"));
    EXPECT_TRUE(rig.driver.calls.empty());
}

TEST(Executor, TypesUiTarsTextWithEnterOnlyForAFinalLineEnd) {
    // The contents are raw strings that go into JSON, so \n arrives as a real line end and \\n as
    // a backslash followed by n; both count as a line end. A final one is pressed as enter and
    // then every line end inside the text is dropped, so the fourth case pastes abc. Without a
    // final one the text is pasted as it is. Empty text before the enter is not pasted.
    const std::vector<std::pair<std::string, Calls>> cases = {
        {R"(ab\n)", {"paste ab", "send enter none"}},
        {R"(ab\\n)", {"paste ab", "send enter none"}},
        {R"(a\nb)", {"paste a\nb"}},
        {R"(a\nb\\nc\n)", {"paste abc", "send enter none"}},
        {R"(\n)", {"send enter none"}},
        {"", {}},
    };
    for (const auto& [content, calls] : cases) {
        Rig rig;
        EXPECT_TRUE(rig.run(R"({"action":"ui_tars_type","content":")" + content + R"("})"));
        EXPECT_EQ(rig.driver.calls, calls) << content;
    }
}

TEST(Executor, AFailedActionReleasesWhatItPressedAndPassesTheErrorOn) {
    struct Case {
        std::string body;
        std::size_t steps;  ///< calls the action makes when nothing fails
    };
    const std::vector<Case> cases = {
        {R"({"action":"click_mouse","coordinates":{"x":1,"y":1},"hold_keys":["ctrl","shift"],"click_count":2})",
         6},
        {R"({"action":"drag_mouse","path":[{"x":1,"y":1},{"x":2,"y":2}],"button":"right","hold_keys":["alt"]})",
         7},
        {R"({"action":"ui_tars_drag","start_box":[0,0,0,0],"end_box":[1,1,1,1]})", 6},
        {R"({"action":"ui_tars_hotkey","key":"ctrl+alt+del"})", 3},
    };
    for (const auto& c : cases) {
        // Moves the failure through every position of the action, so each step gets its turn as
        // the one that fails.
        for (std::size_t at = 0; at < c.steps; ++at) {
            Rig rig;
            rig.driver.fail_at = at;
            auto answer = rig.run(c.body);
            // "size" and "pause" entries do not go through step(), so a failure set on their index
            // never happens and there is nothing to check. The size comparison comes first to keep
            // calls[at] within the list.
            if (rig.driver.calls.size() <= at || rig.driver.calls[at] == "size" ||
                rig.driver.calls[at].starts_with("pause"))
                continue;
            ASSERT_FALSE(answer) << c.body << " at " << at;
            const std::string failed = rig.driver.calls[at];
            EXPECT_EQ(answer.error(), "driver failed at " + failed);
            // Whatever went down before the failure, and did not come up, is released now.
            std::vector<std::string> keys;
            std::vector<std::string> buttons;
            // Stops before the failing call on purpose. A "down" that failed pressed nothing, and
            // an "up" that failed leaves its keys held: when the last call of click_mouse fails,
            // at is 5 and ctrl,shift must still be released.
            for (std::size_t i = 0; i < at; ++i) {
                const auto& call = rig.driver.calls[i];
                // Cuts the names out from between "keys " and " down", five characters each: "keys
                // ctrl,shift down" has 20, so 10 remain. For buttons the prefix has seven, which
                // makes 12.
                if (call.starts_with("keys ") && call.ends_with(" down"))
                    keys.push_back(call.substr(5, call.size() - 10));
                if (call.starts_with("keys ") && call.ends_with(" up")) keys.clear();
                if (call.starts_with("button ") && call.ends_with(" down"))
                    buttons.push_back(call.substr(7, call.size() - 12));
                if (call.starts_with("button ") && call.ends_with(" up")) buttons.clear();
            }
            const bool expect_release = !keys.empty() || !buttons.empty();
            // Nothing may follow the failing call except one release, and that only if something
            // is held.
            ASSERT_EQ(rig.driver.calls.size(), at + 1 + (expect_release ? 1 : 0)) << c.body << " at " << at;
            if (expect_release) {
                EXPECT_EQ(rig.driver.calls.back(),
                          fmt::format("release [{}] [{}]", fmt::join(keys, ","), fmt::join(buttons, ",")))
                    << c.body << " at " << at;
            }
        }
    }

    // A deliberate hold stays down when a later action fails.
    Rig rig;
    EXPECT_TRUE(rig.run(R"({"action":"press_keys","keys":["shift"],"press":"down"})"));
    // Index 0 is the press_keys call that succeeded, so index 1 is the click. No release line may
    // follow, because the failing action did not press shift itself.
    rig.driver.fail_at = 1;
    EXPECT_FALSE(rig.run(R"({"action":"click_mouse"})"));
    EXPECT_EQ(rig.driver.calls, (Calls{"keys shift down", "click left"}));
}

TEST(Executor, ScreenshotFailureIsAnAnswerWithTheError) {
    Rig rig;
    rig.driver.fail_at = 0;
    auto shot = run_on(rig.io, rig.executor->screenshot());
    // The result itself is a success; the failure travels inside it as an empty image and an error
    // text.
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->image, "");
    EXPECT_EQ(shot->error, "driver failed at screendump");
    // Index 0 went to the screendump, so the next call fails. Unlike the screenshot, the cursor
    // position passes the failure on as a failed result.
    rig.driver.fail_at = 1;
    EXPECT_FALSE(run_on(rig.io, rig.executor->cursor_position()));
}

TEST(Executor, WaitPausesOnARealTimer) {
    FakeDriver driver;
    // Without a third argument the executor uses its own pause, which is what this test measures.
    ComputerUseService executor(driver, "/tmp");
    boost::asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    auto record = read_action_text(R"({"action":"wait","duration":40})");
    EXPECT_TRUE(run_on(io, executor.action(*record)));
    // Only a lower bound is checked, as a timer may fire late on a busy machine but not early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

}  // namespace
}  // namespace pellkin::computer_use
