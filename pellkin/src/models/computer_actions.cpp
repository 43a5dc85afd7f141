/*
 * Converts JSON bodies to typed action records and back, with one compile-time field table per
 * record driving both directions. Text enters through read_action_text, which refuses bad JSON and
 * repeated names before read_action picks the record by its "action" member, reads the fields and
 * then checks their ranges. Values built inside the program enter through build_action and join
 * the same path at read_action. A Reader travels through the whole read and gathers failures, so
 * one answer can report several wrong fields. A new action kind needs a field table, and a
 * check_ranges overload if its numbers have bounds.
 */
#include "models/computer_actions.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

namespace pellkin::models {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---- one-of values -------------------------------------------------------------------------

template <class E>
struct OneOf;

// Each table is the single source for reading, writing and the error text of its enum; its order
// is the order in which the error message lists the choices.
template <>
struct OneOf<MouseButton> {
    static constexpr std::array<std::pair<std::string_view, MouseButton>, 3> values{
        {{"left", MouseButton::left}, {"right", MouseButton::right}, {"middle", MouseButton::middle}}};
};
template <>
struct OneOf<PressState> {
    static constexpr std::array<std::pair<std::string_view, PressState>, 2> values{
        {{"down", PressState::down}, {"up", PressState::up}}};
};
template <>
struct OneOf<ScrollDirection> {
    static constexpr std::array<std::pair<std::string_view, ScrollDirection>, 2> values{
        {{"up", ScrollDirection::up}, {"down", ScrollDirection::down}}};
};
// The text is what callers send and the enumerator may differ from it: an identifier cannot begin
// with a digit, a wire name can.
template <>
struct OneOf<ApplicationName> {
    static constexpr std::array<std::pair<std::string_view, ApplicationName>, 7> values{{
        {"firefox", ApplicationName::firefox},
        {"1password", ApplicationName::onepassword},
        {"thunderbird", ApplicationName::thunderbird},
        {"vscode", ApplicationName::vscode},
        {"terminal", ApplicationName::terminal},
        {"directory", ApplicationName::directory},
        {"desktop", ApplicationName::desktop},
    }};
};

// A value that has no entry in the table gives an empty view.
template <class E>
std::string_view enum_text(E value) {
    for (const auto& [name, item] : OneOf<E>::values)
        if (item == value) return name;
    return {};
}

template <class E>
std::string one_of_message() {
    std::string listed;
    const auto& values = OneOf<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The last separator is " or ", the earlier ones are commas: three entries give "'left',
        // 'right' or 'middle'", two give "'down' or 'up'".
        if (i > 0) listed += i + 1 == values.size() ? " or " : ", ";
        listed += fmt::format("'{}'", values[i].first);
    }
    return "Input should be " + listed;
}

// An enum needs this flag as well as its OneOf table; without the flag the static_assert in
// read_value and write_value stops the build.
template <class E>
constexpr bool is_one_of = false;
template <>
constexpr bool is_one_of<MouseButton> = true;
template <>
constexpr bool is_one_of<PressState> = true;
template <>
constexpr bool is_one_of<ScrollDirection> = true;
template <>
constexpr bool is_one_of<ApplicationName> = true;

// These two traits select the branch in the generic read_value and write_value, which then call
// themselves for the inner type.
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

template <class T>
constexpr bool is_vector = false;
template <class T>
constexpr bool is_vector<std::vector<T>> = true;

// ---- field tables --------------------------------------------------------------------------

template <class R, class T>
struct Field {
    // A view, not a copy: the tables are static, so names must be literals or live as long.
    std::string_view name;
    // A pointer to member lets the same entry fill a record when reading and fetch from it when
    // writing.
    T R::*member;
    // Concerns only whether the member may be absent. Whether it may be null depends on the
    // field's type.
    bool required;
};

// Both types are deduced from the member pointer, so a table entry states just the name and the
// member.
template <class R, class T>
constexpr Field<R, T> required(std::string_view name, T R::*member) {
    return {name, member, true};
}
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view name, T R::*member) {
    return {name, member, false};
}

// Every record's fields after `action`, in wire order.
template <class R>
struct Fields;

// The alias R inside the specialization is what lets entries say &R::name without repeating the
// record's name.
#define PELLKIN_FIELDS(Record, ...)                                \
    template <>                                                    \
    struct Fields<Record> {                                        \
        using R = Record;                                          \
        static constexpr auto list = std::make_tuple(__VA_ARGS__); \
    };
#define PELLKIN_NO_FIELDS(Record)                    \
    template <>                                      \
    struct Fields<Record> {                          \
        static constexpr auto list = std::tuple<>(); \
    };

// The order of entries is visible outside: it is the order of the keys write_action produces and
// of the failures a read reports.
PELLKIN_FIELDS(MoveMouseAction, required("coordinates", &R::coordinates))
PELLKIN_FIELDS(TraceMouseAction, required("path", &R::path), defaulted("hold_keys", &R::hold_keys))
PELLKIN_FIELDS(ClickMouseAction, defaulted("coordinates", &R::coordinates), defaulted("button", &R::button),
               defaulted("hold_keys", &R::hold_keys), defaulted("click_count", &R::click_count))
PELLKIN_FIELDS(PressMouseAction, defaulted("coordinates", &R::coordinates), defaulted("button", &R::button),
               required("press", &R::press))
PELLKIN_FIELDS(DragMouseAction, required("path", &R::path), defaulted("button", &R::button),
               defaulted("hold_keys", &R::hold_keys))
PELLKIN_FIELDS(ScrollAction, defaulted("coordinates", &R::coordinates), required("direction", &R::direction),
               defaulted("scroll_count", &R::scroll_count), defaulted("hold_keys", &R::hold_keys))
PELLKIN_FIELDS(TypeKeysAction, required("keys", &R::keys), defaulted("delay", &R::delay))
PELLKIN_FIELDS(PressKeysAction, required("keys", &R::keys), required("press", &R::press))
PELLKIN_FIELDS(TypeTextAction, required("text", &R::text), defaulted("delay", &R::delay))
PELLKIN_FIELDS(PasteTextAction, required("text", &R::text))
PELLKIN_FIELDS(WaitAction, required("duration", &R::duration))
PELLKIN_FIELDS(ApplicationAction, required("application", &R::application))
PELLKIN_FIELDS(WriteFileAction, required("path", &R::path), required("data", &R::data))
PELLKIN_FIELDS(ReadFileAction, required("path", &R::path))
PELLKIN_NO_FIELDS(ScreenshotAction)
PELLKIN_NO_FIELDS(CursorPositionAction)
PELLKIN_FIELDS(UITarsClickAction, required("start_box", &R::start_box))
PELLKIN_FIELDS(UITarsLeftDoubleAction, required("start_box", &R::start_box))
PELLKIN_FIELDS(UITarsRightSingleAction, required("start_box", &R::start_box))
PELLKIN_FIELDS(UITarsDragAction, required("start_box", &R::start_box), required("end_box", &R::end_box))
PELLKIN_FIELDS(UITarsHotkeyAction, required("key", &R::key))
PELLKIN_FIELDS(UITarsTypeAction, required("content", &R::content))
PELLKIN_FIELDS(UITarsScrollAction, required("start_box", &R::start_box), required("direction", &R::direction))
PELLKIN_NO_FIELDS(UITarsWaitAction)
PELLKIN_FIELDS(UITarsFinishedAction, required("content", &R::content))

PELLKIN_FIELDS(Coordinates, required("x", &R::x), required("y", &R::y))

#undef PELLKIN_FIELDS
#undef PELLKIN_NO_FIELDS

// ---- reading -------------------------------------------------------------------------------

struct Reader {
    // Empty until read_action has found a string under "action"; failures recorded before that
    // carry no kind.
    std::optional<std::string> kind;
    ActionFailures failures;

    void fail(const std::string& field, std::string message) {
        failures.push_back({kind, field, std::move(message)});
    }
};

// Builds the dotted place of a failure step by step: "path" and "2" give "path.2", then "y" gives
// "path.2.y". At the top level the name stands alone, without a leading dot.
std::string child(const std::string& where, std::string_view name) {
    return where.empty() ? std::string(name) : where + "." + std::string(name);
}

// For these exact types the plain overloads win over the template below, which therefore handles
// just optionals, lists and one-of values.
bool read_value(const json& value, std::int64_t& out, const std::string& where, Reader& reader);
bool read_value(const json& value, double& out, const std::string& where, Reader& reader);
bool read_value(const json& value, std::string& out, const std::string& where, Reader& reader);
bool read_value(const json& value, Coordinates& out, const std::string& where, Reader& reader);
template <class T>
bool read_value(const json& value, T& out, const std::string& where, Reader& reader);

bool read_value(const json& value, std::int64_t& out, const std::string& where, Reader& reader) {
    constexpr double two_to_63 = 9223372036854775808.0;
    // Booleans are a JSON type of their own and land in the default branch, so true is not read as
    // 1. The break statements lead to the range message after the switch.
    switch (value.type()) {
        case json::value_t::number_integer:
            out = value.get<std::int64_t>();
            return true;
        case json::value_t::number_unsigned: {
            const auto raw = value.get<std::uint64_t>();
            // The parser stores non-negative integers as unsigned, so this is the usual branch for
            // them; values above the signed maximum must be refused before the cast, which would
            // change them.
            if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
            out = static_cast<std::int64_t>(raw);
            return true;
        }
        case json::value_t::number_float: {
            const double raw = value.get<double>();
            // A float with a whole value is accepted, so 3.0 reads as 3 while 3.5 is refused.
            if (std::trunc(raw) != raw) {
                reader.fail(where, "Input should be a valid integer, got a number with a fractional part");
                return false;
            }
            // The bounds are uneven because -2^63 fits the target and 2^63 does not. The largest
            // 64-bit integer has no exact double, hence the comparison with 2^63 itself; casting a
            // value outside this range would be undefined behaviour.
            if (raw < -two_to_63 || raw >= two_to_63) break;
            out = static_cast<std::int64_t>(raw);
            return true;
        }
        default:
            reader.fail(where, "Input should be a valid integer");
            return false;
    }
    reader.fail(where, "Input should be an integer within the 64-bit range");
    return false;
}

bool read_value(const json& value, double& out, const std::string& where, Reader& reader) {
    // Integers are accepted too and converted, so 5 is as good as 5.0.
    if (!value.is_number()) {
        reader.fail(where, "Input should be a valid number");
        return false;
    }
    out = value.get<double>();
    // A value built in the program can hold NaN or infinity even though JSON text has no spelling
    // for them.
    if (!std::isfinite(out)) {
        reader.fail(where, "Input should be a finite number");
        return false;
    }
    return true;
}

bool read_value(const json& value, std::string& out, const std::string& where, Reader& reader) {
    if (!value.is_string()) {
        reader.fail(where, "Input should be a valid string");
        return false;
    }
    out = value.get<std::string>();
    return true;
}

// Declared early because reading a point goes back through the field tables, whose reader is
// defined further down.
template <class R>
bool read_fields(const json& object, R& record, const std::string& where, Reader& reader);

// Whether a number lies within its bounds; names the bound it passes otherwise.
template <class N>
bool within(N value, N least, N most, const std::string& where, Reader& reader) {
    // Both bounds are inclusive. NaN would pass both comparisons, so doubles rely on read_value
    // having refused it earlier.
    if (value < least) {
        reader.fail(where, fmt::format("Input should be greater than or equal to {}", least));
        return false;
    }
    if (value > most) {
        reader.fail(where, fmt::format("Input should be less than or equal to {}", most));
        return false;
    }
    return true;
}

bool read_value(const json& value, Coordinates& out, const std::string& where, Reader& reader) {
    if (!value.is_object()) {
        reader.fail(where, "Input should be a valid object");
        return false;
    }
    // The ranges are checked only when both members were read; otherwise an unread member would be
    // judged by its initial value.
    if (!read_fields(value, out, where, reader)) return false;
    // Every point, wherever it comes in (a target, a path), fits what the desktop takes.
    const bool x = within(out.x, -farthest_pixel - 1, farthest_pixel, child(where, "x"), reader);
    // The range reaches one further below zero than above: a limit of 100 would allow -101 to 100.
    // Each axis has its own statement, so a point wrong in both reports two failures.
    const bool y = within(out.y, -farthest_pixel - 1, farthest_pixel, child(where, "y"), reader);
    return x && y;
}

template <class T>
bool read_value(const json& value, T& out, const std::string& where, Reader& reader) {
    if constexpr (is_optional<T>) {
        // An explicit null empties the field, even one whose record starts with a value in it.
        if (value.is_null()) {
            out.reset();
            return true;
        }
        // The value is read into a local first, so a failure leaves the field as it was.
        typename T::value_type inner{};
        if (!read_value(value, inner, where, reader)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (is_vector<T>) {
        if (!value.is_array()) {
            reader.fail(where, "Input should be a valid list");
            return false;
        }
        // Reading goes on after a bad element so that each one is reported under its index, but
        // the field is replaced only if the whole list was good.
        T items;
        items.reserve(value.size());
        bool ok = true;
        for (std::size_t i = 0; i < value.size(); ++i) {
            typename T::value_type item{};
            if (read_value(value[i], item, child(where, std::to_string(i)), reader))
                items.push_back(std::move(item));
            else
                ok = false;
        }
        if (ok) out = std::move(items);
        return ok;
    } else {
        // A field of an unsupported type fails here at build time instead of being silently
        // skipped.
        static_assert(is_one_of<T>, "no reader for this field type");
        // The comparison is exact, including case. A value that is not a string gets the same
        // message as an unknown one, since the list of choices answers both.
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            for (const auto& [name, item] : OneOf<T>::values) {
                if (text == name) {
                    out = item;
                    return true;
                }
            }
        }
        reader.fail(where, one_of_message<T>());
        return false;
    }
}

template <class R, class T>
bool read_field(const json& object, R& record, const Field<R, T>& field, const std::string& where,
                Reader& reader) {
    const auto found = object.find(field.name);
    if (found == object.end()) {
        // An absent optional member keeps the value the record was created with. A member present
        // as null does not count as absent: it goes on to read_value, which accepts null only for
        // optional types.
        if (!field.required) return true;
        reader.fail(child(where, field.name), "Field required");
        return false;
    }
    return read_value(*found, record.*(field.member), child(where, field.name), reader);
}

template <class R>
bool read_fields(const json& object, R& record, const std::string& where, Reader& reader) {
    // The walk follows the table, not the object, so members the table does not name are ignored.
    return std::apply(
        [&](const auto&... field) {
            // The call to read_field stands to the left of && in the fold below, so it runs for
            // every field even after one has failed; swapping the two would report only the first
            // failure.
            bool ok = true;
            ((ok = read_field(object, record, field, where, reader) && ok), ...);
            return ok;
        },
        Fields<R>::list);
}

// The ranges of a record's numbers beyond their types (see the bounds in the header): what
// converts them later, and how long the action takes, must not depend on the caller's goodwill.
template <class R>
bool check_ranges(const R&, Reader&) {
    // The fallback for records without bounds. An overload below for the exact record type is
    // preferred to this template, so adding one is enough to have it used.
    return true;
}

// An empty optional passes, as there is no number to check.
bool check_delay(const std::optional<double>& delay, Reader& reader) {
    // A negative delay asks for no pause, as zero does.
    return !delay ||
           within(*delay, -std::numeric_limits<double>::max(), longest_type_text_delay_ms, "delay", reader);
}

bool check_box(const Box& box, const char* field, Reader& reader) {
    bool ok = true;
    // Each element is checked even after a failure and is reported by its position, such as
    // "start_box.1".
    for (std::size_t i = 0; i < box.size(); ++i)
        ok = within(box[i], -farthest_box_fraction, farthest_box_fraction, child(field, std::to_string(i)),
                    reader) &&
             ok;
    return ok;
}

bool check_ranges(const TypeTextAction& record, Reader& reader) {
    // Its caller waits for the whole typing: the pause between two characters is bounded here,
    // the whole action's time by the driver.
    return check_delay(record.delay, reader);
}
bool check_ranges(const TypeKeysAction& record, Reader& reader) {
    return check_delay(record.delay, reader);
}
bool check_ranges(const ClickMouseAction& record, Reader& reader) {
    // Zero or less clicks none, as the executor reads it.
    return within(record.click_count, std::numeric_limits<std::int64_t>::min(), most_clicks_or_steps,
                  "click_count", reader);
}
// The lower bound is the smallest value the type can hold, so only the upper one can refuse a
// count.
bool check_ranges(const ScrollAction& record, Reader& reader) {
    return within(record.scroll_count, std::numeric_limits<std::int64_t>::min(), most_clicks_or_steps,
                  "scroll_count", reader);
}
bool check_ranges(const WaitAction& record, Reader& reader) {
    // Zero or less answers at once.
    return within(record.duration, std::numeric_limits<std::int64_t>::min(), longest_action_ms, "duration",
                  reader);
}
bool check_ranges(const UITarsClickAction& record, Reader& reader) {
    return check_box(record.start_box, "start_box", reader);
}
bool check_ranges(const UITarsLeftDoubleAction& record, Reader& reader) {
    return check_box(record.start_box, "start_box", reader);
}
bool check_ranges(const UITarsRightSingleAction& record, Reader& reader) {
    return check_box(record.start_box, "start_box", reader);
}
bool check_ranges(const UITarsScrollAction& record, Reader& reader) {
    return check_box(record.start_box, "start_box", reader);
}
bool check_ranges(const UITarsDragAction& record, Reader& reader) {
    // The result is kept rather than returned at once, so a drag with both boxes out of range
    // reports both.
    const bool start = check_box(record.start_box, "start_box", reader);
    return check_box(record.end_box, "end_box", reader) && start;
}

template <std::size_t... I>
std::optional<ComputerAction> read_kind(const json& body, std::string_view kind, Reader& reader, bool& known,
                                        std::index_sequence<I...>) {
    // An empty result has two meanings, which known tells apart: still false, no record has this
    // kind; true, the kind matched and the reader holds the reasons for the refusal.
    std::optional<ComputerAction> found;
    auto try_one = [&](auto tag) {
        using R = std::variant_alternative_t<decltype(tag)::value, ComputerAction>;
        // The fold visits every alternative of the variant, and after a match the remaining visits
        // return here.
        if (known || kind != R::kind) return;
        known = true;
        R record{};
        // Ranges are checked only once all fields have been read, so a missing field and an
        // excessive count are not reported together. The bounds of points are the exception, as
        // they belong to reading the point.
        if (read_fields(body, record, "", reader) && check_ranges(record, reader))
            found.emplace(std::in_place_type<R>, std::move(record));
    };
    (try_one(std::integral_constant<std::size_t, I>{}), ...);
    return found;
}

// ---- writing -------------------------------------------------------------------------------

ordered_json write_value(std::int64_t value) {
    return value;
}
ordered_json write_value(double value) {
    return value;
}
ordered_json write_value(const std::string& value) {
    return value;
}
ordered_json write_value(const Coordinates& value) {
    return write_coordinates(value);
}

template <class T>
ordered_json write_value(const T& value) {
    if constexpr (is_optional<T>) {
        // An empty optional is written as null, not left out, and read_value turns that null back
        // into an empty optional.
        if (!value) return nullptr;
        return write_value(*value);
    } else if constexpr (is_vector<T>) {
        // Created as an array explicitly, so that an empty list is written as [] and not as null.
        ordered_json items = ordered_json::array();
        for (const auto& item : value) items.push_back(write_value(item));
        return items;
    } else {
        static_assert(is_one_of<T>, "no writer for this field type");
        return std::string(enum_text(value));
    }
}

template <class R>
void write_fields(ordered_json& out, const R& record) {
    // The ordered JSON type keeps insertion order, so keys appear in table order after whatever
    // the caller has already put into out.
    std::apply(
        [&](const auto&... field) {
            ((out[std::string(field.name)] = write_value(record.*(field.member))), ...);
        },
        Fields<R>::list);
}

}  // namespace

std::string_view action_kind(const ComputerAction& action) {
    // The text belongs to the record's type, not to this particular action.
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::kind; }, action);
}

tl::expected<ComputerAction, ActionFailures> read_action(const json& body) {
    Reader reader;
    // Until the kind is known there is no table to read by, so each of these early checks returns
    // at its first failure.
    if (!body.is_object()) {
        reader.fail("", "Input should be a JSON object");
        return tl::unexpected(std::move(reader.failures));
    }
    const auto action = body.find("action");
    if (action == body.end()) {
        reader.fail("action", "Field required");
        return tl::unexpected(std::move(reader.failures));
    }
    if (!action->is_string()) {
        reader.fail("action", "Input should be a valid string");
        return tl::unexpected(std::move(reader.failures));
    }
    const auto& kind = action->get_ref<const std::string&>();
    // Set before anything else can fail, so that every later failure names the kind, including an
    // unknown one exactly as it was sent.
    reader.kind = kind;
    bool known = false;
    auto record =
        read_kind(body, kind, reader, known, std::make_index_sequence<std::variant_size_v<ComputerAction>>{});
    // Must come before the test of record, which is empty in this case too but would then return
    // an empty list of failures.
    if (!known) {
        reader.fail("action", "Input should name one of the action kinds");
        return tl::unexpected(std::move(reader.failures));
    }
    if (!record) return tl::unexpected(std::move(reader.failures));
    return std::move(*record);
}

namespace {

// Watches a parse for a member name that one object holds twice; a parsed value would keep
// only the last one, so a body such as {"action": "wait", "action": "type_text"} is ambiguous.
class RepeatWatch {
  public:
    bool operator()(int, json::parse_event_t event, json& parsed) {
        using event_t = json::parse_event_t;
        switch (event) {
            case event_t::object_start:
            case event_t::array_start:
                // Objects and arrays share one stack, whose entries from bottom to top spell the
                // path to the current position.
                m_open.push_back({event == event_t::object_start, {}, {}, 0});
                break;
            case event_t::key: {
                auto& open = m_open.back();
                // Stored before the check because place() ends the path with the current key.
                open.key = parsed.get<std::string>();
                // The insertion fails when this object already had the name. Later repeats do not
                // replace the first place found.
                if (!open.keys.insert(open.key).second && !m_repeated) m_repeated = place();
                break;
            }
            case event_t::object_end:
            case event_t::array_end:
                m_open.pop_back();
                // The container has just been removed, so this counts it as one finished element
                // of the array around it, if there is one.
                element_done();
                break;
            case event_t::value:
                element_done();
                break;
        }
        // Returning true keeps every value; false would make the parser drop it from the result.
        return true;
    }

    /// The dotted place of the first repeated name ("action", "coordinates.x", "path.2.y").
    const std::optional<std::string>& repeated() const { return m_repeated; }

  private:
    struct Open {
        bool object;
        std::set<std::string> keys;
        std::string key;
        // Position of the element being parsed. With two finished points in "path" it is 2, so a
        // repeated "y" in the third is reported as "path.2.y".
        std::size_t index;
    };

    void element_done() {
        // Only arrays count their elements; objects are located by key. The stack is empty once
        // the outermost value is complete.
        if (!m_open.empty() && !m_open.back().object) ++m_open.back().index;
    }

    std::string place() const {
        std::string out;
        for (const auto& open : m_open) {
            if (!out.empty()) out += '.';
            out += open.object ? open.key : std::to_string(open.index);
        }
        return out;
    }

    std::vector<Open> m_open;
    std::optional<std::string> m_repeated;
};

}  // namespace

tl::expected<ComputerAction, ActionFailures> read_action_text(std::string_view body) {
    RepeatWatch watch;
    // The parser takes its callback by value, so without std::ref a copy would do the watching and
    // this object would stay empty.
    json parsed = json::parse(body, std::ref(watch), /*allow_exceptions=*/false);
    // With exceptions off, a syntax error shows only as a discarded value. It is tested first, so
    // broken text is reported as such even if a name was repeated before the break.
    if (parsed.is_discarded()) {
        return tl::unexpected(ActionFailures{{std::nullopt, "", "Body should be valid JSON"}});
    }
    if (watch.repeated()) {
        return tl::unexpected(
            ActionFailures{{std::nullopt, *watch.repeated(), "Member name appears more than once"}});
    }
    return read_action(parsed);
}

common::result<ComputerAction> build_action(std::string_view kind, const json& fields) {
    // Anything but an object is replaced by an empty one, so the required fields are still listed
    // as missing; the closing text then names the actual cause.
    json body = fields.is_object() ? fields : json::object();
    // Set after the copy, so the kind argument replaces any "action" the fields already held.
    body["action"] = std::string(kind);
    auto record = read_action(body);
    if (record) return std::move(*record);
    std::string text = fmt::format("Invalid {} record", kind);
    for (const auto& failure : record.error()) {
        // A failure with a place is joined by a semicolon: a wait without its duration gives
        // "Invalid wait record; duration: Field required".
        text += failure.field.empty() ? fmt::format(": {}", failure.message)
                                      : fmt::format("; {}: {}", failure.field, failure.message);
    }
    if (!fields.is_object()) text += "; the field values should be a JSON object";
    return common::fail(std::move(text));
}

ordered_json write_failures(const ActionFailures& failures) {
    ordered_json detail = ordered_json::array();
    for (const auto& failure : failures) {
        ordered_json item;
        // Failures found before the kind was known keep the key, with null as its value, so each
        // entry has the same three members.
        item["kind"] = failure.kind ? ordered_json(*failure.kind) : ordered_json(nullptr);
        item["field"] = failure.field;
        item["message"] = failure.message;
        detail.push_back(std::move(item));
    }
    ordered_json body;
    body["detail"] = std::move(detail);
    return body;
}

ordered_json write_action(const ComputerAction& action) {
    return std::visit(
        [](const auto& record) {
            using R = std::decay_t<decltype(record)>;
            ordered_json out;
            // Added before the fields so that it comes first in the output. The result has the
            // shape read_action accepts.
            out["action"] = std::string(R::kind);
            write_fields(out, record);
            return out;
        },
        action);
}

ordered_json write_coordinates(const Coordinates& point) {
    ordered_json out;
    out["x"] = point.x;
    out["y"] = point.y;
    return out;
}

// All six keys are written for success and failure alike; those passing through write_value show
// an empty optional as null.
ordered_json write_result(const FileOperationResult& result) {
    ordered_json out;
    out["success"] = result.success;
    out["message"] = write_value(result.message);
    out["data"] = write_value(result.data);
    out["name"] = write_value(result.name);
    out["size"] = write_value(result.size);
    out["media_type"] = write_value(result.media_type);
    return out;
}

ordered_json write_result(const ScreenshotResult& result) {
    ordered_json out;
    out["image"] = result.image;
    out["error"] = write_value(result.error);
    return out;
}

ordered_json write_result(const CursorPositionResult& result) {
    ordered_json out;
    out["x"] = result.x;
    out["y"] = result.y;
    return out;
}

// These overloads give callers outside the file the wire names, since the tables and enum_text are
// visible only here.
std::string_view to_text(MouseButton value) {
    return enum_text(value);
}
std::string_view to_text(PressState value) {
    return enum_text(value);
}
std::string_view to_text(ScrollDirection value) {
    return enum_text(value);
}
std::string_view to_text(ApplicationName value) {
    return enum_text(value);
}

}  // namespace pellkin::models
