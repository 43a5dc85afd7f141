// The desktop driver's own decisions over a recording facility: key names, wheel units, key
// order, waits, the capture cache, the screen size, the permission probe and the WSL route.

#include <sys/stat.h>

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "services/nut_service.hpp"
#include "support/async_run.hpp"
#include "support/fake_facility.hpp"
#include "support/program.hpp"

namespace pellkin::services {
namespace {

using test_support::FakeFacility;
using test_support::run_on;

// The fake facility and the pause and give-way seams write to one list, so `calls` shows the order
// of what the driver did, waits included. The lambdas hold `this` and the fake records into
// `calls`, so a Rig has to stay where it was built.
struct Rig {
    std::vector<std::string> calls;
    // Not owned: it points at the fake that has moved into the driver, so it can be tuned after
    // construction and is good only while `driver` lives.
    FakeFacility* facility = nullptr;
    // Seconds on the driver's clock. It stands still unless a test or an awaited pause moves it,
    // so the cache and the time limits are tested without waiting.
    double now = 100.0;
    std::unique_ptr<NutService> driver;
    boost::asio::io_context io;
    // Above the 100 bytes up to which the driver turns an encoding down, so captures succeed by
    // default.
    std::size_t encoded_size = 500;
    double seconds_per_pause = 0;  ///< how far the clock moves during each awaited pause

    explicit Rig(std::string platform = "linux", std::string version_file = "/nonexistent/version",
                 std::string powershell = "powershell.exe", std::function<void(FakeFacility&)> tune = {}) {
        auto fake = std::make_unique<FakeFacility>(calls);
        facility = fake.get();
        if (tune) tune(*fake);
        DriverSeams seams;
        seams.facility = std::move(fake);
        seams.platform = std::move(platform);
        seams.version_file = std::move(version_file);
        seams.powershell = std::move(powershell);
        seams.monotonic_seconds = [this] { return now; };
        // Each capture encodes to fresh bytes, so that a cached answer can be told apart.
        seams.encoder = [this](const Image&) -> common::result<Bytes> {
            // Shared by all rigs and raised before use, so neighbouring captures differ in every
            // byte; a value comes back only after 256 of them.
            static std::uint8_t counter = 0;
            return Bytes(encoded_size, ++counter);
        };
        seams.pause = [this](std::chrono::milliseconds ms) -> boost::asio::awaitable<void> {
            calls.push_back(fmt::format("pause {}", ms.count()));
            now += seconds_per_pause;
            co_return;
        };
        seams.give_way = [this]() -> boost::asio::awaitable<void> {
            calls.push_back("give way");
            co_return;
        };
        driver = std::make_unique<NutService>(ScreenSize{1280, 720}, std::move(seams));
        // Whatever the constructor asked the facility is dropped, so that tests see only the calls
        // they cause.
        calls.clear();
    }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return run_on(io, std::move(work));
    }
};

// Known names are found whatever their letter case, while a name not in the table comes back
// unchanged, case included, as `F5` and `A` do. The double space in `page  down` is not folded, so
// that name passes through too.
TEST(Driver, NormalisesKeyNamesByTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Control", "ctrl"},
        {"CONTROL", "ctrl"},
        {"Escape", "esc"},
        {"PAGE DOWN", "pagedown"},
        {"page  down", "page  down"},
        {"pagedown", "pagedown"},
        {"F5", "F5"},
        {"meta", "win"},
        {"super", "win"},
        {"cmd", "command"},
        {"Command", "command"},
        {"return", "enter"},
        {"ArrowLeft", "left"},
        {"A", "A"},
        {"é", "é"},
        {"BackSpace", "backspace"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_key_name(given), expected) << given;
}

TEST(Driver, WheelAsksForHundredUnitsPerStep) {
    Rig rig;
    EXPECT_TRUE(rig.run(rig.driver->mouse_wheel_event("down", 3)));
    EXPECT_TRUE(rig.run(rig.driver->mouse_wheel_event("up", 1)));
    EXPECT_TRUE(rig.run(rig.driver->mouse_wheel_event("left", 2)));
    // Down is negative: 3 steps give -300 and 1 up gives 100. Sideways is accepted but moves
    // nothing: the call succeeds and leaves no record.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"scroll -300", "scroll 100"}));
}

TEST(Driver, HoldsAndReleasesKeysInListOrder) {
    Rig rig;
    EXPECT_TRUE(rig.run(rig.driver->hold_keys({"Control", "shift", "a"}, true)));
    EXPECT_TRUE(rig.run(rig.driver->hold_keys({"Control", "shift", "a"}, false)));
    EXPECT_TRUE(rig.run(rig.driver->hold_keys({}, true)));
    // Releasing follows the list as well, not the reverse, and an empty list succeeds without a
    // call.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"key ctrl down", "key shift down", "key a down",
                                                   "key ctrl up", "key shift up", "key a up"}));
}

TEST(Driver, AFailingHoldReleasesWhatItPressed) {
    Rig rig;
    // The entry is matched against the text of a call, which is still recorded though it fails.
    // `bogus` never went down and `a` was not tried, so only ctrl and shift are released.
    rig.facility->fail["key bogus down"] = "unknown key name: bogus";
    auto done = rig.run(rig.driver->hold_keys({"ctrl", "shift", "bogus", "a"}, true));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "unknown key name: bogus");
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"key ctrl down", "key shift down", "key bogus down",
                                                   "release [ctrl,shift] []"}));
}

TEST(Driver, SendsKeysWithAwaitedWaitsBetweenThem) {
    Rig rig;
    EXPECT_TRUE(rig.run(rig.driver->send_keys({"a", "Return", "b"}, 100.0)));
    EXPECT_TRUE(rig.run(rig.driver->send_keys({"a", "b"}, 0.0)));
    EXPECT_TRUE(rig.run(rig.driver->send_keys({"a", "b"}, std::nullopt)));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"tap a", "pause 100", "tap enter", "pause 100", "tap b",
                                                   "tap a", "tap b", "tap a", "tap b"}));
}

TEST(Driver, TypesCharactersApartWithAwaitedPausesAndPastesWithTheChord) {
    Rig rig;
    EXPECT_TRUE(rig.run(rig.driver->type_text("abc", 0.0)));
    EXPECT_TRUE(rig.run(rig.driver->type_text("aé中", 50.0)));
    EXPECT_TRUE(rig.run(rig.driver->type_text("xy", -5.0)));
    EXPECT_TRUE(rig.run(rig.driver->paste_text("xyz")));
    // With a delay the text is split by character, not by byte: `aé中` is 6 bytes but 3 calls.
    // Every call but the last tells the facility to skip its own pause. A negative delay counts as
    // none, so `xy` goes in one piece.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"type abc", "type a (no pause)", "pause 50",
                                                   "type é (no pause)", "pause 50", "type 中", "type xy",
                                                   "clipboard xyz", "pause 100", "chord ctrl+v"}));

    // Without a delay a long text goes in stretches, the facility's pause after the last; between
    // two, looks at the desktop asked for meanwhile go first: they wait one stretch, not the text.
    rig.calls.clear();
    // 70 characters make stretches of 32, 32 and 6, with one turn given away after each but the
    // last.
    const std::string long_text(70, 'k');
    EXPECT_TRUE(rig.run(rig.driver->type_text(long_text, std::nullopt)));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"type " + std::string(32, 'k') + " (no pause)", "give way",
                                                   "type " + std::string(32, 'k') + " (no pause)", "give way",
                                                   "type " + std::string(6, 'k')}));

    Rig mac("darwin");
    mac.calls.clear();
    EXPECT_TRUE(mac.run(mac.driver->paste_text("xyz")));
    EXPECT_EQ(mac.calls.back(), "chord command+v");
}

// Typing is bounded, of text and of keys alike: a pause between characters or keys (any number
// that is not a finite one within the bound included), the planned time of the whole (refused
// before any key) and the time it really takes (others' turns in its pauses count too).
TEST(Driver, TypingLongerThanAnActionMayIsAnError) {
    // NaN compares false with everything, so a plain test for more than 1000 would let it through;
    // the expected errors hold the driver to refusing it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool keys;  // `send_keys`, one key per character of `text`, else `type_text`
        std::string text;
        double delay;
        double seconds_per_pause;
        std::string error;  // empty: typed whole
        std::size_t typed;
    };
    // Pauses count, not characters: 200 make 199 s and are refused, 121 make exactly 120 s and
    // pass. With 30 s lost in each pause, the clock has run 120 s after the fourth, which still
    // allows the fifth character, and 150 s after the fifth, which stops before the sixth.
    const std::vector<Case> cases{
        {"a pause past the bound", false, "ab", 1000.5, 0,
         "a delay of 1000.5 ms between characters is more than 1000 ms", 0},
        {"planned past the bound", false, std::string(200, 'x'), 1000, 0,
         "typing 200 characters 1000 ms apart would take 199 s, more than the 120 s an action may type", 0},
        {"planned at the bound", false, std::string(121, 'x'), 1000, 0, "", 121},
        {"others' turns in its pauses", false, "abcdef", 10, 30,
         "typing stopped after 5 of 6 characters: an action may type for at most 120 s", 5},
        {"not a number between characters", false, "ab", nan, 0,
         "a delay of nan ms between characters is more than 1000 ms", 0},
        {"an infinite pause between characters", false, "ab", inf, 0,
         "a delay of inf ms between characters is more than 1000 ms", 0},
        {"a key pause of years", true, "ab", 1e12, 0,
         "a delay of 1000000000000 ms between keys is more than 1000 ms", 0},
        {"a key pause past llround", true, "ab", 1e300, 0,
         "a delay of 1e+300 ms between keys is more than 1000 ms", 0},
        {"not a number between keys", true, "ab", nan, 0,
         "a delay of nan ms between keys is more than 1000 ms", 0},
        {"keys planned past the bound", true, std::string(200, 'x'), 1000, 0,
         "typing 200 keys 1000 ms apart would take 199 s, more than the 120 s an action may type", 0},
        {"keys planned at the bound", true, std::string(121, 'x'), 1000, 0, "", 121},
        {"others' turns in the key pauses", true, "abcdef", 10, 30,
         "typing stopped after 5 of 6 keys: an action may type for at most 120 s", 5},
        {"a negative key pause is none", true, "ab", -1e300, 0, "", 2},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.seconds_per_pause = c.seconds_per_pause;
        models::KeyList keys;
        for (char k : c.text) keys.emplace_back(1, k);
        const auto done = c.keys ? rig.run(rig.driver->send_keys(keys, c.delay))
                                 : rig.run(rig.driver->type_text(c.text, c.delay));
        EXPECT_EQ(done ? std::string() : done.error(), c.error) << c.name;
        const auto typed = std::count_if(rig.calls.begin(), rig.calls.end(), [](const std::string& call) {
            // rfind with position 0 is a starts-with test; pauses are left out. One call is one
            // character here, because each text case that types at all has a delay above zero.
            return call.rfind("type ", 0) == 0 || call.rfind("tap ", 0) == 0;
        });
        EXPECT_EQ(static_cast<std::size_t>(typed), c.typed) << c.name;
    }
}

TEST(Driver, CaptureCacheLastsTwoSecondsOnTheMonotonicClock) {
    Rig rig;
    auto first = rig.run(rig.driver->screendump());
    ASSERT_TRUE(first);
    // 1.9 s is still inside the two seconds, so the first picture is returned and no second
    // capture is made; at exactly 2.0 s, further down, it has expired.
    rig.now += 1.9;
    auto cached = rig.run(rig.driver->screendump());
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *first);
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "capture"), 1);

    rig.now += 0.1;  // 2.0 s after the cached capture's call began
    auto fresh = rig.run(rig.driver->screendump());
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *first);

    // Expired, then the capture fails: an error, not the older picture.
    rig.now += 2.5;
    rig.facility->capture_failure = "screen gone";
    auto failed = rig.run(rig.driver->screendump());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "screen gone");
    // The failure left the cache as it was: still expired, so the next call captures again.
    rig.facility->capture_failure.clear();
    // The clock has not moved since the failure, so a picture or time stored by the failed call
    // would show up here as a cached answer.
    auto again = rig.run(rig.driver->screendump());
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *fresh);
}

TEST(Driver, TinyEncodingsAreNeitherCachedNorReturned) {
    Rig rig;
    // 100 bytes is refused and 101 accepted. The clock stands still between the two calls, so the
    // second capture shows that the refused picture did not enter the cache.
    rig.encoded_size = 100;
    EXPECT_FALSE(rig.run(rig.driver->screendump()));
    rig.encoded_size = 101;
    EXPECT_TRUE(rig.run(rig.driver->screendump()));
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "capture"), 2);
}

TEST(Driver, ScreenSizeFallsBackToTheSettingsOnce) {
    Rig rig("linux", "/nonexistent", "powershell.exe", [](FakeFacility& f) { f.size_fails = true; });
    for (int i = 0; i < 2; ++i) {
        auto size = rig.run(rig.driver->get_screen_dimensions());
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 1280);
        EXPECT_EQ(size->height, 720);
    }
    // The size query fails once and the fallback is kept: the second answer comes without asking
    // again.
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "size"), 1);
}

// ---- permission probe -----------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    std::string platform;
    std::function<void(FakeFacility&)> tune;
    bool accessibility;
    bool screen_recording;
    // Whole messages, despite the name: they are compared in full and in order, and an empty list
    // means no message.
    std::vector<std::string> message_starts;
};

TEST(PermissionProbe, ReportsThroughThePlatformSeam) {
    const std::string not_granted_a =
        "⚠ 辅助功能权限未授予 - 鼠标/键盘控制将无法工作\n  请前往: 系统设置 → 隐私与安全性 → 辅助功能\n  "
        "添加并启用当前终端应用或 pellkin";
    const std::string not_granted_s =
        "⚠ 屏幕录制权限未授予 - 截图功能将无法工作\n  请前往: 系统设置 → 隐私与安全性 → 屏幕录制\n  "
        "添加并启用当前终端应用或 pellkin";
    // Only darwin is probed. On linux and win32 the fake is set to fail and both permissions are
    // still reported as granted, with no call made.
    const std::vector<ProbeCase> cases = {
        {"granted", "darwin", {}, true, true, {}},
        {"move_does_not_stick",
         "darwin",
         [](FakeFacility& f) { f.moves_stick = false; },
         false,
         true,
         {not_granted_a}},
        {"capture_width_0",
         "darwin",
         [](FakeFacility& f) { f.capture_width = 0; },
         true,
         false,
         {not_granted_s}},
        {"pointer_fails",
         "darwin",
         [](FakeFacility& f) { f.pointer_failure = "no pointer"; },
         false,
         true,
         {"⚠ 辅助功能权限检查失败: no pointer"}},
        {"capture_fails",
         "darwin",
         [](FakeFacility& f) { f.capture_failure = "denied"; },
         true,
         false,
         {"⚠ 屏幕录制权限检查失败: denied"}},
        {"rightmost_column",
         "darwin",
         [](FakeFacility& f) {
             // A move that does not stick is no sign of a missing permission when the pointer
             // starts at x = 1919; from the fake's usual place the same setting reports one.
             f.pointer = {1919, 10};
             f.moves_stick = false;
         },
         true,
         true,
         {}},
        {"linux", "linux", [](FakeFacility& f) { f.moves_stick = false; }, true, true, {}},
        {"win32", "win32", [](FakeFacility& f) { f.capture_failure = "x"; }, true, true, {}},
    };
    for (const auto& c : cases) {
        Rig rig(c.platform, "/nonexistent", "powershell.exe", c.tune);
        const auto report = rig.driver->check_permissions();
        EXPECT_EQ(report.platform, c.platform) << c.name;
        EXPECT_EQ(report.accessibility, c.accessibility) << c.name;
        EXPECT_EQ(report.screen_recording, c.screen_recording) << c.name;
        EXPECT_EQ(report.messages, c.message_starts) << c.name;
        if (c.platform != "darwin") {
            EXPECT_TRUE(rig.calls.empty()) << c.name;
        }
        if (c.platform == "darwin" && c.accessibility && std::string(c.name) == "granted") {
            // The pointer ends where it started.
            EXPECT_EQ(rig.facility->pointer, (models::Coordinates{500, 400}));
        }
    }
}

// ---- WSL route ------------------------------------------------------------------------------

class WslRoute : public testing::Test {
  protected:
    void SetUp() override {
        // The kernel text names WSL, which is what sends a driver on linux through PowerShell;
        // rigs elsewhere point at a file that does not exist and go straight to the facility.
        m_folder.write("version", "Linux version 5.15.90.1-Microsoft-standard-WSL2\n");
        m_args = m_folder.path() / "args";
    }
    // A stand-in for the Windows program: records its arguments, then does what `body` says.
    std::string powershell(const std::string& body) {
        const auto path = m_folder.path() / "powershell.exe";
        // One argument per line, and the file is written anew by each run, so `args` shows the
        // last run only. The record is written before `body`, so it is there even when the program
        // fails.
        m_folder.write("powershell.exe",
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_args.string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string args() const {
        std::ifstream file(m_args);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::string version() const { return (m_folder.path() / "version").string(); }

    test_support::TempFolder m_folder;
    std::filesystem::path m_args;
};

TEST_F(WslRoute, MovesAndClicksThroughPowerShellWithFallBacks) {
    struct Case {
        const char* name;
        std::string body;
        bool facility_used;
    };
    const std::vector<Case> cases = {
        {"exit_0", "exit 0", false},
        {"exit_1", "echo 'denied' >&2; exit 1", true},
        {"missing", "", true},
    };
    for (const auto& c : cases) {
        // The absent program covers a start that fails, apart from one that starts and returns an
        // error; both end in the facility.
        const std::string program =
            std::string(c.name) == "missing" ? (m_folder.path() / "absent.exe").string() : powershell(c.body);
        Rig rig("linux", version(), program);
        EXPECT_TRUE(rig.run(rig.driver->mouse_move_event({12, 34}))) << c.name;
        EXPECT_TRUE(rig.run(rig.driver->mouse_click_event(models::MouseButton::right))) << c.name;
        const std::vector<std::string> through_facility = {"move 12,34", "click right"};
        EXPECT_EQ(rig.calls, c.facility_used ? through_facility : std::vector<std::string>{}) << c.name;
        if (std::string(c.name) == "exit_0") {
            EXPECT_NE(args().find("-Command"), std::string::npos);
            // The click ran last, so its script is what `args` holds. In the mouse_event flags 8
            // is right button down and 16 is right button up.
            EXPECT_NE(args().find("mouse_event(8, 0, 0, 0, 0)"), std::string::npos) << args();
            EXPECT_NE(args().find("mouse_event(16, 0, 0, 0, 0)"), std::string::npos);
        }
    }
    // A move's script sets the Windows cursor position.
    Rig rig("linux", version(), powershell("exit 0"));
    EXPECT_TRUE(rig.run(rig.driver->mouse_move_event({12, 34})));
    EXPECT_NE(args().find("System.Drawing.Point(12, 34)"), std::string::npos) << args();
}

TEST_F(WslRoute, ARunOverTheLimitIsEndedAndTheFacilityMoves) {
    // `exec` puts sleep in the shell's place, so ending the program ends the sleep itself and
    // leaves no child behind.
    Rig rig("linux", version(), powershell("exec sleep 30"));
    EXPECT_TRUE(rig.run(rig.driver->mouse_move_event({5, 6})));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"move 5,6"}));
}

TEST_F(WslRoute, AFallBackFailureAfterAnExitCodeIsTriedOnceMore) {
    Rig rig("linux", version(), powershell("exit 3"));
    // The failure stays set, so the second attempt fails as well and the facility's error is what
    // the caller gets.
    rig.facility->fail["move 1,2"] = "fail-safe triggered: pointer at screen corner (0, 0)";
    auto done = rig.run(rig.driver->mouse_move_event({1, 2}));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "fail-safe triggered: pointer at screen corner (0, 0)");
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"move 1,2", "move 1,2"}));
}

}  // namespace
}  // namespace pellkin::services
