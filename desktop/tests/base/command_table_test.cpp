/*
 * Sends commands through the invoke handler and checks which names are taken, how arguments are
 * decoded and refused, where a row runs and how an exception becomes a rejection. The table's
 * bodies mostly echo what they decoded, so the answer itself shows the decoding. Each test builds
 * its own fixture, whose `call` turns the responder's callback into a blocking result; sync, async
 * and serial rows can then be checked in the same way.
 */
#include "base/command_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/async_runtime.hpp"
#include "base/serial_worker.hpp"
#include "support/recording_app.hpp"

namespace {

using nlohmann::json;
using tarnwick::base::CommandArgs;
using tarnwick::base::Runs;

// When `handled` is false no answer was awaited, and the other two fields keep their defaults.
// Otherwise `value` holds the result or, with `ok` false, the error text.
struct Answer {
    bool handled = false;
    bool ok = false;
    json value;
};

// Rows shaped like the real ones; each body answers what it decoded.
tarnwick::base::CommandTable test_table() {
    // Bodies decode their arguments one by one and return at the first refusal, so a request with
    // several bad arguments reports only the earliest in the body's order.
    tarnwick::base::CommandTable table;
    table.add("get_skill_content", Runs::sync, [](CommandArgs& args) -> common::result<json> {
        auto id = args.text("skillId");
        if (!id) return common::fail(id.error());
        return json(*id);
    });
    table.add("get_skills_list", Runs::sync, [](CommandArgs& args) -> common::result<json> {
        // The result has two layers: the outer one fails on a wrong type, the inner one is empty
        // when the key is absent or null. `!search` therefore tests for a refusal, not for
        // absence.
        auto search = args.optional_text("search");
        if (!search) return common::fail(search.error());
        auto enabled = args.optional_flag("isEnabled");
        if (!enabled) return common::fail(enabled.error());
        auto builtin = args.optional_flag("isBuiltin");
        if (!builtin) return common::fail(builtin.error());
        auto page = args.optional_count("pageNo");
        if (!page) return common::fail(page.error());
        auto size = args.optional_count("pageSize");
        if (!size) return common::fail(size.error());
        // Absent values become null instead of being left out, so the array always has five places
        // and shows which argument was absent: `pageNo` 3 alone gives null, null, null, 3, null.
        auto or_null = [](const auto& v) { return v ? json(*v) : json(nullptr); };
        return json::array(
            {or_null(*search), or_null(*enabled), or_null(*builtin), or_null(*page), or_null(*size)});
    });
    table.add("set_skill_enabled", Runs::sync, [](CommandArgs& args) -> common::result<json> {
        auto id = args.text("skillId");
        if (!id) return common::fail(id.error());
        auto enabled = args.flag("enabled");
        if (!enabled) return common::fail(enabled.error());
        return json::array({*id, *enabled});
    });
    table.add("write_temp_file", Runs::sync, [](CommandArgs& args) -> common::result<json> {
        auto name = args.text("fileName");
        if (!name) return common::fail(name.error());
        auto content = args.byte_list("content");
        if (!content) return common::fail(content.error());
        // The echo is compared with an array of numbers such as [0,1,255], whether the request
        // carried a plain list or marked bytes.
        return json(*content);
    });
    table.add("get_diagnostics_status", Runs::sync, [](CommandArgs& args) -> common::result<json> {
        auto state = args.state<std::string>("diagnosticsState");
        if (!state) return common::fail(state.error());
        // The first star unwraps the result, the second reaches the managed string itself.
        return json(**state);
    });
    // No argument is decoded here, so the text comes from the body alone and has to arrive without
    // the `invalid args` prefix.
    table.add("fails_with_text", Runs::sync,
              [](CommandArgs&) -> common::result<json> { return common::fail("读取技能文件失败: gone"); });
    // This name and the next have rows of their own, so their refusal must come from the length
    // check and not from a missing row.
    table.add("exit_ap", Runs::sync, [](CommandArgs&) -> common::result<json> { return json("short"); });
    table.add("a_name_that_is_thirty_six_chars_long", Runs::sync,
              [](CommandArgs&) -> common::result<json> { return json("long"); });
    return table;
}

// The order of the members matters: `handle` is built from the application, the states and the
// runtime, so they are declared before it and destroyed after it.
struct Fixture {
    test_support::RecordingApp application;
    tarnwick::base::StateRegistry states;
    tarnwick::base::AsyncRuntime runtime{2};
    tarnwick::base::AppHandle handle{application, states, runtime, {}};
    tarnwick::base::CommandTable table = test_table();

    // Calls the handler and waits for the answer of a handled name.
    Answer call(const std::string& name, framework::Body body) {
        // Shared between this call and the responder, so the promise lives as long as either needs
        // it, even when the answer comes from another thread. A second answer would throw from
        // `set_value`.
        auto answered = std::make_shared<std::promise<std::pair<bool, json>>>();
        framework::Invocation invocation{
            name, std::move(body), "main",
            std::make_shared<framework::Responder>([answered](bool ok, json value) {
                answered->set_value({ok, std::move(value)});
            })};
        Answer answer;
        answer.handled = tarnwick::base::invoke_handler(table, handle, invocation);
        // A name that is not handled gets no answer, so waiting on the future would never end.
        if (!answer.handled) return answer;
        // Blocks until the responder has run. A handled row that never answers shows up as a
        // hanging test, not as a failed check.
        auto [ok, value] = answered->get_future().get();
        answer.ok = ok;
        answer.value = std::move(value);
        return answer;
    }
};

// Builds the expected refusal: key `pageNo`, command `get_skills_list` and detail `x` give
// "invalid args `pageNo` for command `get_skills_list`: x".
std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// The near misses differ from a real row by one capital, one trailing space or one missing letter,
// so matching that ignored case, trimmed or accepted a prefix would be noticed.
TEST(CommandNames, MatchExactlyAndOnlyWithinTheLengthRange) {
    Fixture f;
    const std::pair<const char*, bool> cases[] = {
        {"get_skill_content", true},
        {"Get_skill_content", false},
        {"get_skill_content ", false},
        {"get_skill_conten", false},
        {"exit_ap", false},                               // 7 characters, even though a row has it
        {"a_name_that_is_thirty_six_chars_long", false},  // 36 characters
        {"", false},
    };
    // Each name gets the same body with a `skillId`, though only `handled` is compared; whether
    // the row then succeeds is left to the argument tests.
    for (const auto& [name, handled] : cases) {
        EXPECT_EQ(f.call(name, json{{"skillId", "x"}}).handled, handled) << name;
    }
}

// Absence and null are kept apart for required keys, where each has its own text, but count as the
// same for optional ones. An array as the body has no keys, so a required key is reported as
// missing even if the array holds a fitting string.
TEST(CommandArguments, EachKindAcceptsItsValuesAndRefusesOthersWithTheExactText) {
    // `value` is the expected result when `ok` is true and the exact error text otherwise, so one
    // comparison serves both outcomes.
    struct Case {
        const char* command;
        json body;
        bool ok;
        json value;
    };
    const json none = nullptr;
    // Counts are tested at their edges: 18446744073709551615 is the largest 64-bit value and must
    // survive, while -1 is refused. What matters is how a number is written, not its value: 1.0
    // and 1e2 are whole but parse as floating point, so they are refused, and the text shows them
    // as `1` and `100`. Byte lists have the range 0 to 255, so 256 and -1 fail.
    const Case cases[] = {
        // text
        {"get_skill_content", json{{"skillId", "builtin:a"}}, true, "builtin:a"},
        {"get_skill_content", json::object(), false,
         invalid("skillId", "get_skill_content", "command get_skill_content missing required key skillId")},
        {"get_skill_content", json{{"skillId", nullptr}}, false,
         invalid("skillId", "get_skill_content", "invalid type: null, expected a value")},
        {"get_skill_content", json{{"skillId", 5}}, false,
         invalid("skillId", "get_skill_content", "invalid type: number, expected a string")},
        {"get_skill_content", json::array({"builtin:a"}), false,
         invalid("skillId", "get_skill_content", "command get_skill_content missing required key skillId")},
        // optional text, optional flags, optional counts
        {"get_skills_list", json::object(), true, json::array({none, none, none, none, none})},
        {"get_skills_list", json{{"isEnabled", nullptr}, {"search", nullptr}}, true,
         json::array({none, none, none, none, none})},
        {"get_skills_list",
         json::parse(
             R"({"search":"pdf","isEnabled":true,"isBuiltin":false,"pageNo":0,"pageSize":18446744073709551615})"),
         true, json::parse(R"(["pdf",true,false,0,18446744073709551615])")},
        {"get_skills_list", json{{"pageNo", 3}}, true, json::array({none, none, none, 3, none})},
        {"get_skills_list", json::parse(R"({"pageNo":-1})"), false,
         invalid("pageNo", "get_skills_list", "invalid value: integer `-1`, expected u64")},
        {"get_skills_list", json::parse(R"({"pageNo":1.5})"), false,
         invalid("pageNo", "get_skills_list", "invalid type: floating point `1.5`, expected u64")},
        {"get_skills_list", json::parse(R"({"pageSize":1.0})"), false,
         invalid("pageSize", "get_skills_list", "invalid type: floating point `1`, expected u64")},
        {"get_skills_list", json::parse(R"({"pageSize":1e2})"), false,
         invalid("pageSize", "get_skills_list", "invalid type: floating point `100`, expected u64")},
        {"get_skills_list", json{{"pageNo", "1"}}, false,
         invalid("pageNo", "get_skills_list", "invalid type: string, expected u64")},
        {"get_skills_list", json{{"isEnabled", "true"}}, false,
         invalid("isEnabled", "get_skills_list", "invalid type: string, expected a boolean")},
        {"get_skills_list", json{{"search", 1}}, false,
         invalid("search", "get_skills_list", "invalid type: number, expected a string")},
        // flag, decoded after the text before it
        {"set_skill_enabled", json{{"skillId", "a"}, {"enabled", false}}, true, json::array({"a", false})},
        {"set_skill_enabled", json{{"skillId", "a"}, {"enabled", "true"}}, false,
         invalid("enabled", "set_skill_enabled", "invalid type: string, expected a boolean")},
        {"set_skill_enabled", json{{"skillId", "a"}, {"enabled", 1}}, false,
         invalid("enabled", "set_skill_enabled", "invalid type: number, expected a boolean")},
        {"set_skill_enabled", json{{"enabled", "true"}}, false,
         invalid("skillId", "set_skill_enabled", "command set_skill_enabled missing required key skillId")},
        {"set_skill_enabled", json{{"skillId", "a"}}, false,
         invalid("enabled", "set_skill_enabled", "command set_skill_enabled missing required key enabled")},
        // byte list
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", {0, 1, 255}}}, true,
         json::array({0, 1, 255})},
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", json::array()}}, true, json::array()},
        // the page's long list, carried as bytes marked as a list, reads as that list; bytes of
        // another kind are not a list
        {"write_temp_file",
         json{{"fileName", "a.bin"}, {"content", json::binary({0, 1, 255}, framework::byte_list_subtype)}},
         true, json::array({0, 1, 255})},
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", json::binary({0, 1, 255})}}, false,
         invalid("content", "write_temp_file", "invalid type: binary, expected a sequence")},
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", "AAEC"}}, false,
         invalid("content", "write_temp_file", "invalid type: string, expected a sequence")},
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", {0, 256}}}, false,
         invalid("content", "write_temp_file", "invalid value: 256, expected u8")},
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", {-1}}}, false,
         invalid("content", "write_temp_file", "invalid value: -1, expected u8")},
        {"write_temp_file", json::parse(R"({"fileName":"a.bin","content":[1.0]})"), false,
         invalid("content", "write_temp_file", "invalid value: 1.0, expected u8")},
        {"write_temp_file", json{{"fileName", "a.bin"}, {"content", nullptr}}, false,
         invalid("content", "write_temp_file", "invalid type: null, expected a value")},
        // a body's own error text passes unchanged
        {"fails_with_text", json::object(), false, "读取技能文件失败: gone"},
    };
    // One fixture serves all the cases, as none of them changes the table or the managed states.
    Fixture f;
    for (const auto& c : cases) {
        const Answer answer = f.call(c.command, c.body);
        // Stops at a command that was not handled, because its empty answer would say nothing
        // about decoding. The two checks after it let the loop go on, so one run lists all the
        // mismatches.
        ASSERT_TRUE(answer.handled) << c.command;
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.body.dump();
        EXPECT_EQ(answer.value, c.value) << c.command << " " << c.body.dump();
    }
}

// The whole payload is bytes here, unlike the earlier cases with binary data under a key. It has
// no keys to look up, so even the optional `search` is refused instead of counting as absent.
TEST(CommandArguments, ARawBytePayloadIsRefusedForEveryKeyedKind) {
    Fixture f;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(
        f.call("get_skill_content", bytes).value,
        invalid("skillId", "get_skill_content",
                "command get_skill_content expected a value for key skillId but the IPC call used a bytes "
                "payload"));
    EXPECT_EQ(
        f.call("get_skills_list", bytes).value,
        invalid(
            "search", "get_skills_list",
            "command get_skills_list expected a value for key search but the IPC call used a bytes payload"));
}

// The same row is called before and after the state is managed, so the registry's content is the
// only difference between the two answers.
TEST(CommandArguments, AnUnmanagedStateIsRefusedAndAManagedOneInjected) {
    Fixture f;
    const Answer refused = f.call("get_diagnostics_status", json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(
        refused.value,
        "state not managed for field `diagnosticsState` on command `get_diagnostics_status`. You must call "
        "`.manage()` before using this command");
    // Holds the type that the row asks for with `state<std::string>`. It is added after the handle
    // was built, so the lookup has to see later additions.
    f.states.manage(std::make_shared<std::string>("managed"));
    EXPECT_EQ(f.call("get_diagnostics_status", json::object()).value, "managed");
}

TEST(CommandRunner, SyncRowsRunOnTheCallingThreadAndAsyncRowsOnTheRuntime) {
    Fixture f;
    // Both ids are written inside the bodies through references. `call` returns only after the
    // answer has arrived, so the locals are still alive then, and the promise and future order the
    // write on the other thread before the reads below.
    std::thread::id sync_thread;
    std::thread::id async_thread;
    f.table.add("sync_probe", Runs::sync, [&](CommandArgs&) -> common::result<json> {
        sync_thread = std::this_thread::get_id();
        return json(nullptr);
    });
    f.table.add("async_probe", Runs::async, [&](CommandArgs& args) -> common::result<json> {
        async_thread = std::this_thread::get_id();
        auto id = args.text("skillId");
        if (!id) return common::fail(id.error());
        return json(*id);
    });
    EXPECT_TRUE(f.call("sync_probe", json::object()).ok);
    EXPECT_EQ(sync_thread, std::this_thread::get_id());

    const Answer answer = f.call("async_probe", json{{"skillId", "x"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "x");
    EXPECT_NE(async_thread, std::this_thread::get_id());
    // A default id stands for no thread. Without this check, an id that was never written would
    // also pass the comparison above.
    EXPECT_NE(async_thread, std::thread::id());

    // Refusals of an async row come from its task too.
    EXPECT_EQ(f.call("async_probe", json::object()).value,
              invalid("skillId", "async_probe", "command async_probe missing required key skillId"));
}

TEST(CommandRunner, AnExceptionInAnyRunModeRejectsWithItsMessage) {
    // Shared by the sync and the async row, so both are expected to reject with the same text.
    const auto throws = [](CommandArgs&) -> common::result<json> {
        throw std::runtime_error("无法绑定代理端口");
    };
    // Runs everything twice, without and with a managed `SerialWorker`, since serial rows have to
    // reject with the same message in either setting. The suffix in the checks tells which pass
    // failed.
    for (const bool with_worker : {false, true}) {
        Fixture f;
        if (with_worker) f.states.manage(std::make_shared<tarnwick::base::SerialWorker>());
        f.table.add("sync_throws", Runs::sync, throws);
        f.table.add("async_throws", Runs::async, throws);
        // A serial row has two stages that can throw: the decoding, which returns the work, and
        // the work itself. This row fails in the first, the next one in the second.
        f.table.add_serial("serial_decode_throws",
                           [](CommandArgs&) -> common::result<tarnwick::base::SerialWork> {
                               // A different exception type from the other rows; what the two
                               // share is `std::exception`, whose `what()` gives the expected
                               // text.
                               throw std::out_of_range("解码失败");
                           });
        f.table.add_serial(
            "serial_work_throws", [](CommandArgs&) -> common::result<tarnwick::base::SerialWork> {
                return tarnwick::base::SerialWork(
                    []() -> common::result<framework::OrderedJson> { throw std::runtime_error("写入失败"); });
            });
        const std::pair<const char*, const char*> cases[] = {
            {"sync_throws", "无法绑定代理端口"},
            {"async_throws", "无法绑定代理端口"},
            {"serial_decode_throws", "解码失败"},
            {"serial_work_throws", "写入失败"},
        };
        for (const auto& [name, message] : cases) {
            // That this call returns at all is part of the test: an exception lost on another
            // thread would leave the promise unset and the wait without an end.
            const Answer answer = f.call(name, json::object());
            EXPECT_TRUE(answer.handled) << name;
            EXPECT_FALSE(answer.ok) << name << (with_worker ? " on the worker" : "");
            EXPECT_EQ(answer.value, message) << name << (with_worker ? " on the worker" : "");
        }
    }
}

}  // namespace
