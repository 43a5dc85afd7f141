/*
 * Turns one action record into driver calls, timed pauses, file operations or log entries, and
 * answers JSON. The public operations first take a turn on the desktop lane, then run private
 * coroutines that rely on that turn. The dispatch picks a branch by the record's type; steps pass
 * failures up as values, and the first failure ends the action. Keys and buttons pressed on the
 * way are noted in a Held record, from which action releases what is left after a failure. Actions
 * that give a box share a cached screen size to turn fractions into pixels.
 */
#include "computer_use/service.hpp"

// GCC 12 pairs the operator delete of Asio's coroutine frames with the global operator new and
// warns on the coroutines below; the pairing is right (a compiler fault, mended in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base64.hpp"
#include "common/text.hpp"
#include "computer_use/applications.hpp"
#include "computer_use/files.hpp"
#include "log_setup.hpp"

namespace pellkin::computer_use {

namespace {

using namespace models;
using boost::asio::awaitable;
using std::chrono::milliseconds;

constexpr milliseconds between_clicks{150};
constexpr milliseconds after_wheel_step{150};
// Waited between moving the pointer to a box centre and the click, button press or wheel step that
// follows.
constexpr milliseconds after_box_move{100};
constexpr milliseconds hotkey_hold{50};
// One box scroll sends 5 wheel events of 3 steps each, 15 steps in all, with 150 ms after each
// event.
constexpr int box_scroll_repetitions = 5;
constexpr std::int64_t box_scroll_steps = 3;
constexpr milliseconds box_wait{5000};
// Stands in when the driver cannot tell the screen size, so that box actions can still be scaled.
constexpr services::ScreenSize fallback_screen{1920, 1080};

// The logger is looked up on the first call, not during static initialisation, and the same
// instance serves later calls.
std::shared_ptr<spdlog::logger> service_log() {
    static const auto instance = logger("computer_use.service");
    return instance;
}

// The ordered JSON type keeps insertion order, so "success" comes before "message" in the text
// sent to the caller.
nlohmann::ordered_json success(std::string_view kind) {
    nlohmann::ordered_json body;
    body["success"] = true;
    body["message"] = fmt::format("Action {} executed successfully", kind);
    return body;
}

std::string box_text(const Box& box) {
    return fmt::format("[{}]", fmt::join(box, ", "));
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. An "é" is the
// bytes C3 A9: C3 counts, A9 does not, so the result is 1.
std::size_t character_count(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++count;
    return count;
}

// Drops real newlines and also the two-character sequence backslash and n, wherever they stand and
// not just at the end. Two lines "ab" and "cd", each closed by a newline, become "abcd".
std::string without_line_ends(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') continue;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            // Steps over the backslash; the loop's own increment then steps over the n.
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

#define PK_TRY(expression)                             \
    do {                                               \
        auto pk_step_result = (expression);            \
        if (!pk_step_result) co_return pk_step_result; \
    } while (false)

// Ends the calling coroutine with the step's failure, so it fits only coroutines whose return type
// accepts a status. The do-while makes it a single statement, which lets it follow an unbraced if
// or for.
#define PK_TRY_AWAIT(expression)                       \
    do {                                               \
        auto pk_step_result = co_await (expression);   \
        if (!pk_step_result) co_return pk_step_result; \
    } while (false)

}  // namespace

ComputerUseService::ComputerUseService(services::Driver& driver, std::string default_file_path, Pause pause,
                                       services::DesktopLane* lane)
    : m_driver(driver),
      m_default_file_path(std::move(default_file_path)),
      m_pause(std::move(pause)),
      m_lane(lane) {
    // A pause given by the caller wins even when there is a lane. Otherwise the lane supplies one
    // that steps aside while waiting, and without a lane the plain timer is used.
    if (!m_pause) m_pause = lane ? lane->stepping_aside() : Pause(pause_for);
    service_log()->info("ComputerUseService initialized");
}

// Averages opposite corners, given as left, top, right, bottom in fractions of the screen, then
// scales by its size. The box 0.1, 0.2, 0.3, 0.4 on 1920x1080 has its centre at 0.2, 0.3, which
// gives the pixel 384, 324.
common::result<Coordinates> ComputerUseService::parse_box_to_center(const Box& box,
                                                                    services::ScreenSize size) {
    if (box.size() != 4)
        return common::fail(fmt::format("a box needs exactly 4 numbers, got {}", box.size()));
    const double cx = (box[0] + box[2]) / 2.0;
    const double cy = (box[1] + box[3]) / 2.0;
    // The default rounding mode: exact halves go to the even neighbour.
    const double x = std::nearbyint(cx * static_cast<double>(size.width));
    const double y = std::nearbyint(cy * static_cast<double>(size.height));
    return Coordinates{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

// Splits at plus signs if there are any, otherwise at white space, then maps alias names. "Control
// + C" and "control c" both give "ctrl", "c". An empty or blank text gives an empty list.
KeyList ComputerUseService::parse_hotkey(const std::string& key) {
    static const std::vector<std::pair<std::string, std::string>> aliases = {
        {"control", "ctrl"}, {"meta", "win"},       {"command", "cmd"},    {"return", "enter"},
        {"arrowup", "up"},   {"arrowdown", "down"}, {"arrowleft", "left"}, {"arrowright", "right"},
    };
    // Lowering comes first because the alias table is matched exactly and holds lower-case names
    // only.
    const std::string text = common::ascii_lower(key);
    std::vector<std::string> parts;
    // Once a plus is present, white space no longer separates names; it is only trimmed from the
    // ends of each piece.
    if (text.find('+') != std::string::npos) {
        std::size_t start = 0;
        for (;;) {
            const auto plus = text.find('+', start);
            parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
    } else {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            const auto start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            // Trailing white space makes the last round find no name; the check keeps an empty
            // entry out of the list.
            if (i > start) parts.push_back(text.substr(start, i - start));
        }
    }
    KeyList keys;
    for (auto& part : parts) {
        std::string name(common::trim(part));
        // No replacement is itself an alias, so running through the whole table cannot rename a
        // key twice.
        for (const auto& [from, to] : aliases)
            if (name == from) name = to;
        keys.push_back(name);
    }
    return keys;
}

awaitable<common::result<nlohmann::ordered_json>> ComputerUseService::action(const ComputerAction& record) {
    const std::string kind(action_kind(record));
    service_log()->info("Executing computer action: {}", kind);
    // Only these two records ask for looking access. The rest, waits and file actions included,
    // ask for acting access.
    const bool looks = std::holds_alternative<ScreenshotAction>(record) ||
                       std::holds_alternative<CursorPositionAction>(record);
    // The turn is a local of this coroutine, so it is still in place while held input is released
    // after a failure.
    const auto turn = co_await services::DesktopLane::take_turn(
        m_lane, looks ? services::DesktopLane::Access::looks : services::DesktopLane::Access::acts);
    // A fresh record per action: the cleanup can release only what this action pressed, not keys
    // or buttons that an earlier action left down on purpose.
    Held held;
    auto answer = co_await handle(record, held);
    if (!answer) {
        // A failed action leaves nothing held that it pressed: a stuck modifier or button would
        // corrupt every later input on the desktop.
        KeyList keys;
        // The driver takes one flat list, so the key lists are joined in the order in which they
        // were pressed.
        for (const auto& list : held.keys) keys.insert(keys.end(), list.begin(), list.end());
        // The driver is called only if something is still held. The caller gets the error of the
        // failed step, whatever this release does.
        if (!keys.empty() || !held.buttons.empty()) co_await m_driver.release_input(keys, held.buttons);
        service_log()->error("Error executing action {}: {}", kind, answer.error());
    }
    co_return answer;
}

// Takes the turn and leaves the work to take_screenshot, which the dispatch calls directly because
// action already has a turn.
awaitable<common::result<ScreenshotResult>> ComputerUseService::screenshot() {
    const auto turn = co_await services::DesktopLane::take_turn(m_lane, services::DesktopLane::Access::looks);
    co_return co_await take_screenshot();
}

awaitable<common::result<CursorPositionResult>> ComputerUseService::cursor_position() {
    const auto turn = co_await services::DesktopLane::take_turn(m_lane, services::DesktopLane::Access::looks);
    co_return co_await read_cursor_position();
}

// Reports a capture failure inside the result: the image stays unset and the error text is filled
// in, while the coroutine still answers a value. An empty image from the driver counts as a
// failure too.
awaitable<common::result<ScreenshotResult>> ComputerUseService::take_screenshot() {
    service_log()->info("Taking screenshot");
    ScreenshotResult result;
    auto bytes = co_await m_driver.screendump();
    if (bytes && !bytes->empty()) {
        result.image = base64_encode(*bytes);
        co_return result;
    }
    const std::string error = bytes ? std::string("the driver returned no image") : bytes.error();
    service_log()->error("Error taking screenshot: {}", error);
    result.error = error;
    co_return result;
}

// Unlike a failed screenshot, a failed position query is passed on as a failure, so the action
// itself fails.
awaitable<common::result<CursorPositionResult>> ComputerUseService::read_cursor_position() {
    service_log()->info("Getting cursor position");
    auto position = co_await m_driver.get_cursor_position();
    if (!position) co_return tl::unexpected(position.error());
    co_return CursorPositionResult{position->x, position->y};
}

// ---- steps ----------------------------------------------------------------------------------

awaitable<common::status> ComputerUseService::delay(std::int64_t ms) {
    // Zero and negative durations return at once without calling the pause.
    if (ms > 0) co_await m_pause(milliseconds(ms));
    co_return common::status{};
}

// Presses the keys and notes them for the cleanup. A missing list and an empty list both mean that
// there is nothing to hold, which is a success.
awaitable<common::status> ComputerUseService::hold(const std::optional<KeyList>& keys, Held& held) {
    if (!keys || keys->empty()) co_return common::status{};
    PK_TRY_AWAIT(m_driver.hold_keys(*keys, true));
    // Noted only after the driver has reported success, so a refused press is not released later.
    held.keys.push_back(*keys);
    co_return common::status{};
}

// The counterpart of hold, to be given the same list. If the driver fails, the note stays and the
// cleanup in action tries these keys again.
awaitable<common::status> ComputerUseService::release(const std::optional<KeyList>& keys, Held& held) {
    if (!keys || keys->empty()) co_return common::status{};
    PK_TRY_AWAIT(m_driver.hold_keys(*keys, false));
    for (auto it = held.keys.begin(); it != held.keys.end(); ++it) {
        // Whole lists are compared and one match is removed, so holding the same list twice takes
        // two releases. The loop must stop after the erase, which invalidates the iterator.
        if (*it == *keys) {
            held.keys.erase(it);
            break;
        }
    }
    co_return common::status{};
}

// Used where the button must come up again within the same action; press_mouse bypasses it because
// its button is meant to stay down.
awaitable<common::status> ComputerUseService::button_down(MouseButton button, Held& held) {
    PK_TRY_AWAIT(m_driver.mouse_button_event(button, true));
    held.buttons.push_back(button);
    co_return common::status{};
}

// The note is removed only after the driver has let go, so a failed release leaves the button for
// the cleanup.
awaitable<common::status> ComputerUseService::button_up(MouseButton button, Held& held) {
    PK_TRY_AWAIT(m_driver.mouse_button_event(button, false));
    for (auto it = held.buttons.begin(); it != held.buttons.end(); ++it) {
        if (*it == button) {
            held.buttons.erase(it);
            break;
        }
    }
    co_return common::status{};
}

awaitable<common::status> ComputerUseService::move_if_given(const std::optional<Coordinates>& point) {
    // Without a point the action happens wherever the pointer is now.
    if (!point) co_return common::status{};
    co_return co_await m_driver.mouse_move_event(*point);
}

awaitable<services::ScreenSize> ComputerUseService::screen_dimensions() {
    // The driver is asked once, when the first box needs scaling. Its answer, or the fallback,
    // then serves the life of the object.
    if (!m_screen_context) {
        auto size = co_await m_driver.get_screen_dimensions();
        if (size) {
            m_screen_context = *size;
            service_log()->info("Screen dimensions initialized: {}x{}", size->width, size->height);
        } else {
            service_log()->error("Failed to initialize screen context: {}", size.error());
            m_screen_context = fallback_screen;
            service_log()->warn("Using default screen dimensions: {}x{}", fallback_screen.width,
                                fallback_screen.height);
        }
    }
    co_return *m_screen_context;
}

// Checks the length before the screen size is asked for, so that the failure can name the
// offending field, such as "start_box".
awaitable<common::result<Coordinates>> ComputerUseService::box_point(const Box& box, const char* name) {
    if (box.size() != 4)
        co_return common::fail(fmt::format("{} needs exactly 4 numbers, got {}", name, box.size()));
    co_return parse_box_to_center(box, co_await screen_dimensions());
}

// ---- handlers -------------------------------------------------------------------------------

awaitable<common::status> ComputerUseService::move_mouse(const MoveMouseAction& a) {
    co_return co_await m_driver.mouse_move_event(a.coordinates);
}

awaitable<common::status> ComputerUseService::trace_mouse(const TraceMouseAction& a, Held& held) {
    if (a.path.empty()) co_return common::fail("path must hold at least one point");
    // The pointer reaches the start before the keys go down, so they apply to the trace and not to
    // the approach. The loop sends the first point again: for the points p and q the driver gets
    // p, the keys, p, q and the key release.
    PK_TRY_AWAIT(m_driver.mouse_move_event(a.path.front()));
    PK_TRY_AWAIT(hold(a.hold_keys, held));
    for (const auto& point : a.path) PK_TRY_AWAIT(m_driver.mouse_move_event(point));
    co_return co_await release(a.hold_keys, held);
}

// The optional keys surround the clicks, not the move before them. With a count of zero or less
// the pointer still moves and the keys go down and up, but nothing is clicked.
awaitable<common::status> ComputerUseService::click_mouse(const ClickMouseAction& a, Held& held) {
    PK_TRY_AWAIT(move_if_given(a.coordinates));
    PK_TRY_AWAIT(hold(a.hold_keys, held));
    for (std::int64_t i = 0; i < a.click_count; ++i) {
        // The pause falls between clicks only: three clicks wait twice, 300 ms in all.
        if (i > 0) co_await m_pause(between_clicks);
        PK_TRY_AWAIT(m_driver.mouse_click_event(a.button));
    }
    co_return co_await release(a.hold_keys, held);
}

awaitable<common::status> ComputerUseService::press_mouse(const PressMouseAction& a) {
    PK_TRY_AWAIT(move_if_given(a.coordinates));
    // A deliberate hold: it stays down after this action, whatever follows.
    co_return co_await m_driver.mouse_button_event(a.button, a.press == PressState::down);
}

// Nests the button inside the keys: keys down, button down, path, button up, keys up. The drop
// therefore still happens with the modifiers held. An empty path fails before any input is sent.
awaitable<common::status> ComputerUseService::drag_mouse(const DragMouseAction& a, Held& held) {
    if (a.path.empty()) co_return common::fail("path must hold at least one point");
    PK_TRY_AWAIT(m_driver.mouse_move_event(a.path.front()));
    PK_TRY_AWAIT(hold(a.hold_keys, held));
    PK_TRY_AWAIT(button_down(a.button, held));
    for (const auto& point : a.path) PK_TRY_AWAIT(m_driver.mouse_move_event(point));
    PK_TRY_AWAIT(button_up(a.button, held));
    co_return co_await release(a.hold_keys, held);
}

awaitable<common::status> ComputerUseService::scroll(const ScrollAction& a, Held& held) {
    PK_TRY_AWAIT(move_if_given(a.coordinates));
    PK_TRY_AWAIT(hold(a.hold_keys, held));
    for (std::int64_t i = 0; i < a.scroll_count; ++i) {
        // One wheel step per event, each followed by a pause, so a count of 4 takes at least 600
        // ms. The last pause also passes before the keys are released.
        PK_TRY_AWAIT(m_driver.mouse_wheel_event(std::string(to_text(a.direction)), 1));
        co_await m_pause(after_wheel_step);
    }
    co_return co_await release(a.hold_keys, held);
}

awaitable<common::status> ComputerUseService::ui_tars_click(const UITarsClickAction& a) {
    service_log()->info("UI-TARS Click: {}", box_text(a.start_box));
    auto point = co_await box_point(a.start_box, "start_box");
    // The box is resolved before any input, so a malformed one fails with the pointer unmoved.
    if (!point) co_return tl::unexpected(point.error());
    service_log()->info("UI-TARS Click coordinates: {},{}", point->x, point->y);
    PK_TRY_AWAIT(m_driver.mouse_move_event(*point));
    co_await m_pause(after_box_move);
    co_return co_await m_driver.mouse_click_event(MouseButton::left);
}

// A double click is sent as two single left clicks 150 ms apart, after one move to the box centre.
awaitable<common::status> ComputerUseService::ui_tars_left_double(const UITarsLeftDoubleAction& a) {
    service_log()->info("UI-TARS Left Double Click: {}", box_text(a.start_box));
    auto point = co_await box_point(a.start_box, "start_box");
    if (!point) co_return tl::unexpected(point.error());
    PK_TRY_AWAIT(m_driver.mouse_move_event(*point));
    co_await m_pause(after_box_move);
    PK_TRY_AWAIT(m_driver.mouse_click_event(MouseButton::left));
    co_await m_pause(between_clicks);
    co_return co_await m_driver.mouse_click_event(MouseButton::left);
}

// Follows ui_tars_click step for step, but with the right button.
awaitable<common::status> ComputerUseService::ui_tars_right_single(const UITarsRightSingleAction& a) {
    service_log()->info("UI-TARS Right Single Click: {}", box_text(a.start_box));
    auto point = co_await box_point(a.start_box, "start_box");
    if (!point) co_return tl::unexpected(point.error());
    PK_TRY_AWAIT(m_driver.mouse_move_event(*point));
    co_await m_pause(after_box_move);
    co_return co_await m_driver.mouse_click_event(MouseButton::right);
}

awaitable<common::status> ComputerUseService::ui_tars_drag(const UITarsDragAction& a, Held& held) {
    service_log()->info("UI-TARS Drag: from {} to {}", box_text(a.start_box), box_text(a.end_box));
    auto start = co_await box_point(a.start_box, "start_box");
    if (!start) co_return tl::unexpected(start.error());
    // Both boxes are resolved before the first move, so a malformed end box fails with nothing
    // pressed.
    auto end = co_await box_point(a.end_box, "end_box");
    if (!end) co_return tl::unexpected(end.error());
    PK_TRY_AWAIT(m_driver.mouse_move_event(*start));
    co_await m_pause(after_box_move);
    PK_TRY_AWAIT(button_down(MouseButton::left, held));
    // The pointer goes to the end in a single move event. If that fails, the button is still noted
    // in held and the cleanup lets it go.
    PK_TRY_AWAIT(m_driver.mouse_move_event(*end));
    co_return co_await button_up(MouseButton::left, held);
}

awaitable<common::status> ComputerUseService::ui_tars_hotkey(const UITarsHotkeyAction& a, Held& held) {
    const KeyList keys = parse_hotkey(a.key);
    // The count only: a hotkey can be part of a secret.
    service_log()->info("UI-TARS Hotkey: <{} keys>", keys.size());
    // A blank hotkey text counts as success and sends nothing.
    if (keys.empty()) co_return common::status{};
    // Going through hold and release keeps the keys noted during the 50 ms wait, so a failed
    // release is tried again by the cleanup.
    PK_TRY_AWAIT(hold(keys, held));
    co_await m_pause(hotkey_hold);
    co_return co_await release(keys, held);
}

awaitable<common::status> ComputerUseService::ui_tars_type(const UITarsTypeAction& a) {
    // Only the length is logged, since the typed text may be private.
    service_log()->info("UI-TARS Type: <{} chars>", character_count(a.content));
    const std::string& content = a.content;
    // A closing newline, real or spelled as backslash and n, asks for the Enter key.
    const bool enter = content.ends_with('\n') || content.ends_with("\\n");
    // With a closing newline, inner line ends are removed as well and one Enter is sent. Without
    // it the text is pasted unchanged, inner line ends included.
    const std::string text = enter ? without_line_ends(content) : content;
    // Content that is nothing but line ends leaves no text, so the paste is skipped and only Enter
    // is sent.
    if (!text.empty()) PK_TRY_AWAIT(m_driver.paste_text(text));
    if (enter) {
        const KeyList keys{"enter"};
        co_return co_await m_driver.send_keys(keys, std::nullopt);
    }
    co_return common::status{};
}

awaitable<common::status> ComputerUseService::ui_tars_scroll(const UITarsScrollAction& a) {
    service_log()->info("UI-TARS Scroll: {} at {}", to_text(a.direction), box_text(a.start_box));
    auto point = co_await box_point(a.start_box, "start_box");
    if (!point) co_return tl::unexpected(point.error());
    PK_TRY_AWAIT(m_driver.mouse_move_event(*point));
    co_await m_pause(after_box_move);
    // The wheel events go to the box centre reached above; the first one that fails stops the
    // rest.
    for (int i = 0; i < box_scroll_repetitions; ++i) {
        PK_TRY_AWAIT(m_driver.mouse_wheel_event(std::string(to_text(a.direction)), box_scroll_steps));
        co_await m_pause(after_wheel_step);
    }
    co_return common::status{};
}

// ---- dispatch -------------------------------------------------------------------------------

awaitable<common::result<nlohmann::ordered_json>> ComputerUseService::handle(const ComputerAction& record,
                                                                             Held& held) {
    const std::string_view kind = action_kind(record);
    // Starts out as success, so branches that only log or pause need not set it. Input branches
    // store their outcome here for the shared ending, while branches with data of their own return
    // directly.
    common::status done;
    if (auto* a = std::get_if<MoveMouseAction>(&record)) {
        done = co_await move_mouse(*a);
    } else if (auto* a = std::get_if<TraceMouseAction>(&record)) {
        // held goes only to the handlers that press keys or buttons which must come up again
        // before the action ends.
        done = co_await trace_mouse(*a, held);
    } else if (auto* a = std::get_if<ClickMouseAction>(&record)) {
        done = co_await click_mouse(*a, held);
    } else if (auto* a = std::get_if<PressMouseAction>(&record)) {
        done = co_await press_mouse(*a);
    } else if (auto* a = std::get_if<DragMouseAction>(&record)) {
        done = co_await drag_mouse(*a, held);
    } else if (auto* a = std::get_if<ScrollAction>(&record)) {
        done = co_await scroll(*a, held);
    } else if (auto* a = std::get_if<TypeKeysAction>(&record)) {
        // The keys and their delay go to the driver in one call, so nothing is noted in held here.
        done = co_await m_driver.send_keys(a->keys, a->delay);
    } else if (auto* a = std::get_if<PressKeysAction>(&record)) {
        // A deliberate hold (or release): not undone by a later failure.
        done = co_await m_driver.hold_keys(a->keys, a->press == PressState::down);
    } else if (auto* a = std::get_if<TypeTextAction>(&record)) {
        done = co_await m_driver.type_text(a->text, a->delay);
    } else if (auto* a = std::get_if<PasteTextAction>(&record)) {
        done = co_await m_driver.paste_text(a->text);
    } else if (auto* a = std::get_if<WaitAction>(&record)) {
        done = co_await delay(a->duration);
    } else if (auto* a = std::get_if<ApplicationAction>(&record)) {
        // An ordinary call without an await: this coroutine does not suspend while the application
        // is being opened.
        done = open_application(a->application);
    } else if (auto* a = std::get_if<WriteFileAction>(&record)) {
        // The file functions put their failures into the result, so the action answers normally
        // either way. Relative paths are taken from the default folder.
        co_return write_result(write_file(*a, m_default_file_path));
    } else if (auto* a = std::get_if<ReadFileAction>(&record)) {
        co_return write_result(read_file(*a, m_default_file_path));
    } else if (std::holds_alternative<ScreenshotAction>(record)) {
        // Must not be the public screenshot, which would ask for a second turn while action still
        // has the first.
        auto shot = co_await take_screenshot();
        if (!shot) co_return tl::unexpected(shot.error());
        co_return write_result(*shot);
    } else if (std::holds_alternative<CursorPositionAction>(record)) {
        auto position = co_await read_cursor_position();
        if (!position) co_return tl::unexpected(position.error());
        co_return write_result(*position);
    } else if (auto* a = std::get_if<UITarsClickAction>(&record)) {
        done = co_await ui_tars_click(*a);
    } else if (auto* a = std::get_if<UITarsLeftDoubleAction>(&record)) {
        done = co_await ui_tars_left_double(*a);
    } else if (auto* a = std::get_if<UITarsRightSingleAction>(&record)) {
        done = co_await ui_tars_right_single(*a);
    } else if (auto* a = std::get_if<UITarsDragAction>(&record)) {
        done = co_await ui_tars_drag(*a, held);
    } else if (auto* a = std::get_if<UITarsHotkeyAction>(&record)) {
        done = co_await ui_tars_hotkey(*a, held);
    } else if (auto* a = std::get_if<UITarsTypeAction>(&record)) {
        done = co_await ui_tars_type(*a);
    } else if (auto* a = std::get_if<UITarsScrollAction>(&record)) {
        done = co_await ui_tars_scroll(*a);
    } else if (std::holds_alternative<UITarsWaitAction>(record)) {
        service_log()->info("UI-TARS Wait");
        // A fixed wait of 5 seconds, since this record's fields are not read. It uses the same
        // replaceable pause as the other waits.
        co_await m_pause(box_wait);
    } else if (auto* a = std::get_if<UITarsFinishedAction>(&record)) {
        // Sends nothing to the driver: the closing text is logged and the action succeeds.
        service_log()->info("UI-TARS Finished: {}", a->content);
        service_log()->info("UI-TARS task finished successfully");
    } else {
        // Reached by a record type that has no branch above, so a type newly added to the variant
        // fails with its name until it is handled here.
        co_return common::fail(fmt::format("Unsupported computer action: {}", kind));
    }
    // The shared ending of the branches without data: a step's failure text goes to action, which
    // cleans up and logs it; otherwise the standard success body is answered.
    if (!done) co_return tl::unexpected(done.error());
    co_return success(kind);
}

}  // namespace pellkin::computer_use
