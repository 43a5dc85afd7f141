// The tracker on synthetic listener events: clicks, drags, wheel runs, typing, hand-over routing.
// Events go through the listener's hand-over onto a real loop with real timers.

#include <gtest/gtest.h>

#include <thread>

#include "input_tracking/service.hpp"
#include "support/async_run.hpp"

namespace pellkin::input_tracking {
namespace {

using namespace models;
using boost::asio::awaitable;

// Hands the tracker's handlers out to the test instead of watching a display, so the test can fire
// events itself.
class FakeListener final : public InputListener {
  public:
    explicit FakeListener(ListenerHandlers* out, std::string failure)
        : m_out(out), m_failure(std::move(failure)) {}
    // A non-empty failure text makes the start fail with that text and leaves the target handlers
    // untouched.
    common::status start(ListenerHandlers handlers) override {
        if (!m_failure.empty()) return common::fail(m_failure);
        *m_out = std::move(handlers);
        return {};
    }
    // Clears the test's copy too, so events can be fired again only after another successful
    // start.
    void stop() override { *m_out = {}; }

  private:
    ListenerHandlers* m_out;
    std::string m_failure;
};

class FakeExecutor final : public computer_use::ExecutorOperations {
  public:
    // Counts captures and numbers the images: the first is "SHOT1", which lets a test tell which
    // capture a record carries.
    int shots = 0;
    awaitable<common::result<nlohmann::ordered_json>> action(const ComputerAction&) override {
        co_return nlohmann::ordered_json{};
    }
    awaitable<common::result<ScreenshotResult>> screenshot() override {
        ++shots;
        co_return ScreenshotResult{"SHOT" + std::to_string(shots), std::nullopt};
    }
    awaitable<common::result<CursorPositionResult>> cursor_position() override {
        co_return CursorPositionResult{};
    }
};

// A running loop on its own thread; the test thread plays the listener's thread.
class Rig {
  public:
    // Without an executor the tracker gets a null pointer and has nothing to take screenshots
    // with. `listener_failure` is passed on to the listener that the factory creates.
    explicit Rig(bool with_executor = false, std::string listener_failure = {})
        : m_work(boost::asio::make_work_guard(io)),
          tracker(with_executor ? &executor : nullptr, [this, listener_failure] {
              return std::make_unique<FakeListener>(&handlers, listener_failure);
          }) {
        // Started in the body, when the members are all constructed, since the loop may touch them
        // from here on.
        m_thread = std::thread([this] { io.run(); });
        // Both callbacks run on the loop while the test thread reads m_seen, hence the mutex. The
        // "type" field notes which of the two callbacks delivered the record.
        tracker.add_action_callback([this](const ComputerAction& record) -> awaitable<common::status> {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(nlohmann::ordered_json{{"type", "action"}, {"data", write_action(record)}});
            co_return common::status{};
        });
        tracker.add_screenshot_callback([this](const nlohmann::ordered_json& shot,
                                               const ComputerAction& record) -> awaitable<common::status> {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(nlohmann::ordered_json{
                {"type", "screenshot_action"}, {"image", shot["image"]}, {"data", write_action(record)}});
            co_return common::status{};
        });
    }
    ~Rig() {
        // Tracking stops while the loop still runs, because call() needs it to complete the work.
        // Only then is the loop stopped and joined, so no callback can reach members being
        // destroyed.
        call(tracker.stop_tracking());
        m_work.reset();
        io.stop();
        m_thread.join();
    }

    // Runs the work on the loop and blocks the test thread until it is done. Calling it from the
    // loop's own thread would wait forever.
    common::status call(awaitable<common::status> work) {
        return boost::asio::co_spawn(io, std::move(work), boost::asio::use_future).get();
    }
    common::status start() { return call(tracker.start_tracking()); }

    std::vector<nlohmann::ordered_json> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    /// Waits (bounded) for `count` records.
    std::vector<nlohmann::ordered_json> wait_for(std::size_t count,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // Reaching the limit is not an error here: the answer is then shorter than `count`, so
        // callers check the size before they index. It may also be longer.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return seen();
    }
    /// Lets every timer that could still fire run out, then answers what came.
    std::vector<nlohmann::ordered_json> settle() {
        // This must outlast the tracker's own delays. Tests that expect no further record rely on
        // it, and a timer longer than 700 ms would slip past them.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return seen();
    }

    void press(int button, int x = 10, int y = 20) { handlers.click(x, y, button, true); }
    void release(int button, int x = 10, int y = 20) { handlers.click(x, y, button, false); }
    void click(int button, int x = 10, int y = 20) {
        press(button, x, y);
        release(button, x, y);
    }
    // Press and release carry the same code and text. Cases where the two differ, such as a letter
    // under shift, call the handlers directly.
    void key(std::uint32_t code, std::string text, bool special = false) {
        handlers.key_press(KeyEvent{code, special, text});
        handlers.key_release(KeyEvent{code, special, text});
    }

    boost::asio::io_context io;
    // Filled by FakeListener::start(), so a test must call start() before it fires events.
    ListenerHandlers handlers;
    FakeExecutor executor;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;

  public:
    // Declared after the loop, the handlers and the executor it uses, so it is constructed after
    // them and destroyed before them.
    InputTrackingService tracker;

  private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<nlohmann::ordered_json> m_seen;
};

[[maybe_unused]] std::string kinds(const std::vector<nlohmann::ordered_json>& records) {
    std::string out;
    for (const auto& r : records) out += (out.empty() ? "" : ",") + r["data"]["action"].get<std::string>();
    return out;
}

constexpr int shift_code = 50;

TEST(Tracker, ClicksWithinABurstYieldOneRecord) {
    {
        Rig rig;
        ASSERT_TRUE(rig.start());
        // The exact text also pins the field order, and the later settle() shows that no second
        // record trails behind.
        rig.click(1, 30, 40);
        const auto records = rig.wait_for(1);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(
            records[0]["data"].dump(),
            R"({"action":"click_mouse","coordinates":{"x":30,"y":40},"button":"left","hold_keys":[],"click_count":1})");
        EXPECT_EQ(rig.settle().size(), 1u);
    }
    {
        Rig rig;
        ASSERT_TRUE(rig.start());
        // Two clicks in quick succession merge, and the record keeps the first position: x is 1,
        // not 2.
        rig.click(1, 1, 1);
        rig.click(1, 2, 2);
        const auto records = rig.settle();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["data"]["coordinates"]["x"], 1);
    }
    {
        Rig rig;
        ASSERT_TRUE(rig.start());
        rig.click(1, 1, 1);
        ASSERT_EQ(rig.wait_for(1).size(), 1u);
        // After the first record and a further 50 ms the burst is over, so the next click makes a
        // record of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rig.click(1, 2, 2);
        EXPECT_EQ(rig.wait_for(2).size(), 2u);
    }
}

TEST(Tracker, ButtonsDragsAndTheirRecords) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> input;
        // Fragments that must each occur in the single record. Those that span several fields
        // depend on the order in which the record is written.
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"middle_click", [](Rig& r) { r.click(2); }, {R"("button":"middle")"}},
        {"button_8", [](Rig& r) { r.click(8); }, {R"("button":"left")"}},
        {"drag_4_points",
         [](Rig& r) {
             // Press, two moves and release make four points, enough for a drag. The path includes
             // both the press and the release position.
             r.press(1, 0, 0);
             r.handlers.move(1, 1);
             r.handlers.move(2, 2);
             r.release(1, 3, 3);
         },
         {R"({"action":"drag_mouse","path":[{"x":0,"y":0},{"x":1,"y":1},{"x":2,"y":2},{"x":3,"y":3}],"button":"left","hold_keys":[]})"}},
        {"drag_3_points_is_a_click",
         [](Rig& r) {
             // One move fewer gives three points, which is still a click. It is placed at the
             // release, (3,3), not at the press, (0,0).
             r.press(1, 0, 0);
             r.handlers.move(1, 1);
             r.release(1, 3, 3);
         },
         {R"("action":"click_mouse","coordinates":{"x":3,"y":3})"}},
        {"right_drag",
         [](Rig& r) {
             r.press(3, 0, 0);
             r.handlers.move(1, 1);
             r.handlers.move(2, 2);
             r.release(3, 3, 3);
         },
         {R"("action":"drag_mouse")", R"("button":"right")"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.start());
        c.input(rig);
        const auto records = rig.settle();
        // Exactly one record: a drag must not bring a click along with it.
        ASSERT_EQ(records.size(), 1u) << c.name;
        for (const auto& part : c.records)
            EXPECT_NE(records[0]["data"].dump().find(part), std::string::npos) << c.name;
    }
}

TEST(Tracker, WheelRunsYieldARecordEveryFourthNotch) {
    struct Case {
        const char* name;
        std::vector<int> dys;  ///< +1 down, -1 up, 0 horizontal
        // One entry for each expected record. Seven notches give one, as the last three do not
        // fill a second group of four; three down and two up give none although they are five.
        std::vector<std::string> directions;
    };
    const std::vector<Case> cases = {
        {"four_down", {1, 1, 1, 1}, {"down"}},
        {"seven_down", {1, 1, 1, 1, 1, 1, 1}, {"down"}},
        {"eight_down", {1, 1, 1, 1, 1, 1, 1, 1}, {"down", "down"}},
        {"three_down_two_up", {1, 1, 1, -1, -1}, {}},
        {"horizontal_counts_as_up", {0, 0, -1, 0}, {"up"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.start());
        int x = 100;
        // x grows by one with each notch, so a record's position tells which notch it came from. A
        // dy of 0 is sent as a horizontal step with dx 1.
        for (int dy : c.dys) rig.handlers.scroll(x++, 5, dy == 0 ? 1 : 0, dy);
        const auto records = rig.settle();
        ASSERT_EQ(records.size(), c.directions.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]["type"], "action");
            EXPECT_EQ(records[i]["data"]["direction"], c.directions[i]) << c.name;
            EXPECT_EQ(records[i]["data"]["scroll_count"], 1);
            // Wheel records carry null here, where click records carry an empty list.
            EXPECT_TRUE(records[i]["data"]["hold_keys"].is_null());
        }
        if (!records.empty()) {
            // The position is that of the first notch in the group, 100, and not that of the
            // fourth, 103.
            EXPECT_EQ(records[0]["data"]["coordinates"]["x"], 100) << c.name;
        }
    }
}

TEST(Tracker, TypingYieldsTextRecords) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> input;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"abc_then_pause",
         [](Rig& r) {
             // Nothing follows the last key, so it is the pause that ends the text.
             r.key(38, "a");
             r.key(56, "b");
             r.key(54, "c");
         },
         {"abc"}},
        {"enter_splits",
         [](Rig& r) {
             r.key(38, "a");
             r.key(56, "b");
             // Enter closes "ab" and leaves no trace of its own in either text.
             r.key(36, "", true);
             r.key(54, "c");
             r.key(40, "d");
         },
         {"ab", "cd"}},
        {"two_words",
         [](Rig& r) {
             r.key(38, "a");
             // The space arrives as a special key with text. It ends the word and is not part of a
             // record.
             r.key(65, " ", true);
             r.key(56, "b");
         },
         {"a", "b"}},
        {"shift_with_letter",
         [](Rig& r) {
             r.handlers.key_press({shift_code, true, ""});
             r.handlers.key_press({38, false, "A"});
             // Shift comes up before the letter: the letter's code still leaves the held set.
             r.handlers.key_release({shift_code, true, ""});
             r.handlers.key_release({38, false, "a"});
             // Reuses code 38 with another text. Were the code still counted as held, this press
             // would be taken for a repeat and "b" would be missing.
             r.key(38, "b");
         },
         {"A", "b"}},
        {"held_key_counts_once",
         [](Rig& r) {
             // Three presses without a release between them stand for auto-repeat and give a
             // single "a".
             r.handlers.key_press({38, false, "a"});
             r.handlers.key_press({38, false, "a"});
             r.handlers.key_press({38, false, "a"});
             r.handlers.key_release({38, false, "a"});
         },
         {"a"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.start());
        c.input(rig);
        const auto records = rig.settle();
        ASSERT_EQ(records.size(), c.texts.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Comparing the whole text also proves that typing records have no further fields,
            // such as hold_keys.
            EXPECT_EQ(
                records[i]["data"].dump(),
                nlohmann::ordered_json({{"action", "type_text"}, {"text", c.texts[i]}, {"delay", nullptr}})
                    .dump())
                << c.name;
        }
    }
}

TEST(Tracker, StopDiscardsPendingWorkAndKeepsSubscribers) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    // Leaves three kinds of unfinished work: text without a pause, a fresh click and one notch of
    // four.
    rig.key(38, "a");
    rig.click(1);
    rig.handlers.scroll(1, 1, 0, 1);
    ASSERT_TRUE(rig.call(rig.tracker.stop_tracking()));
    EXPECT_FALSE(rig.tracker.is_tracking());
    EXPECT_TRUE(rig.settle().empty());
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.tracker.is_tracking());
    // The callbacks were added once, in the Rig's constructor, so this record arrives only if they
    // survived the stop.
    rig.key(38, "z");
    EXPECT_EQ(rig.wait_for(1).size(), 1u);
}

TEST(Tracker, AListenerThatCannotStartLeavesTrackingOff) {
    // The listener's error text must come through start_tracking() unchanged.
    Rig rig(false, "the display has no RECORD extension");
    auto started = rig.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "the display has no RECORD extension");
    EXPECT_FALSE(rig.tracker.is_tracking());
}

TEST(Tracker, ClicksAndDragsCarryTheLatestScreenshotOnceOneExists) {
    Rig rig(true);
    ASSERT_TRUE(rig.start());
    // No capture exists yet, so even with an executor this click is reported as a plain action.
    rig.click(1);
    ASSERT_EQ(rig.wait_for(1)[0]["type"], "action");

    rig.handlers.move(50, 50);
    // The capture happens once the pointer has rested.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!rig.tracker.latest_screenshot() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The click must wait for the capture; sent earlier, it would come without an image.
    rig.click(3, 50, 50);
    auto records = rig.wait_for(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["type"], "screenshot_action");
    EXPECT_EQ(records[1]["image"], "SHOT1");

    // Four notches and one letter give two more records, both plain although a screenshot exists.
    for (int i = 0; i < 4; ++i) rig.handlers.scroll(1, 1, 0, 1);
    rig.key(38, "a");
    records = rig.settle();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2]["type"], "action");
    EXPECT_EQ(records[3]["type"], "action");
    // One rest of the pointer means one capture: the later click, wheel and typing took no new
    // one.
    EXPECT_EQ(rig.executor.shots, 1);
}

}  // namespace
}  // namespace pellkin::input_tracking
