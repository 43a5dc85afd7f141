#pragma once
/// The companion's wire vocabulary: the 25 action records, `Coordinates` and the three result records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "common/result.hpp"

namespace pellkin::models {

/// A point on the screen, in pixels from the left and top edges.
struct Coordinates {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Coordinates&) const = default;
};

enum class MouseButton { left, right, middle };
enum class PressState { down, up };
enum class ScrollDirection { up, down };
enum class ApplicationName { firefox, onepassword, thunderbird, vscode, terminal, directory, desktop };

using KeyList = std::vector<std::string>;
using Path = std::vector<Coordinates>;
using Box = std::vector<double>;

struct MoveMouseAction {
    static constexpr std::string_view kind = "move_mouse";
    Coordinates coordinates;
};

struct TraceMouseAction {
    static constexpr std::string_view kind = "trace_mouse";
    Path path;
    std::optional<KeyList> hold_keys;
};

struct ClickMouseAction {
    static constexpr std::string_view kind = "click_mouse";
    std::optional<Coordinates> coordinates;
    MouseButton button = MouseButton::left;
    std::optional<KeyList> hold_keys;
    std::int64_t click_count = 1;
};

struct PressMouseAction {
    static constexpr std::string_view kind = "press_mouse";
    std::optional<Coordinates> coordinates;
    MouseButton button = MouseButton::left;
    PressState press = PressState::down;
};

struct DragMouseAction {
    static constexpr std::string_view kind = "drag_mouse";
    Path path;
    MouseButton button = MouseButton::left;
    std::optional<KeyList> hold_keys;
};

struct ScrollAction {
    static constexpr std::string_view kind = "scroll";
    std::optional<Coordinates> coordinates;
    ScrollDirection direction = ScrollDirection::up;
    std::int64_t scroll_count = 1;
    std::optional<KeyList> hold_keys;
};

struct TypeKeysAction {
    static constexpr std::string_view kind = "type_keys";
    KeyList keys;
    std::optional<double> delay;
};

struct PressKeysAction {
    static constexpr std::string_view kind = "press_keys";
    KeyList keys;
    PressState press = PressState::down;
};

/// The bounds of every number an action carries, so that no action keeps its caller waiting
/// for longer than an action may take and every number fits what it is converted to. A record
/// with a number beyond them, or one that is not finite, is refused before anything acts.
///
/// The longest pause between two typed characters or keys (`type_text`, `type_keys`), in ms.
constexpr double longest_type_text_delay_ms = 1000;
/// The longest time an action may take, in ms: a `wait`, and what its counts and delays plan.
constexpr std::int64_t longest_action_ms = 120'000;
/// The most clicks or wheel steps one action may ask for: each is followed by 150 ms.
constexpr std::int64_t most_clicks_or_steps = longest_action_ms / 150;
/// How far from the screen's origin a point may lie, in pixels: what the desktop takes.
constexpr std::int64_t farthest_pixel = 2'147'483'647;
/// How far outside 0..1 a number of a normalised box may lie: a thousand screens away.
constexpr double farthest_box_fraction = 1000;

struct TypeTextAction {
    static constexpr std::string_view kind = "type_text";
    std::string text;
    std::optional<double> delay;  ///< at most `longest_type_text_delay_ms`
};

struct PasteTextAction {
    static constexpr std::string_view kind = "paste_text";
    std::string text;
};

struct WaitAction {
    static constexpr std::string_view kind = "wait";
    std::int64_t duration = 0;
};

struct ApplicationAction {
    static constexpr std::string_view kind = "application";
    ApplicationName application = ApplicationName::firefox;
};

struct WriteFileAction {
    static constexpr std::string_view kind = "write_file";
    std::string path;
    std::string data;
};

struct ReadFileAction {
    static constexpr std::string_view kind = "read_file";
    std::string path;
};

struct ScreenshotAction {
    static constexpr std::string_view kind = "screenshot";
};

struct CursorPositionAction {
    static constexpr std::string_view kind = "cursor_position";
};

struct UITarsClickAction {
    static constexpr std::string_view kind = "ui_tars_click";
    Box start_box;
};

struct UITarsLeftDoubleAction {
    static constexpr std::string_view kind = "ui_tars_left_double";
    Box start_box;
};

struct UITarsRightSingleAction {
    static constexpr std::string_view kind = "ui_tars_right_single";
    Box start_box;
};

struct UITarsDragAction {
    static constexpr std::string_view kind = "ui_tars_drag";
    Box start_box;
    Box end_box;
};

struct UITarsHotkeyAction {
    static constexpr std::string_view kind = "ui_tars_hotkey";
    std::string key;
};

struct UITarsTypeAction {
    static constexpr std::string_view kind = "ui_tars_type";
    std::string content;
};

struct UITarsScrollAction {
    static constexpr std::string_view kind = "ui_tars_scroll";
    Box start_box;
    ScrollDirection direction = ScrollDirection::up;
};

struct UITarsWaitAction {
    static constexpr std::string_view kind = "ui_tars_wait";
};

struct UITarsFinishedAction {
    static constexpr std::string_view kind = "ui_tars_finished";
    std::string content;
};

/// The set of the 25 action records, in the order of the wire vocabulary.
using ComputerAction =
    std::variant<MoveMouseAction, TraceMouseAction, ClickMouseAction, PressMouseAction, DragMouseAction,
                 ScrollAction, TypeKeysAction, PressKeysAction, TypeTextAction, PasteTextAction, WaitAction,
                 ApplicationAction, WriteFileAction, ReadFileAction, ScreenshotAction, CursorPositionAction,
                 UITarsClickAction, UITarsLeftDoubleAction, UITarsRightSingleAction, UITarsDragAction,
                 UITarsHotkeyAction, UITarsTypeAction, UITarsScrollAction, UITarsWaitAction,
                 UITarsFinishedAction>;

/// The answer of "write_file" and "read_file".
struct FileOperationResult {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> data;
    std::optional<std::string> name;
    std::optional<std::int64_t> size;
    std::optional<std::string> media_type;
};

/// The answer of "screenshot": the screen as Base64 JPEG, or an empty image and the failure.
struct ScreenshotResult {
    std::string image;
    std::optional<std::string> error;
};

/// The answer of "cursor_position".
struct CursorPositionResult {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

/// One reason why a body is not an action record. It names places, never the values found there.
struct ActionFailure {
    std::optional<std::string> kind;  ///< the `action` value tried, when it was a text
    std::string field;                ///< dotted location ("coordinates.x", "path.2.y"); "" for the body
    std::string message;
    bool operator==(const ActionFailure&) const = default;
};

using ActionFailures = std::vector<ActionFailure>;

/// The kind name of a record ("click_mouse" ...).
std::string_view action_kind(const ComputerAction& action);

/// Reads a parsed body as the one record its `action` names, or lists every failure found.
tl::expected<ComputerAction, ActionFailures> read_action(const nlohmann::json& body);

/// Parses a request body and reads it as an action record.
tl::expected<ComputerAction, ActionFailures> read_action_text(std::string_view body);

/// Builds a record in code from its kind and field values, under the same rules as a request body.
common::result<ComputerAction> build_action(std::string_view kind, const nlohmann::json& fields);

/// The refusal body {"detail": [{"kind", "field", "message"}...]}.
nlohmann::ordered_json write_failures(const ActionFailures& failures);

/// A record with every field in wire order, `action` first, absent optional values as null.
nlohmann::ordered_json write_action(const ComputerAction& action);
/// `Coordinates` as {"x", "y"}.
nlohmann::ordered_json write_coordinates(const Coordinates& point);
/// A result record with every field in wire order.
nlohmann::ordered_json write_result(const FileOperationResult& result);
nlohmann::ordered_json write_result(const ScreenshotResult& result);
nlohmann::ordered_json write_result(const CursorPositionResult& result);

/// The wire names of the one-of values.
std::string_view to_text(MouseButton value);
std::string_view to_text(PressState value);
std::string_view to_text(ScrollDirection value);
std::string_view to_text(ApplicationName value);

}  // namespace pellkin::models
