/*
 * Carries out mouse, keyboard, clipboard and screenshot operations on a `DesktopFacility`. The
 * awaitable operations hand their blocking desktop calls to a pool of one thread through
 * `off_loop`, so those calls run one at a time while the caller's executor stays free, and
 * failures pass through `logged` on the way out. Under WSL, moves and clicks try PowerShell first
 * and fall back to the facility. Typing is measured against a time limit twice: as a plan before
 * the first key, and against a deadline while it runs. Screenshots go from capture to encoder to a
 * short-lived cache.
 */
#include "services/nut_service.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/console.hpp"
#include "common/text.hpp"
#include "log_setup.hpp"
#include "services/jpeg_encoder.hpp"
#include "system/processes.hpp"

namespace pellkin::services {

namespace {

using models::Coordinates;
using models::MouseButton;

// The logger is fetched on the first call, not during static initialisation, and the same instance
// is shared afterwards.
std::shared_ptr<spdlog::logger> log() {
    static const auto instance = logger("services.nut_service");
    return instance;
}

// The text's characters, each as its UTF-8 bytes (a stray continuation byte stays with the
// character before it; the facility reads the bytes as it always has).
std::vector<std::string> split_characters(const std::string& text) {
    std::vector<std::string> out;
    for (unsigned char c : text) {
        // A byte whose top two bits are 10 continues a character; any other byte starts one. "aé"
        // is 61 c3 a9 and gives two entries of one and two bytes. The `empty` test keeps `back`
        // valid when the text begins with a continuation byte.
        if ((c & 0xc0) != 0x80 || out.empty()) out.emplace_back();
        out.back().push_back(static_cast<char>(c));
    }
    return out;
}

// Counts start bytes without building the pieces: the three bytes of "aé" count as 2. A text that
// begins with stray continuation bytes counts one less here than `split_characters` gives entries.
std::size_t character_count(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++count;
    return count;
}

// Runs one stretch of facility calls on the driver's thread; the caller's coroutine resumes on
// its own executor with the result.
template <class Step>
boost::asio::awaitable<std::invoke_result_t<Step&>> off_loop(boost::asio::thread_pool& worker, Step step) {
    using Result = std::invoke_result_t<Step&>;
    // The lambda holds `step` by reference, which works because `step` lives in this coroutine's
    // frame and the frame stays suspended until the worker is done. For the same reason callers
    // may capture their own locals by reference, as long as they await the result at once.
    co_return co_await boost::asio::co_spawn(
        worker, [&step]() -> boost::asio::awaitable<Result> { co_return step(); },
        boost::asio::use_awaitable);
}

// Logs the failure under its prefix and passes the same failure on.
template <class T>
T logged(T result, const char* prefix) {
    // Takes and returns the result by value so that it can wrap a `co_return` expression. The
    // success value passes through untouched and nothing is logged for it.
    if (!result) log()->error("{}{}", prefix, result.error());
    return result;
}

// Standard error as text: invalid UTF-8 sequences are dropped.
std::string utf8_lossy(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's top bits tell how long the sequence should be: e4 shifted right by 4 is
        // e, so three bytes are expected. A continuation byte in lead position, or ff, gives 0 and
        // is dropped.
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xe  ? 3
                                   : (c >> 3) == 0x1e ? 4
                                                      : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) valid = false;
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            // Skips one byte, not the expected length, so that a good character right after a
            // broken one survives: in e4 41 the e4 is dropped and the "A" kept.
            ++i;
        }
    }
    return out;
}

// Relies on `to_text` answering a view of null-terminated text, since `data` drops the length.
const char* button_name(MouseButton button) {
    return std::string_view(models::to_text(button)).data();
}

struct ButtonCodes {
    int down;
    int up;
};

// The pairs are the `dwFlags` values that `click_mouse_windows` passes to `mouse_event`, press
// first and release second. Left leaves the switch and takes the final return, so the function
// ends with a value on every path.
ButtonCodes windows_codes(MouseButton button) {
    switch (button) {
        case MouseButton::right:
            return {8, 16};
        case MouseButton::middle:
            return {32, 64};
        case MouseButton::left:
            break;
    }
    return {2, 4};
}

// These two texts are for probes that ran without an error but showed no effect. A probe that
// failed outright reports the error text instead.
constexpr const char* accessibility_missing =
    "⚠ 辅助功能权限未授予 - 鼠标/键盘控制将无法工作\n"
    "  请前往: 系统设置 → 隐私与安全性 → 辅助功能\n"
    "  添加并启用当前终端应用或 pellkin";
constexpr const char* recording_missing =
    "⚠ 屏幕录制权限未授予 - 截图功能将无法工作\n"
    "  请前往: 系统设置 → 隐私与安全性 → 屏幕录制\n"
    "  添加并启用当前终端应用或 pellkin";

// A move that reports success is not taken as proof: the probe shifts the pointer by one pixel and
// reads the position back. It first moves the pointer to where it already is, so a refused move
// shows up before anything is displaced.
void probe_accessibility(DesktopFacility& facility, PermissionReport& report) {
    auto step = [&]() -> common::result<bool> {
        auto start = facility.pointer_position();
        if (!start) return tl::unexpected(start.error());
        if (auto moved = facility.move_pointer(*start); !moved) return tl::unexpected(moved.error());
        auto size = facility.screen_size();
        if (!size) return tl::unexpected(size.error());
        // Clamped to the last column so that the target stays on the screen: x 500 aims at 501,
        // while x 1919 on a screen 1920 wide stays at 1919.
        const std::int64_t column = std::min(start->x + 1, size->width - 1);
        if (auto moved = facility.move_pointer({column, start->y}); !moved)
            return tl::unexpected(moved.error());
        auto seen = facility.pointer_position();
        if (!seen) return tl::unexpected(seen.error());
        // The pointer goes back to its starting point before the verdict is given, whether or not
        // the shift was seen.
        if (auto back = facility.move_pointer(*start); !back) return tl::unexpected(back.error());
        return seen->x == column;
    };
    auto granted = step();
    if (!granted) {
        report.accessibility = false;
        report.messages.push_back("⚠ 辅助功能权限检查失败: " + granted.error());
        log()->warn("✗ 辅助功能权限检查失败: {}", granted.error());
    } else if (*granted) {
        report.accessibility = true;
        log()->info("✓ 辅助功能权限已授予");
    } else {
        report.accessibility = false;
        report.messages.push_back(accessibility_missing);
        log()->warn("✗ 辅助功能权限未授予");
    }
}

// Three outcomes: a capture error is reported with its text, an image with a width counts as
// granted, and an image without one counts as permission missing, although the call itself
// succeeded.
void probe_screen_recording(DesktopFacility& facility, PermissionReport& report) {
    auto image = facility.capture();
    if (!image) {
        report.screen_recording = false;
        report.messages.push_back("⚠ 屏幕录制权限检查失败: " + image.error());
        log()->warn("✗ 屏幕录制权限检查失败: {}", image.error());
    } else if (image->width > 0) {
        report.screen_recording = true;
        log()->info("✓ 屏幕录制权限已授予");
    } else {
        report.screen_recording = false;
        report.messages.push_back(recording_missing);
        log()->warn("✗ 屏幕录制权限未授予");
    }
}

}  // namespace

PermissionReport check_macos_permissions() {
    return check_macos_permissions(platform_identifier, nullptr);
}

PermissionReport check_macos_permissions(std::string_view platform, DesktopFacility* facility) {
    PermissionReport report;
    report.platform = std::string(platform);
    // Only macOS gates pointer control and screen capture behind user permissions; elsewhere
    // the desktop is not touched and both are reported as granted.
    if (platform != "darwin" || !facility) {
        report.accessibility = true;
        report.screen_recording = true;
        return report;
    }
    // The probes are independent: each sets its own flag, and the second runs even when the first
    // found a problem. Both append to `messages`, so accessibility comes first there.
    probe_accessibility(*facility, report);
    probe_screen_recording(*facility, report);
    return report;
}

// `ordered_json` keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json write_report(const PermissionReport& report) {
    nlohmann::ordered_json out;
    out["platform"] = report.platform;
    out["accessibility"] = report.accessibility;
    out["screen_recording"] = report.screen_recording;
    out["messages"] = report.messages;
    return out;
}

// The lookup ignores ASCII case, but a name that is not in the table comes back exactly as given:
// "CONTROL" becomes "ctrl" and "Meta" becomes "win", while "A" and "F5" stay as they are. A new
// alias needs a lower-case key, or it will not be found.
std::string normalize_key_name(const std::string& name) {
    static const std::map<std::string, std::string> table = {
        {"ctrl", "ctrl"},      {"control", "ctrl"},     {"shift", "shift"},
        {"alt", "alt"},        {"meta", "win"},         {"super", "win"},
        {"win", "win"},        {"cmd", "command"},      {"command", "command"},
        {"return", "enter"},   {"enter", "enter"},      {"page down", "pagedown"},
        {"page up", "pageup"}, {"arrowup", "up"},       {"arrowdown", "down"},
        {"arrowleft", "left"}, {"arrowright", "right"}, {"tab", "tab"},
        {"space", "space"},    {"escape", "esc"},       {"backspace", "backspace"},
        {"delete", "delete"},  {"home", "home"},        {"end", "end"},
    };
    const auto found = table.find(common::ascii_lower(name));
    return found == table.end() ? name : found->second;
}

NutService::NutService(ScreenSize fallback, DriverSeams seams)
    : m_fallback(fallback),
      m_seams(std::move(seams)),
      m_worker(std::make_unique<boost::asio::thread_pool>(1)) {
    // Defaults go only into seams left empty, and must be in place before the permission check
    // below, which uses the facility. `give_way` gets no default: `type_characters` tests it
    // before each use.
    if (!m_seams.facility) m_seams.facility = make_x11_facility();
    if (!m_seams.monotonic_seconds)
        m_seams.monotonic_seconds = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!m_seams.encoder) m_seams.encoder = [](const Image& image) { return encode_jpeg(image, 80); };
    if (!m_seams.pause) m_seams.pause = pause_for;
    // This check runs on the constructing thread, not on the worker. Missing permissions are
    // logged and printed but do not stop construction.
    if (m_seams.platform == "darwin") {
        log()->info("检查 macOS 系统权限...");
        for (const auto& message : check_permissions().messages) {
            log()->warn("{}", message);
            common::print_out("\n" + message + "\n");
        }
    }
    log()->info("NutService initialized");
}

// Destroying the thread pool stops it and joins its thread, so destruction waits for a desktop
// call that is still running.
NutService::~NutService() = default;

PermissionReport NutService::check_permissions() {
    return check_macos_permissions(m_seams.platform, m_seams.facility.get());
}

boost::asio::awaitable<common::status> NutService::cleanup() {
    // Nothing is released: keys and buttons held on purpose stay as they are.
    log()->info("Cleaning up NutService");
    co_return common::status{};
}

// The first outcome is kept, be it the real size or the fallback, so a later call does not ask the
// facility again. On return `m_screen_context` is set on every path, which is what lets
// `get_screen_dimensions` dereference it without a test and answer without an error.
void NutService::initialize_screen_context() {
    if (m_screen_context) return;
    auto size = m_seams.facility->screen_size();
    if (size) {
        m_screen_context = *size;
        log()->info("Screen dimensions initialized: {}x{}", size->width, size->height);
        return;
    }
    log()->error("Failed to initialize screen context: {}", size.error());
    m_screen_context = m_fallback;
    log()->warn("Using default screen dimensions: {}x{}", m_fallback.width, m_fallback.height);
}

boost::asio::awaitable<common::result<ScreenSize>> NutService::get_screen_dimensions() {
    co_return co_await off_loop(*m_worker, [this]() -> common::result<ScreenSize> {
        initialize_screen_context();
        return *m_screen_context;
    });
}

// A missing version file means an ordinary system and answers false; a file that exists but cannot
// be opened is a failure, since the question stays undecided. The text is lowered before the
// search, so "Microsoft" and "microsoft" both match. The file is read anew on each call.
common::result<bool> NutService::in_wsl() const {
    std::ifstream file(m_seams.version_file, std::ios::binary);
    if (!file) {
        std::error_code error;
        if (!std::filesystem::exists(m_seams.version_file, error)) return false;
        return common::fail(fmt::format("cannot read {}", m_seams.version_file));
    }
    std::ostringstream text;
    text << file.rdbuf();
    return common::ascii_lower(text.str()).find("microsoft") != std::string::npos;
}

common::status NutService::move(Coordinates target) {
    auto wsl = in_wsl();
    if (!wsl) return tl::unexpected(wsl.error());
    if (*wsl) return move_mouse_windows(target);
    auto& facility = *m_seams.facility;
    // The two position reads only feed the log, yet a failure in either fails the operation:
    // success means that all three facility calls worked.
    auto before = facility.pointer_position();
    if (!before) return tl::unexpected(before.error());
    log()->info("移动前位置: {}, {}", before->x, before->y);
    if (auto moved = facility.move_pointer(target); !moved) return moved;
    auto after = facility.pointer_position();
    if (!after) return tl::unexpected(after.error());
    log()->info("移动后位置: {}, {}", after->x, after->y);
    log()->info("目标位置: {}, {}", target.x, target.y);
    return {};
}

// PowerShell is given ten seconds. Exit code 0 ends the move; a run without a result, or any other
// exit code, falls back to the facility. The target's numbers are integers, so they need no
// quoting inside the script.
common::status NutService::move_mouse_windows(Coordinates target) {
    log()->info("检测到WSL环境，使用Windows桌面鼠标控制");
    const std::string script = fmt::format(
        "Add-Type -AssemblyName System.Windows.Forms; "
        "[System.Windows.Forms.Cursor]::Position = New-Object System.Drawing.Point({}, {})",
        target.x, target.y);
    auto run = system::run_collected({m_seams.powershell, "-Command", script}, std::chrono::seconds(10));
    auto& facility = *m_seams.facility;
    if (!run) {
        log()->error("Windows鼠标控制失败: {}", run.error().text);
        return facility.move_pointer(target);
    }
    if (run->exit_code == 0) {
        log()->info("Windows桌面鼠标移动到: {}, {}", target.x, target.y);
        return {};
    }
    log()->error("Windows鼠标移动失败: {}", utf8_lossy(run->err));
    // After a non-zero exit the facility gets two tries, and the caller sees the outcome of the
    // second when the first fails.
    if (auto moved = facility.move_pointer(target); !moved) {
        log()->error("Windows鼠标控制失败: {}", moved.error());
        return facility.move_pointer(target);
    }
    log()->warn("回退到WSL X服务器鼠标控制");
    return {};
}

common::status NutService::click(MouseButton button) {
    auto wsl = in_wsl();
    if (!wsl) return tl::unexpected(wsl.error());
    if (*wsl) return click_mouse_windows(button);
    if (auto clicked = m_seams.facility->click(button); !clicked) return clicked;
    log()->debug("Mouse {} clicked", button_name(button));
    return {};
}

common::status NutService::click_mouse_windows(MouseButton button) {
    const auto codes = windows_codes(button);
    // Press and release travel in one script, so a click needs a single process: a right click
    // sends 8 and then 16. The text is an fmt format string, so a literal brace added to it would
    // have to be doubled.
    const std::string script = fmt::format(
        "Add-Type -AssemblyName System.Windows.Forms; "
        "Add-Type -MemberDefinition '[DllImport(\"user32.dll\")] public static extern void mouse_event(int "
        "dwFlags, "
        "int dx, int dy, int cButtons, int dwExtraInfo);' -Name Win32 -Namespace ''; "
        "[Win32]::mouse_event({}, 0, 0, 0, 0); [Win32]::mouse_event({}, 0, 0, 0, 0)",
        codes.down, codes.up);
    auto run = system::run_collected({m_seams.powershell, "-Command", script}, std::chrono::seconds(10));
    auto& facility = *m_seams.facility;
    // Falls back in the same pattern as `move_mouse_windows`: one facility click when there was no
    // result, up to two after a non-zero exit.
    if (!run) {
        log()->error("Windows鼠标点击失败: {}", run.error().text);
        return facility.click(button);
    }
    if (run->exit_code == 0) {
        log()->info("Windows桌面鼠标{}点击成功", button_name(button));
        return {};
    }
    log()->error("Windows鼠标点击失败: {}", utf8_lossy(run->err));
    if (auto clicked = facility.click(button); !clicked) {
        log()->error("Windows鼠标点击失败: {}", clicked.error());
        return facility.click(button);
    }
    return {};
}

// `move` and its log lines run on the worker; `logged` runs after the coroutine has resumed on the
// caller's executor.
boost::asio::awaitable<common::status> NutService::mouse_move_event(Coordinates target) {
    co_return logged(co_await off_loop(*m_worker, [&] { return move(target); }), "Error moving mouse: ");
}

boost::asio::awaitable<common::status> NutService::mouse_click_event(MouseButton button) {
    co_return logged(co_await off_loop(*m_worker, [&] { return click(button); }), "Error clicking mouse: ");
}

boost::asio::awaitable<common::status> NutService::mouse_button_event(MouseButton button, bool pressed) {
    auto done = co_await off_loop(*m_worker, [&] { return m_seams.facility->button(button, pressed); });
    if (done) log()->debug("Mouse {} {}", button_name(button), pressed ? "pressed" : "released");
    co_return logged(done, "Error in mouse button event: ");
}

boost::asio::awaitable<common::status> NutService::mouse_wheel_event(std::string direction,
                                                                     std::int64_t amount) {
    // Starts out as success, so a direction other than "up" or "down" skips the facility and still
    // answers success.
    common::status done;
    if (direction == "up" || direction == "down") {
        // The facility takes signed units, positive for up: "down" with an amount of 3 becomes
        // -300.
        const std::int64_t units = amount * 100;
        done = co_await off_loop(
            *m_worker, [&] { return m_seams.facility->scroll(direction == "up" ? units : -units); });
    }
    if (done) log()->debug("Mouse wheel scrolled {}: {}", direction, amount);
    co_return logged(done, "Error scrolling mouse wheel: ");
}

boost::asio::awaitable<common::status> NutService::hold_keys(const models::KeyList& keys, bool hold) {
    // The whole list is one stretch on the worker, so no other work queued there comes between its
    // keys.
    auto done = co_await off_loop(*m_worker, [&]() -> common::status {
        auto& facility = *m_seams.facility;
        std::vector<std::string> pressed;
        common::status held;
        for (const auto& key : keys) {
            const auto name = normalize_key_name(key);
            held = facility.key(name, hold);
            if (!held) break;
            // Recorded only after the key went down: if "ctrl" succeeds and "shift" fails, just
            // "ctrl" is released. When the call is releasing keys, nothing is recorded and there
            // is nothing to undo.
            if (hold) pressed.push_back(name);
        }
        if (!held && hold) {
            // Keys this call put down must not stay down once it fails.
            facility.release(pressed, {});
        }
        return held;
    });
    // The log line carries the number of keys, not their names.
    if (done) log()->debug("Keys {}: <{} keys>", hold ? "pressed" : "released", keys.size());
    co_return logged(done, "Error in hold keys: ");
}

common::status NutService::check_typing_plan(std::size_t count, double delay_ms, std::string_view what) {
    // Checked before the number is converted: NaN and infinities fail the first test.
    if (!(delay_ms <= models::longest_type_text_delay_ms))
        return common::fail(fmt::format("a delay of {} ms between {} is more than {} ms", delay_ms, what,
                                        models::longest_type_text_delay_ms));
    // Only the gaps between items are planned, so 11 items 500 ms apart make 10 gaps, or 5
    // seconds. The test for more than one item also keeps `count - 1` from wrapping around when
    // the list is empty. Time spent in the facility is not part of the plan; the callers' deadline
    // covers it.
    const double planned_seconds = count > 1 ? delay_ms * static_cast<double>(count - 1) / 1000.0 : 0.0;
    if (planned_seconds > static_cast<double>(longest_typing.count()))
        return common::fail(
            fmt::format("typing {} {} {} ms apart would take {:.0f} s, more than the {} s an action may type",
                        count, what, delay_ms, planned_seconds, longest_typing.count()));
    return {};
}

boost::asio::awaitable<common::status> NutService::send_keys(const models::KeyList& keys,
                                                             std::optional<double> delay) {
    // A negative delay asks for no pause, as zero does; NaN is kept, for the plan to refuse.
    const double delay_ms = delay && !(*delay <= 0) ? *delay : 0.0;
    common::status done = check_typing_plan(keys.size(), delay_ms, "keys");
    const double deadline = m_seams.monotonic_seconds() + static_cast<double>(longest_typing.count());
    // A refused delay may be NaN or huge, so it is converted only when the plan was accepted.
    // Rounding is to the nearest millisecond, halves up: 12.5 becomes 13, and 0.4 becomes a pause
    // of 0.
    const auto pause = std::chrono::milliseconds(done && delay_ms > 0 ? std::llround(delay_ms) : 0);
    // With a refused plan the loop does not start, and the failure reaches the same logging line
    // at the end as a failed key.
    for (std::size_t i = 0; done && i < keys.size(); ++i) {
        done =
            co_await off_loop(*m_worker, [&] { return m_seams.facility->tap(normalize_key_name(keys[i])); });
        // Leaves before the pause and the deadline test once the last key is down, so there is no
        // trailing delay and a finished list is not failed for being late.
        if (!done || i + 1 == keys.size()) break;
        if (delay_ms > 0) co_await m_seams.pause(pause);
        if (m_seams.monotonic_seconds() > deadline)
            done = common::fail(
                fmt::format("typing stopped after {} of {} keys: an action may type for at most {} s", i + 1,
                            keys.size(), longest_typing.count()));
    }
    if (done) log()->debug("Keys sent: <{} keys>", keys.size());
    co_return logged(done, "Error sending keys: ");
}

boost::asio::awaitable<common::status> NutService::type_text(const std::string& text,
                                                             std::optional<double> delay) {
    // Wrapping the inner coroutine here logs each of its early failure returns in one place.
    co_return logged(co_await type_characters(text, delay), "Error typing text: ");
}

// With a delay, each character is one facility call and the delay an awaited pause between
// two, in which other actions take their turns (as between the keys of `send_keys`); without
// one, the text goes in stretches that no other action comes between. Either way the typing
// ends with an error once it has taken longer than an action may.
boost::asio::awaitable<common::status> NutService::type_characters(const std::string& text,
                                                                   std::optional<double> delay) {
    // Splitting first means that a multi-byte character is not cut in two between facility calls,
    // and that the limits count characters, not bytes.
    const std::vector<std::string> characters = split_characters(text);
    // A negative delay asks for no pause, as zero does; NaN is kept, for the plan to refuse.
    const double delay_ms = delay && !(*delay <= 0) ? *delay : 0.0;
    const std::size_t count = characters.size();
    if (auto plan = check_typing_plan(count, delay_ms, "characters"); !plan) co_return plan;

    const double deadline = m_seams.monotonic_seconds() + static_cast<double>(longest_typing.count());
    const std::size_t stretch = delay_ms > 0 ? 1 : characters_per_stretch;
    const auto pause = std::chrono::milliseconds(std::llround(delay_ms));
    // With a stretch of 4, ten characters go out as 4, 4 and 2, because `end` is capped at
    // `count`. An empty text skips the loop and succeeds without a facility call.
    for (std::size_t at = 0; at < count; at += stretch) {
        const std::size_t end = std::min(count, at + stretch);
        std::string part;
        for (std::size_t i = at; i < end; ++i) part += characters[i];
        // Passed on as `then_pause`, so the facility's own pause follows the last stretch only and
        // not each call.
        const bool last = end == count;
        auto typed = co_await off_loop(*m_worker, [&] { return m_seams.facility->type(part, last); });
        if (!typed) co_return typed;
        if (last) break;
        if (delay_ms > 0)
            co_await m_seams.pause(pause);
        else if (m_seams.give_way)
            // Without pauses, a look at the desktop asked for meanwhile waits for one stretch, not
            // the whole text; no other input comes between two stretches.
            co_await m_seams.give_way();
        // Tested after the pause or `give_way`, so time spent waiting there counts too. Characters
        // sent before the limit was hit stay typed, and the message says how many.
        if (m_seams.monotonic_seconds() > deadline)
            co_return common::status(common::fail(
                fmt::format("typing stopped after {} of {} characters: an action may type for at most {} s",
                            end, count, longest_typing.count())));
    }
    log()->debug("Text typed: <{} chars>", count);
    co_return common::status{};
}

boost::asio::awaitable<common::status> NutService::paste_text(const std::string& text) {
    auto& facility = *m_seams.facility;
    auto done = co_await off_loop(*m_worker, [&] { return facility.set_clipboard(text); });
    // The clipboard must hold the text before the chord makes the focused program read it. When
    // setting it fails, the chord is skipped, so older clipboard content is not pasted instead.
    if (done) {
        co_await m_seams.pause(std::chrono::milliseconds(100));
        const std::vector<std::string> chord = m_seams.platform == "darwin"
                                                   ? std::vector<std::string>{"command", "v"}
                                                   : std::vector<std::string>{"ctrl", "v"};
        done = co_await off_loop(*m_worker, [&] { return facility.chord(chord); });
    }
    if (done) log()->debug("Text pasted: <{} chars>", character_count(text));
    co_return logged(done, "Error pasting text: ");
}

boost::asio::awaitable<common::result<Bytes>> NutService::screendump() {
    // Taken before the capture and stored with the image, so the age includes the time that
    // capturing and encoding took: with a lifetime of 2 seconds, an image asked for at 10.0 and
    // ready at 10.3 is served until 12.0.
    const double now = m_seams.monotonic_seconds();
    // Age alone ends a cached image; the input operations do not reset it.
    if (m_screenshot_cache && now - m_cache_timestamp < cache_ttl) {
        log()->debug("Using cached screenshot");
        co_return *m_screenshot_cache;
    }
    // Encoding runs on the worker together with the capture, so neither holds up the caller's
    // executor.
    auto encoded = co_await off_loop(*m_worker, [&]() -> common::result<Bytes> {
        auto image = m_seams.facility->capture();
        if (!image) return tl::unexpected(image.error());
        return m_seams.encoder(*image);
    });
    if (!encoded) co_return logged(encoded, "Error taking screenshot: ");
    // An encoder result of 100 bytes or fewer is treated as a failed capture and is not cached;
    // 101 bytes pass.
    if (encoded->size() <= 100)
        co_return logged(common::result<Bytes>(common::fail("the capture yielded no image data")),
                         "Error taking screenshot: ");
    log()->info("Screenshot captured successfully as JPEG ({} bytes)", encoded->size());
    // The cache takes its copy before the bytes are moved out to the caller. The failure returns
    // above leave the cache as it was.
    m_screenshot_cache = *encoded;
    m_cache_timestamp = now;
    co_return std::move(*encoded);
}

boost::asio::awaitable<common::result<Coordinates>> NutService::get_cursor_position() {
    co_return logged(co_await off_loop(*m_worker, [&] { return m_seams.facility->pointer_position(); }),
                     "Error getting cursor position: ");
}

boost::asio::awaitable<void> NutService::release_input(const models::KeyList& keys,
                                                       const std::vector<MouseButton>& buttons) {
    std::vector<std::string> names;
    // Uses the same normalisation as `hold_keys`, so a key held as "Control" is released under the
    // name it was pressed with, "ctrl".
    for (const auto& key : keys) names.push_back(normalize_key_name(key));
    co_await off_loop(*m_worker, [&] {
        m_seams.facility->release(names, buttons);
        // `release` reports nothing, so the value is a placeholder that is dropped; there is no
        // failure to pass to `logged`.
        return true;
    });
}

}  // namespace pellkin::services
