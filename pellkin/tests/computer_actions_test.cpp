/*
 * Pins the JSON contract of the computer action model: which bodies are accepted, how they are
 * written back, and which fields are named when they are refused. Two tables drive the accept and
 * refuse cases through read_action_text, and plain tests cover the list of kinds, actions built in
 * code, and result records. Text becomes either an action or a list of failures, and the matching
 * writer turns that back into JSON for exact comparison. Change the tables together, because
 * several limits have their last accepted value in one and the first refused values in the other.
 */
#include "models/computer_actions.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace pellkin::models {
namespace {

using nlohmann::json;

// Folds both outcomes into one string, so an unexpected refusal fails the comparison with its
// failure list on display. The "refused: " prefix cannot begin a JSON object, so a refusal never
// equals an expected body.
std::string read_and_write(const std::string& body) {
    auto action = read_action_text(body);
    if (!action) return "refused: " + write_failures(action.error()).dump();
    return write_action(*action).dump();
}

struct Accepted {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    const char* body;
    // Compared byte for byte with the compact dump, so key order, nulls and the form of a number
    // count: 1000 and 1000.0 are different results here.
    const char* written;
};

class AcceptedBodies : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedBodies, AreWrittenWithEveryFieldInOrder) {
    EXPECT_EQ(read_and_write(GetParam().body), GetParam().written);
}

// Left-out fields come back with defaults, unknown keys such as clickCount or z vanish without a
// failure, x given as 10.0 becomes the integer 10, and a delay given as 1000 comes back as 1000.0.
// Limits are inclusive: 800 clicks, a wait of 120000 and box values of -1000 and 1000 pass. Click
// counts and key delays have no matching lower limit, so the smallest 64-bit integer and -1e300
// pass too.
INSTANTIATE_TEST_SUITE_P(
    Model, AcceptedBodies,
    testing::Values(
        Accepted{
            "click_defaults", R"({"action":"click_mouse"})",
            R"({"action":"click_mouse","coordinates":null,"button":"left","hold_keys":null,"click_count":1})"},
        Accepted{
            "camel_case_dropped", R"({"action":"click_mouse","clickCount":2,"holdKeys":["ctrl"]})",
            R"({"action":"click_mouse","coordinates":null,"button":"left","hold_keys":null,"click_count":1})"},
        Accepted{
            "explicit_nulls", R"({"action":"click_mouse","coordinates":null,"hold_keys":null})",
            R"({"action":"click_mouse","coordinates":null,"button":"left","hold_keys":null,"click_count":1})"},
        Accepted{"null_delay", R"({"delay":null,"text":"hi","action":"type_text"})",
                 R"({"action":"type_text","text":"hi","delay":null})"},
        Accepted{"longest_type_delay", R"({"action":"type_text","text":"hi","delay":1000})",
                 R"({"action":"type_text","text":"hi","delay":1000.0})"},
        Accepted{"empty_path", R"({"action":"drag_mouse","path":[]})",
                 R"({"action":"drag_mouse","path":[],"button":"left","hold_keys":null})"},
        Accepted{"two_number_box", R"({"action":"ui_tars_click","start_box":[0.5,1]})",
                 R"({"action":"ui_tars_click","start_box":[0.5,1.0]})"},
        Accepted{"screenshot_extra_keys", R"({"action":"screenshot","image":"x","coordinates":{"x":1}})",
                 R"({"action":"screenshot"})"},
        Accepted{"zero_fraction_integer", R"({"action":"move_mouse","coordinates":{"y":-3,"x":10.0,"z":1}})",
                 R"({"action":"move_mouse","coordinates":{"x":10,"y":-3}})"},
        Accepted{"longest_wait", R"({"action":"wait","duration":120000})",
                 R"({"action":"wait","duration":120000})"},
        Accepted{
            "negative_counts_and_waits", R"({"action":"click_mouse","click_count":-9223372036854775808})",
            R"({"action":"click_mouse","coordinates":null,"button":"left","hold_keys":null,"click_count":-9223372036854775808})"},
        Accepted{"farthest_points", R"({"action":"trace_mouse","path":[{"x":2147483647,"y":-2147483648}]})",
                 R"({"action":"trace_mouse","path":[{"x":2147483647,"y":-2147483648}],"hold_keys":null})"},
        Accepted{
            "most_clicks", R"({"action":"click_mouse","click_count":800})",
            R"({"action":"click_mouse","coordinates":null,"button":"left","hold_keys":null,"click_count":800})"},
        Accepted{"box_off_the_screen", R"({"action":"ui_tars_click","start_box":[-1000,0,1000,1]})",
                 R"({"action":"ui_tars_click","start_box":[-1000.0,0.0,1000.0,1.0]})"},
        Accepted{"negative_key_delay", R"({"action":"type_keys","keys":["a"],"delay":-1e300})",
                 R"({"action":"type_keys","keys":["a"],"delay":-1e+300})"},
        Accepted{
            "scroll_all_fields",
            R"({"action":"scroll","hold_keys":["shift"],"scroll_count":3,"direction":"down","coordinates":{"x":1,"y":2}})",
            R"({"action":"scroll","coordinates":{"x":1,"y":2},"direction":"down","scroll_count":3,"hold_keys":["shift"]})"},
        Accepted{"application_digit_name", R"({"action":"application","application":"1password"})",
                 R"({"action":"application","application":"1password"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// One valid body per kind with the key order the wire form must have.
struct Kind {
    const char* body;
    // Expected keys in writing order, including optional ones that the body leaves out: the
    // click_mouse body names only its action but must write five keys.
    std::vector<std::string> keys;
};

TEST(ActionModel, EveryKindReadsAndWritesItsFieldsInTableOrder) {
    const std::vector<Kind> kinds = {
        {R"({"action":"move_mouse","coordinates":{"x":1,"y":2}})", {"action", "coordinates"}},
        {R"({"action":"trace_mouse","path":[{"x":1,"y":2}]})", {"action", "path", "hold_keys"}},
        {R"({"action":"click_mouse"})", {"action", "coordinates", "button", "hold_keys", "click_count"}},
        {R"({"action":"press_mouse","press":"up"})", {"action", "coordinates", "button", "press"}},
        {R"({"action":"drag_mouse","path":[]})", {"action", "path", "button", "hold_keys"}},
        {R"({"action":"scroll","direction":"up"})",
         {"action", "coordinates", "direction", "scroll_count", "hold_keys"}},
        {R"({"action":"type_keys","keys":["a"]})", {"action", "keys", "delay"}},
        {R"({"action":"press_keys","keys":[],"press":"down"})", {"action", "keys", "press"}},
        {R"({"action":"type_text","text":""})", {"action", "text", "delay"}},
        {R"({"action":"paste_text","text":"x"})", {"action", "text"}},
        {R"({"action":"wait","duration":5})", {"action", "duration"}},
        {R"({"action":"application","application":"desktop"})", {"action", "application"}},
        {R"({"action":"write_file","path":"a","data":"QQ=="})", {"action", "path", "data"}},
        {R"({"action":"read_file","path":"a"})", {"action", "path"}},
        {R"({"action":"screenshot"})", {"action"}},
        {R"({"action":"cursor_position"})", {"action"}},
        {R"({"action":"ui_tars_click","start_box":[0,0,1,1]})", {"action", "start_box"}},
        {R"({"action":"ui_tars_left_double","start_box":[]})", {"action", "start_box"}},
        {R"({"action":"ui_tars_right_single","start_box":[1]})", {"action", "start_box"}},
        {R"({"action":"ui_tars_drag","start_box":[1],"end_box":[2]})", {"action", "start_box", "end_box"}},
        {R"({"action":"ui_tars_hotkey","key":"ctrl+c"})", {"action", "key"}},
        {R"({"action":"ui_tars_type","content":"x\n"})", {"action", "content"}},
        {R"({"action":"ui_tars_scroll","start_box":[],"direction":"down"})",
         {"action", "start_box", "direction"}},
        {R"({"action":"ui_tars_wait"})", {"action"}},
        {R"({"action":"ui_tars_finished","content":"done"})", {"action", "content"}},
    };
    // Ties the list to the variant: a new alternative without a row here stops the test. It
    // compares counts only, so each row needs a kind of its own for the list to cover them all.
    ASSERT_EQ(kinds.size(), std::variant_size_v<ComputerAction>);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.body);
        auto action = read_action_text(kind.body);
        // Leaves the whole test, not just this round, because the next line dereferences the
        // action; kinds later in the list are then not checked.
        ASSERT_TRUE(action.has_value());
        const auto written = write_action(*action);
        // items() walks the keys in stored order, and drag_mouse expects path before button and
        // hold_keys, an order that a key-sorted object could not give.
        std::vector<std::string> keys;
        for (const auto& item : written.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, kind.keys);
        EXPECT_EQ(written["action"], json::parse(kind.body)["action"]);
        EXPECT_EQ(action_kind(*action), written["action"].get<std::string>());
        // What is written reads back as the same record.
        auto again = read_action(json::parse(written.dump()));
        ASSERT_TRUE(again.has_value());
        // Parsing into a plain json object sorts the keys, so the second read may meet them in
        // another order than was written. Equal dumps show that the order comes from the writer
        // and that no default or number shifts on a second pass.
        EXPECT_EQ(write_action(*again).dump(), written.dump());
    }
}

struct Refused {
    const char* name;
    const char* body;
    // Empty when the body gives no kind as text, as with broken JSON, an array or an action of 3.
    // An unknown name is still reported as sent: Click_mouse keeps its capital letter.
    std::optional<std::string> kind;
    // Paths in the order the failures must come, joined with dots and counting list items from 0:
    // path.1.y is the y of the second point. An empty path stands for the whole body.
    std::vector<std::string> fields;
};

class RefusedBodies : public testing::TestWithParam<Refused> {};

TEST_P(RefusedBodies, NameEveryFailedField) {
    auto action = read_action_text(GetParam().body);
    ASSERT_FALSE(action.has_value());
    std::vector<std::string> fields;
    for (const auto& failure : action.error()) {
        fields.push_back(failure.field);
        EXPECT_EQ(failure.kind, GetParam().kind);
        EXPECT_FALSE(failure.message.empty());
    }
    // Comparing whole lists catches an extra, missing, repeated or reordered failure, which a
    // search for one field would let through.
    EXPECT_EQ(fields, GetParam().fields);
}

// Reading goes on after a failure: in several_failures, x has a fraction, y is missing, Left has a
// capital and the count is text, giving four paths in field order. Numbers are refused just past a
// limit as well as far beyond it: 801 clicks, a delay of 1000.5, or an x of 2147483648, one more
// than a signed 32-bit integer holds. Null is refused for button, press and scroll_count, though
// coordinates, hold_keys and the delay of type_text take it.
INSTANTIATE_TEST_SUITE_P(
    Model, RefusedBodies,
    testing::Values(
        Refused{"not_json", "{nope", std::nullopt, {""}}, Refused{"array", "[]", std::nullopt, {""}},
        Refused{"no_action", "{}", std::nullopt, {"action"}},
        Refused{"action_not_text", R"({"action":3})", std::nullopt, {"action"}},
        Refused{"unknown_kind", R"({"action":"Click_mouse"})", "Click_mouse", {"action"}},
        Refused{"several_failures",
                R"({"action":"click_mouse","coordinates":{"x":1.5},"button":"Left","click_count":"2"})",
                "click_mouse",
                {"coordinates.x", "coordinates.y", "button", "click_count"}},
        Refused{"nested_path",
                R"({"action":"trace_mouse","path":[{"x":1,"y":2},{"x":1,"y":true}],"hold_keys":[1]})",
                "trace_mouse",
                {"path.1.y", "hold_keys.0"}},
        Refused{"null_where_not_allowed",
                R"({"action":"press_mouse","button":null,"press":null})",
                "press_mouse",
                {"button", "press"}},
        Refused{"null_count",
                R"({"action":"scroll","direction":"up","scroll_count":null})",
                "scroll",
                {"scroll_count"}},
        Refused{
            "beyond_64_bits", R"({"action":"wait","duration":9223372036854775808})", "wait", {"duration"}},
        Refused{"huge_float", R"({"action":"wait","duration":1e300})", "wait", {"duration"}},
        Refused{"text_number_in_box",
                R"({"action":"ui_tars_drag","start_box":["0.5"]})",
                "ui_tars_drag",
                {"start_box.0", "end_box"}},
        Refused{"flag_delay", R"({"action":"type_keys","keys":["a"],"delay":false})", "type_keys", {"delay"}},
        Refused{"type_delay_past_bound",
                R"({"action":"type_text","text":"hi","delay":1000.5})",
                "type_text",
                {"delay"}},
        // Every number of every kind within what it is converted to and what an action may take.
        Refused{"wait_past_the_longest", R"({"action":"wait","duration":120001})", "wait", {"duration"}},
        Refused{"wait_of_years", R"({"action":"wait","duration":1000000000000})", "wait", {"duration"}},
        Refused{"largest_wait", R"({"action":"wait","duration":9223372036854775807})", "wait", {"duration"}},
        Refused{"clicks_past_the_most",
                R"({"action":"click_mouse","click_count":801})",
                "click_mouse",
                {"click_count"}},
        Refused{"steps_of_years",
                R"({"action":"scroll","direction":"up","scroll_count":1000000000000})",
                "scroll",
                {"scroll_count"}},
        Refused{"key_delay_of_years",
                R"({"action":"type_keys","keys":["a","b"],"delay":1000000000000})",
                "type_keys",
                {"delay"}},
        Refused{"key_delay_past_llround",
                R"({"action":"type_keys","keys":["a"],"delay":1e300})",
                "type_keys",
                {"delay"}},
        Refused{"key_delay_past_bound",
                R"({"action":"type_keys","keys":["a"],"delay":1000.5})",
                "type_keys",
                {"delay"}},
        Refused{
            "type_delay_huge", R"({"action":"type_text","text":"a","delay":1e300})", "type_text", {"delay"}},
        Refused{"point_past_the_desktop",
                R"({"action":"move_mouse","coordinates":{"x":2147483648,"y":0}})",
                "move_mouse",
                {"coordinates.x"}},
        Refused{"path_point_past_the_desktop",
                R"({"action":"drag_mouse","path":[{"x":0,"y":0},{"x":0,"y":-2147483649}]})",
                "drag_mouse",
                {"path.1.y"}},
        Refused{"click_point_huge",
                R"({"action":"click_mouse","coordinates":{"x":1e18,"y":1e18}})",
                "click_mouse",
                {"coordinates.x", "coordinates.y"}},
        Refused{"press_point_huge",
                R"({"action":"press_mouse","press":"down","coordinates":{"x":0,"y":4e9}})",
                "press_mouse",
                {"coordinates.y"}},
        Refused{"scroll_point_huge",
                R"({"action":"scroll","direction":"up","coordinates":{"x":-4e9,"y":0}})",
                "scroll",
                {"coordinates.x"}},
        Refused{"box_past_llround",
                R"({"action":"ui_tars_click","start_box":[1e300,0,1,1]})",
                "ui_tars_click",
                {"start_box.0"}},
        Refused{"double_box_far",
                R"({"action":"ui_tars_left_double","start_box":[0,0,1,1000.5]})",
                "ui_tars_left_double",
                {"start_box.3"}},
        Refused{"right_box_far",
                R"({"action":"ui_tars_right_single","start_box":[-1001,0,1,1]})",
                "ui_tars_right_single",
                {"start_box.0"}},
        Refused{"drag_boxes_far",
                R"({"action":"ui_tars_drag","start_box":[0,1e9,0,0],"end_box":[0,0,0,-1e9]})",
                "ui_tars_drag",
                {"start_box.1", "end_box.3"}},
        Refused{"scroll_box_far",
                R"({"action":"ui_tars_scroll","direction":"up","start_box":[0,0,5000,0]})",
                "ui_tars_scroll",
                {"start_box.2"}},
        Refused{"wrong_container",
                R"({"action":"move_mouse","coordinates":[1,2]})",
                "move_mouse",
                {"coordinates"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure names the field and the rule but not the value sent. Neither 42 nor the unknown key
// secret and its value may show up, which only a comparison of the complete text can prove.
TEST(ActionModel, FailuresAreWrittenAsDetailListWithoutValues) {
    auto action = read_action_text(R"({"action":"type_text","text":42,"secret":"hunter2"})");
    ASSERT_FALSE(action.has_value());
    const auto body = write_failures(action.error());
    EXPECT_EQ(
        body.dump(),
        R"({"detail":[{"kind":"type_text","field":"text","message":"Input should be a valid string"}]})");
    EXPECT_EQ(write_failures({{std::nullopt, "", "x"}}).dump(),
              R"({"detail":[{"kind":null,"field":"","message":"x"}]})");
}

// build_action takes the kind and the other fields separately, as JSON values made in code, and
// gives its refusal as one searchable string instead of a failure list. Defaults and limits must
// match those for text.
TEST(ActionModel, BuilderAppliesTheSameRules) {
    auto click = build_action("click_mouse", {{"coordinates", {{"x", 5}, {"y", 6}}}, {"button", "right"}});
    ASSERT_TRUE(click.has_value());
    const auto& record = std::get<ClickMouseAction>(*click);
    EXPECT_EQ(record.coordinates, (Coordinates{5, 6}));
    EXPECT_EQ(record.button, MouseButton::right);
    EXPECT_EQ(record.click_count, 1);

    // json::array forces a list around the point, while the inner pairs that begin with a string
    // become an object, giving one point with x 1 and y 2.
    auto drag = build_action("drag_mouse", {{"path", json::array({{{"x", 1}, {"y", 2}}})}});
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(std::get<DragMouseAction>(*drag).path.size(), 1u);

    auto bad_button = build_action("click_mouse", {{"button", "Left"}});
    ASSERT_FALSE(bad_button.has_value());
    EXPECT_NE(bad_button.error().find("button"), std::string::npos);

    // direction is the one field of scroll without a default, so an empty object is not enough.
    EXPECT_FALSE(build_action("scroll", json::object()).has_value());
    EXPECT_FALSE(build_action("jump", json::object()).has_value());

    // Numbers that no JSON text carries but a value built in code can: refused before any use.
    for (const double number :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        // Negative infinity must fail although -1e300 passes as a key delay, and NaN compares
        // false with any limit, so a check for numbers above the limit would refuse neither.
        EXPECT_FALSE(
            build_action("type_keys", {{"keys", json::array({"a"})}, {"delay", number}}).has_value());
        // type_text accepts a null delay, and nlohmann's dump writes non-finite numbers as null,
        // so a detour through text would turn this refusal into an accepted action.
        EXPECT_FALSE(build_action("type_text", {{"text", "a"}, {"delay", number}}).has_value());
        EXPECT_FALSE(
            build_action("ui_tars_click", {{"start_box", json::array({number, 0, 1, 1})}}).has_value());
        // duration is an integer, and converting an infinite or NaN double to an integer is
        // undefined in C++, so the refusal has to come before the conversion.
        EXPECT_FALSE(build_action("wait", {{"duration", number}}).has_value());
    }
}

TEST(ActionModel, ResultRecordsAreWrittenInOrderWithTheirNulls) {
    EXPECT_EQ(write_result(ScreenshotResult{"QUJD", std::nullopt}).dump(),
              R"({"image":"QUJD","error":null})");
    // An empty image stays an empty string; only an unset optional is written as null.
    EXPECT_EQ(write_result(ScreenshotResult{"", "no display"}).dump(),
              R"({"image":"","error":"no display"})");

    FileOperationResult written;
    written.success = true;
    written.message = "File written";
    EXPECT_EQ(
        write_result(written).dump(),
        R"({"success":true,"message":"File written","data":null,"name":null,"size":null,"media_type":null})");
    // Filled by position, so the order of the struct's members matters here: success, message,
    // data, name, size, media_type, the same as in the output.
    FileOperationResult read{true, std::nullopt, "QQ==", "a.txt", 1, "text/plain"};
    EXPECT_EQ(
        write_result(read).dump(),
        R"({"success":true,"message":null,"data":"QQ==","name":"a.txt","size":1,"media_type":"text/plain"})");

    EXPECT_EQ(write_result(CursorPositionResult{-1, 7}).dump(), R"({"x":-1,"y":7})");
}

}  // namespace
}  // namespace pellkin::models
