/*
 * Plays scripted assistant answers: the opening of a prompt selects a coroutine that writes
 * message parts into the store and publishes events step by step. `start` keeps one `Run` per
 * conversation and spawns `State::play`, which closes the answer itself unless `abort` or `forget`
 * ended the run first. A waiting script sleeps on its run's single timer; replies, releases and
 * aborts change the run and cancel that timer, so the woken script looks at the run again.
 * Requests are found by id across all conversations. A script that finds its run ended returns
 * false and writes nothing more.
 */
#include "scenario_player.hpp"

// GCC 12 pairs the operator delete of Asio's coroutine frames with the global operator new and
// warns on the coroutines below; the pairing is right (a compiler fault, mended in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/as_result.hpp"
#include "companion_client.hpp"
#include "conversation_store.hpp"
#include "event_hub.hpp"
#include "json_text.hpp"
#include "tool_showcase.hpp"
#include "workspace_paths.hpp"

namespace standin {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace {

using common::net::as_result;
// The default gap between two states, and the fallback when the text step from the environment is
// unset or out of range.
constexpr auto stream_step = std::chrono::milliseconds(20);
constexpr std::size_t stream_updates = 4;
// Caps for the two numbers of a "[burst ...]" prompt. The cap on parts also bounds the two vectors
// that `play_burst` allocates up front.
constexpr unsigned long burst_max_events = 10'000'000;
constexpr unsigned long burst_max_parts = 1'000'000;
constexpr auto slow_step = std::chrono::milliseconds(200);
constexpr auto slow_length = std::chrono::seconds(30);
// Caps for the two numbers of a "[long ...]" prompt. The text is built whole before its first
// update, so the first cap also bounds that memory.
constexpr unsigned long long_max_chars = 5'000'000;
constexpr unsigned long long_max_updates = 100'000;
constexpr std::size_t listed_max = 200;
// The blank belongs to the prefix, so that cutting it off leaves the inner prompt starting right
// at its own trigger.
constexpr std::string_view held_prefix = "[held] ";

// The text cut after 1/n, 2/n ... n/n of its characters (never inside a UTF-8 sequence).
std::vector<std::string> growing_prefixes(const std::string& text, std::size_t n) {
    // Byte offsets at which characters begin; bytes of the form 10xxxxxx continue a character and
    // are left out.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    std::vector<std::string> prefixes;
    for (std::size_t k = 1; k <= n; ++k) {
        // Whole characters, rounded down: 10 characters with n = 4 give 2, 5, 7 and 10.
        const std::size_t chars = starts.size() * k / n;
        // `starts[chars]` is the first byte after the wanted characters. At the full count there
        // is no such byte, so the size is used, and the last prefix is the whole text.
        const std::size_t cut = chars >= starts.size() ? text.size() : starts[chars];
        // Short texts repeat a cut: 2 characters with n = 4 give 0, 1, 1 and 2, and the second 1
        // is dropped. An empty text yields one empty prefix, so a part is still sent for it.
        if (!prefixes.empty() && prefixes.back().size() == cut) continue;
        prefixes.push_back(text.substr(0, cut));
    }
    return prefixes;
}

// A string is taken as it is, without the quotes `dump` would put around it; other values are
// shown as JSON.
std::string reply_text(const json& reply) {
    return reply.is_string() ? reply.get<std::string>() : reply.dump();
}

// A 1x1 PNG, so an option's picture needs no network.
constexpr const char* tiny_picture =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Where the hostile page of the tool showcase tries to write: STANDIN_ENGINE_MARKER_DIR, else
// the system's temporary folder.
std::string marker_dir() {
    // A variable set to empty text counts as unset.
    if (const char* dir = std::getenv("STANDIN_ENGINE_MARKER_DIR"); dir && *dir) return dir;
    std::error_code error;
    // This overload reports a failure through `error` instead of throwing, which leaves room for
    // the fixed fallback below.
    const auto temp = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : temp.string();
}

// "[name]" or "[name ARG]" at the start of the prompt: the argument (empty without one), or none
// when the prompt does not begin so.
std::optional<std::string> trigger_argument(const std::string& prompt, std::string_view name) {
    const std::string open = "[" + std::string(name);
    if (!prompt.starts_with(open)) return std::nullopt;
    const auto close = prompt.find(']', open.size());
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = prompt.substr(open.size(), close - open.size());
    if (rest.empty()) return std::string();
    // After the name only "]" or a blank may follow: "[risky]" asked for "risk" leaves `rest` as
    // "y" and is no match.
    if (rest.front() != ' ') return std::nullopt;
    // Blanks are trimmed at both ends: "[risk  LOW ]" gives "LOW". An argument of blanks alone
    // counts as empty, like "[risk]".
    const auto first = rest.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : rest.substr(first, rest.find_last_not_of(' ') - first + 1);
}

json todo_item(const char* id, const char* content, const char* status, const char* priority) {
    return {{"id", id}, {"content", content}, {"status", status}, {"priority", priority}};
}

// Puts a full-width semicolon between answers and ", " between the choices within one:
// [["A","B"],["C"]] becomes "A, B；C". A value that is no array is shown as JSON.
std::string join_answers(const json& answers) {
    std::string text;
    if (!answers.is_array()) return answers.dump();
    for (const auto& answer : answers) {
        // Looks at the text so far and not at the index, so empty answers at the front leave no
        // separator: [[],["C"]] gives "C".
        if (!text.empty()) text += "；";
        if (answer.is_array()) {
            std::string inner;
            for (const auto& item : answer) {
                if (!inner.empty()) inner += ", ";
                inner += item.is_string() ? item.get<std::string>() : item.dump();
            }
            text += inner;
        } else {
            text += answer.is_string() ? answer.get<std::string>() : answer.dump();
        }
    }
    return text;
}

// One 5,000-character stretch of the benchmark's reply: paragraphs, a list, two
// fenced code blocks and three formulas (ASCII only, so characters are bytes).
std::string long_unit(unsigned long index) {
    const std::string n = std::to_string(index);
    std::string unit;
    unit += "## Section " + n + "\n\n";
    unit += "This paragraph explains step " + n +
            " of the plan in plain words, with **bold** and *italic* text, a `code span` and a "
            "[link](https://example.com/section-" +
            n + ").\n\n";
    unit += "- first point of the list, kept short\n- second point, with `inline code`\n- third point\n\n";
    unit += "The energy follows $E = mc^2$ while the area is $A = \\pi r^2$ for every circle.\n\n";
    unit +=
        "```ts\nexport function total(values: number[]): number {\n  let sum = 0;\n"
        "  for (const value of values) sum += value;\n  return sum;\n}\n```\n\n";
    unit += "$$\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n$$\n\n";
    unit += "```python\ndef mean(values):\n    return sum(values) / len(values)\n```\n\n";
    // Added whole as long as it fits below 5,000 together with the two closing newlines, so the
    // loop stops at 4,997 bytes or less.
    const std::string filler =
        "Further text keeps the paragraph going so that the reply reads like a long answer from a "
        "model, sentence after sentence, until this stretch of the reply is full. ";
    while (unit.size() + filler.size() + 2 < 5000) unit += filler;
    // Blanks fill the rest up to 4,998. With the two newlines the unit is exactly 5,000 bytes and
    // ends its paragraph, so the next heading starts on a line of its own.
    unit.resize(4998, ' ');
    unit += "\n\n";
    return unit;
}

// "[word <argument>] rest": the argument up to the first "]" and the text after it (one
// blank dropped); none when the prompt has no closing bracket.
std::optional<std::pair<std::string, std::string>> bracket_argument(const std::string& prompt,
                                                                    std::string_view prefix) {
    // Uses only the length of `prefix`: the caller must already know that the prompt starts with
    // it.
    const std::size_t close = prompt.find(']', prefix.size());
    if (close == std::string::npos) return std::nullopt;
    std::string rest = prompt.substr(close + 1);
    // One blank is the separator; further ones belong to the text and are kept.
    if (rest.starts_with(' ')) rest.erase(0, 1);
    // "[write a.txt] hello" with the prefix "[write " gives "a.txt" and "hello".
    return std::make_pair(prompt.substr(prefix.size(), close - prefix.size()), std::move(rest));
}

// Writes `text` to `path`, creating its folders; false when that fails.
bool write_text(const std::string& path, const std::string& text) {
    // The error is not read here: if the folder is absent, the file cannot be opened, and the
    // stream's state at the end gives false.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, because closing flushes the buffer and a failed flush shows in the
    // stream's state only then.
    out.close();
    return static_cast<bool>(out);
}

// Gives empty text when there is no closing bracket. `is_workspace_prompt` asks for the bracket
// before "[file " and "[browser " prompts get here.
std::string argument_of(const std::string& prompt, std::string_view prefix) {
    const auto parsed = bracket_argument(prompt, prefix);
    return parsed ? parsed->first : std::string();
}

std::chrono::steady_clock::duration text_step_from_env() {
    const char* knob = std::getenv("STANDIN_ENGINE_TEXT_STEP_MS");
    // `atol` gives 0 for text that does not start with a number, so such text is treated like an
    // unset variable. Accepted are 1 to 10,000 ms; zero, negative and larger values fall back to
    // `stream_step`.
    const long ms = knob ? std::atol(knob) : 0;
    return ms > 0 && ms <= 10'000 ? std::chrono::steady_clock::duration(std::chrono::milliseconds(ms))
                                  : std::chrono::steady_clock::duration(stream_step);
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The task name "[schedule] <name>" asks for; a fixed one without a name.
std::string schedule_name(const std::string& prompt) {
    // Cuts by length alone, so the prompt must start with "[schedule]", which `play` checks before
    // the call.
    std::string name = prompt.substr(std::string_view("[schedule]").size());
    const auto first = name.find_first_not_of(' ');
    // Drops leading blanks only: "[schedule]  Report" gives "Report". A prompt with nothing but
    // blanks after the bracket gets the fixed name.
    name = first == std::string::npos ? std::string() : name.substr(first);
    return name.empty() ? std::string("每日简报") : name;
}

std::string long_markdown(unsigned long chars) {
    std::string text;
    // Adds whole units until there is enough and then cuts: 12,000 characters take three units,
    // the last one shortened. The units are ASCII, so the cut cannot split a character. Zero gives
    // empty text.
    for (unsigned long i = 1; text.size() < chars; ++i) text += long_unit(i);
    text.resize(chars);
    return text;
}

}  // namespace

// One answer being played: the assistant message, and what the script waits for.
struct Run {
    explicit Run(asio::io_context& io) : timer(io) {}
    std::string session_id;
    // The assistant message as JSON. Its "id" goes into the parts of this answer, and the message
    // is stored again when the answer fails or finishes.
    json info;
    // Set by `play` at the normal end and by `end_run` for an abort or a forgotten conversation.
    // Scripts look at it after their waits, since a cancelled timer alone does not tell why it was
    // cancelled.
    bool ended = false;
    // What the script sleeps on, in timed pauses as in open waits. Cancelling it is the way to
    // wake the script from outside.
    asio::steady_timer timer;
    /// Answers that arrived, by request id, until the script takes them.
    std::map<std::string, json> replies;
    // The ids of this run's open requests, so that `end_run` can take them out of
    // `State::requests`.
    std::vector<std::string> requests;
    /// Set by a test's release; a held scenario goes on from its hold.
    bool released = false;
    /// "[held] ": each timed step waits for a release instead of a pause.
    bool held_steps = false;
    /// Told once when the answer has ended, however it ended.
    std::function<void()> on_end;
};

// What the scripts and the public methods share. The scripts are coroutine members and use `this`
// after each wait, so the state must outlive any script that can still be resumed.
struct ScenarioPlayer::State {
    struct Request {
        // "permission", "question" or "security". Each reply method accepts its own kind only, so
        // an id cannot be answered through the wrong call.
        std::string kind;
        // The conversation named in the event. For a sub-agent's request this is the child and not
        // the conversation of the run.
        std::string session_id;
        // Weak, so that an open request does not keep a run alive by itself.
        std::weak_ptr<Run> run;
        // A security check whose first confirm fails ("[risk L fail-once]").
        bool fail_first_confirm = false;
    };

    asio::io_context& io;
    ConversationStore& store;
    EventHub& hub;
    // The run being played in each conversation, by conversation id. Ended runs are taken out, so
    // an entry here means that an answer is still going on.
    std::map<std::string, std::shared_ptr<Run>> runs;
    // The open requests of all runs, by request id. An entry goes when its reply arrives or when
    // its run is ended from outside.
    std::map<std::string, Request> requests;
    // Knob: STANDIN_ENGINE_FS_ROOT=<folder> takes every conversation folder below it for writes.
    std::string fs_root = env_text("STANDIN_ENGINE_FS_ROOT");
    // Knob: STANDIN_ENGINE_TEXT_STEP_MS=<ms> between the updates of a streamed text, so that a page
    // that draws once per frame shows the text growing.
    std::chrono::steady_clock::duration text_step = text_step_from_env();
    // Both callbacks may stay unset; the scripts test them before the call and play on without
    // them.
    ScenarioPlayer::TaskMaker make_task;
    ScenarioPlayer::CompanionLookup companion_url;

    State(asio::io_context& i, ConversationStore& s, EventHub& h) : io(i), store(s), hub(h) {}

    // Ends a run from outside its script. The mark and the cancelled timer make the script wake,
    // see `ended` and return. Removing the open requests means that a late reply finds no request
    // and is refused. The entry in `runs` is left to the caller.
    void end_run(Run& run) {
        run.ended = true;
        run.timer.cancel();
        for (const auto& id : run.requests) requests.erase(id);
        run.requests.clear();
        tell_end(run);
    }

    static void tell_end(Run& run) {
        if (!run.on_end) return;
        // Taken out and cleared before the call, so the callback runs once even if it leads back
        // here. The clearing is explicit because a moved-from `std::function` has no specified
        // content.
        const auto told = std::move(run.on_end);
        run.on_end = nullptr;
        told();
    }

    // Erases the entry only while it still holds this very run, so that a run which has been
    // replaced cannot remove its successor.
    void drop(const std::shared_ptr<Run>& run) {
        const auto it = runs.find(run->session_id);
        if (it != runs.end() && it->second == run) runs.erase(it);
    }

    // Builds a part without storing it. The caller fills in the rest and puts the same object
    // again for later states, so that these carry the same id.
    json new_part(const std::string& session_id, const std::string& message_id, const char* type) {
        json part = json::object();
        part["id"] = store.new_id("prt_");
        part["sessionID"] = session_id;
        part["messageID"] = message_id;
        part["type"] = type;
        return part;
    }

    // Empty text for a conversation the store does not know.
    std::string directory_of(const std::string& session_id) const {
        const auto info = store.find(session_id);
        return info ? text_of(*info, "directory") : std::string();
    }

    // Files a request the script then waits for, and announces it as `event`.
    void ask(const std::shared_ptr<Run>& run, const char* kind, const char* event, json properties) {
        // `properties` must hold "id" and "sessionID"; the id is the key under which the reply
        // will come back.
        const std::string id = text_of(properties, "id");
        requests[id] = Request{kind, text_of(properties, "sessionID"), run};
        run->requests.push_back(id);
        // Published after the request is filed, so that a reply to the event finds its entry.
        hub.publish(event, properties);
    }

    // Hands a reply to the waiting script: closes the request, keeps the reply under its id and
    // wakes the script through the timer. `request_id` must be open, which the public reply
    // methods check before they call this.
    void answer(const std::string& request_id, json reply) {
        const auto it = requests.find(request_id);
        const auto run = it->second.run.lock();
        requests.erase(it);
        // The run is gone, so there is nobody to wake; the request has been closed all the same.
        if (!run) return;
        std::erase(run->requests, request_id);
        // Kept by id, since the script may be waiting for another request of the same run at this
        // moment.
        run->replies[request_id] = std::move(reply);
        run->timer.cancel();
    }

    // Sleeps for `step` and tells whether the run still goes on. Replies and releases cancel the
    // same timer and can cut the pause short without ending the run, so the result comes from
    // `ended` and not from the timer's error. The run is taken by value, which keeps it alive
    // across the wait.
    awaitable<bool> pause(std::shared_ptr<Run> run, std::chrono::steady_clock::duration step = stream_step) {
        run->timer.expires_after(step);
        auto [ec] = co_await run->timer.async_wait(as_result);
        (void)ec;
        co_return !run->ended;
    }

    // Waits for the answer to `request_id`; false when the run ended first.
    awaitable<bool> wait_reply(std::shared_ptr<Run> run, std::string request_id) {
        // Looked at before the first sleep, because the reply may have come while the script
        // waited for something else, and again after each wake, because a release or another reply
        // cancels the same timer.
        while (!run->ended && !run->replies.contains(request_id)) {
            // There is no deadline: the script sleeps until somebody cancels the timer.
            run->timer.expires_at(asio::steady_timer::time_point::max());
            auto [ec] = co_await run->timer.async_wait(as_result);
            (void)ec;
        }
        co_return !run->ended;
    }

    // The answer `wait_reply` waited for, taken out of the run.
    static json take_reply(Run& run, const std::string& request_id) {
        // Call this only after `wait_reply` gave true: for an absent id `[]` would insert a null
        // and return that.
        json reply = std::move(run.replies[request_id]);
        run.replies.erase(request_id);
        return reply;
    }

    // A text part sent several times, each update with the whole text so far.
    awaitable<bool> stream_text(std::shared_ptr<Run> run, std::string session_id, std::string message_id,
                                std::string text, std::size_t updates = stream_updates) {
        // One part for all updates, so its id stays the same while the text grows.
        json part = new_part(session_id, message_id, "text");
        const auto prefixes = growing_prefixes(text, updates);
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            // The pauses lie between updates: four updates take three pauses, and a single one
            // goes out without any. In a held run this is also the number of releases needed.
            if (i > 0) {
                const bool alive = co_await step_pause(run);
                if (!alive) co_return false;
            }
            part["text"] = prefixes[i];
            store.put_part(part);
        }
        co_return true;
    }

    // Shows a "bash" call going through pending, running and completed, followed by a text.
    // Nothing is executed; command and output are fixed.
    awaitable<bool> play_tool(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = "bash";
        part["state"] = {{"status", "pending"}, {"input", json::object()}};
        store.put_part(part);
        bool alive = co_await pause(run);
        if (!alive) co_return false;
        const json input = {{"command", "echo hello"}, {"description", "打印问候"}};
        // Kept aside, because each new state replaces the whole object and has to name the same
        // start again.
        const std::int64_t start = now_ms();
        part["state"] = {{"status", "running"}, {"input", input}, {"time", {{"start", start}}}};
        store.put_part(part);
        alive = co_await pause(run);
        if (!alive) co_return false;
        part["state"] = {{"status", "completed"},
                         {"input", input},
                         {"output", "hello\n"},
                         {"time", {{"start", start}, {"end", now_ms()}}}};
        store.put_part(part);
        alive = co_await stream_text(run, sid, mid, "命令已执行完毕，输出为 hello。");
        co_return alive;
    }

    // "[schedule] <name>": the agent's "scheduler_create" tool creates a task of this conversation.
    awaitable<bool> play_schedule(std::shared_ptr<Run> run, std::string name) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = "scheduler_create";
        const json input = {{"name", name}, {"description", "创建定时任务：" + name}};
        part["state"] = {{"status", "running"}, {"input", input}, {"time", {{"start", now_ms()}}}};
        store.put_part(part);
        const bool alive = co_await pause(run);
        if (!alive) co_return false;
        // Without a task maker the call still completes, with an empty object as its output.
        const json task = make_task ? make_task(sid, name) : json::object();
        // The new state is built in full before it is assigned, so it can still read the start
        // time out of the running state it replaces.
        part["state"] = {{"status", "completed"},
                         {"input", input},
                         {"output", task.dump()},
                         {"time", {{"start", part["state"]["time"]["start"]}, {"end", now_ms()}}}};
        store.put_part(part);
        const std::string text = "已创建定时任务「" + name + "」。";
        const bool done = co_await stream_text(run, sid, mid, text);
        co_return done;
    }

    // "[write <name>] <text>": the text written into the conversation's folder by a "write" call.
    awaitable<bool> play_write(std::shared_ptr<Run> run, WriteTarget target, std::string content) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = "write";
        part["state"] = {{"status", "pending"}, {"input", json::object()}};
        store.put_part(part);
        bool alive = co_await pause(run);
        if (!alive) co_return false;

        // The part and the texts name `reported_path`; `disk_path` is used for the write alone.
        const json input = {{"filePath", target.reported_path}, {"content", content}};
        const std::int64_t start = now_ms();
        // The file is written before the "running" state is stored, so a failure goes from pending
        // straight to error and a running or completed call has its file on disk.
        if (!write_text(target.disk_path, content)) {
            part["state"] = {
                {"status", "error"}, {"input", input}, {"error", "写入失败: " + target.reported_path}};
            store.put_part(part);
            // True although the write failed: the answer as such is finished, and `play` must
            // still close it. False is for a run that ended.
            co_return true;
        }
        part["state"] = {{"status", "running"}, {"input", input}, {"time", {{"start", start}}}};
        store.put_part(part);
        alive = co_await pause(run);
        if (!alive) co_return false;
        part["state"] = {{"status", "completed"},
                         {"input", input},
                         {"output", ""},
                         {"metadata", json::object()},
                         {"time", {{"start", start}, {"end", now_ms()}}}};
        store.put_part(part);
        alive = co_await stream_text(run, sid, mid, "已写入 " + target.reported_path + "。");
        co_return alive;
    }

    // "[computer X Y]": the agent moves the pointer through the companion, as an engine does: the
    // action posted to the companion the page handed over, and the answer shown in the tool part.
    awaitable<bool> play_computer(std::shared_ptr<Run> run, long x, long y) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        const std::string task = "把鼠标移到 (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        const json input = {{"task", task}};
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = "computer_operation";
        part["state"] = {{"status", "pending"}, {"input", input}};
        store.put_part(part);
        bool alive = co_await pause(run);
        if (!alive) co_return false;
        const std::int64_t start = now_ms();
        part["state"] = {{"status", "running"}, {"input", input}, {"time", {{"start", start}}}};
        store.put_part(part);
        // Looked up on each play and not kept, so the address in force at this moment is used.
        const std::optional<std::string> base = companion_url ? companion_url() : std::nullopt;
        // Without a companion the tool part ends in an error, but the answer goes on to a closing
        // text and ends normally.
        if (!base) {
            part["state"] = {{"status", "error"},
                             {"input", input},
                             {"error", "未设置电脑操作助手（companion）：请先开启 Computer"},
                             {"time", {{"start", start}, {"end", now_ms()}}}};
            store.put_part(part);
            const std::string text = "没有可用的电脑操作助手。";
            alive = co_await stream_text(run, sid, mid, text);
            co_return alive;
        }
        const json action = {{"action", "move_mouse"}, {"coordinates", {{"x", x}, {"y", y}}}};
        // Named, not temporaries in the co_await's arguments: GCC 12 mishandles those.
        const std::string companion = *base;
        const CompanionAnswer answer = co_await post_computer_action(companion, action);
        // The request does not sleep on the run's timer, so an abort cannot wake the script during
        // it. The run is therefore checked here, before anything is written.
        if (run->ended) co_return false;
        if (!answer.reached) {
            part["state"] = {{"status", "error"},
                             {"input", input},
                             {"error", answer.error},
                             {"time", {{"start", start}, {"end", now_ms()}}}};
            store.put_part(part);
            const std::string text = "电脑操作失败：" + answer.error;
            alive = co_await stream_text(run, sid, mid, text);
            co_return alive;
        }
        // Success takes status 200, a JSON object and a true "success" in it. The object test
        // comes before `value`, which throws on other types; a missing key counts as false.
        const bool success =
            answer.status == 200 && answer.body.is_object() && answer.body.value("success", false);
        const json operations = json::array({json{{"operation", "move_mouse"}, {"success", success}}});
        // The operation is reported while the call runs; the card shows that progress until the
        // output arrives.
        part["state"] = {{"status", "running"},
                         {"input", input},
                         {"metadata", {{"operations", operations}}},
                         {"time", {{"start", start}}}};
        store.put_part(part);
        alive = co_await step_pause(run);
        if (!alive) co_return false;
        // The call is completed whatever the companion said: a refusal shows in `operations` and
        // in the closing text. A null body becomes empty output instead of the word "null".
        part["state"] = {{"status", "completed"},
                         {"input", input},
                         {"output", answer.body.is_null() ? std::string() : answer.body.dump()},
                         {"metadata", {{"operations", operations}}},
                         {"time", {{"start", start}, {"end", now_ms()}}}};
        store.put_part(part);
        const std::string place = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        const std::string text = success ? "鼠标已移到 " + place + "。"
                                         : "电脑操作未成功（" + std::to_string(answer.status) + "）。";
        alive = co_await stream_text(run, sid, mid, text);
        co_return alive;
    }

    // "[file <path>]" and "[browser <url>]": a side-panel tool part that names what to show.
    awaitable<bool> play_panel(std::shared_ptr<Run> run, std::string tool, std::string address) {
        // The call appears finished at once, without a pending or running state, so start and end
        // are the same moment. The address stands in the input and in the metadata.
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = tool;
        const std::int64_t now = now_ms();
        part["state"] = {{"status", "completed"},
                         {"input", {{"url", address}}},
                         {"output", ""},
                         {"metadata", {{"url", address}}},
                         {"time", {{"start", now}, {"end", now}}}};
        store.put_part(part);
        const bool alive = co_await stream_text(run, sid, mid, "已打开：" + address);
        co_return alive;
    }

    awaitable<bool> play_todo(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        const json first = json::array({todo_item("1", "读取需求", "in_progress", "high"),
                                        todo_item("2", "编写代码", "pending", "medium")});
        const json done = json::array({todo_item("1", "读取需求", "completed", "high"),
                                       todo_item("2", "编写代码", "completed", "medium")});
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = "todowrite";
        part["state"] = {{"status", "running"}, {"input", {{"todos", first}}}};
        store.put_part(part);
        hub.publish("todo.updated", {{"sessionID", sid}, {"todos", first}});
        bool alive = co_await pause(run);
        if (!alive) co_return false;
        part["state"] = {{"status", "completed"}, {"input", {{"todos", done}}}, {"output", done.dump()}};
        store.put_part(part);
        hub.publish("todo.updated", {{"sessionID", sid}, {"todos", done}});
        alive = co_await pause(run);
        if (!alive) co_return false;
        alive = co_await stream_text(run, sid, mid, "待办事项已全部完成。");
        co_return alive;
    }

    // A permission request for `patterns` in conversation `sid`; answers its id.
    std::string ask_permission(const std::shared_ptr<Run>& run, const std::string& sid, json patterns) {
        // `sid` need not be the run's own conversation: `play_subagent` asks in the child's name,
        // while the reply wakes the script of `run`.
        const std::string id = store.new_id("per_");
        ask(run, "permission", "permission.asked",
            {{"id", id}, {"sessionID", sid}, {"patterns", std::move(patterns)}});
        return id;
    }

    // Asks for the conversation's folder, waits and repeats the reply in a text. A refusal is a
    // reply like any other here and does not stop the answer.
    awaitable<bool> play_permission(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string id = ask_permission(run, sid, json::array({directory_of(sid)}));
        const bool answered = co_await wait_reply(run, id);
        if (!answered) co_return false;
        const json reply = take_reply(*run, id);
        const bool streamed =
            co_await stream_text(run, sid, text_of(run->info, "id"), "权限回复：" + reply_text(reply));
        co_return streamed;
    }

    // Two requests at once; the answer waits for both, in whatever order they come.
    awaitable<bool> play_two_permissions(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string directory = directory_of(sid);
        const std::string first = ask_permission(run, sid, json::array({directory}));
        const std::string second = ask_permission(run, sid, json::array({directory + "/docs/**"}));
        // Both requests are filed before this first wait, so they are open together. If the second
        // is answered first, its reply stays in `run->replies`, and the later wait for it returns
        // without sleeping.
        const bool answered_first = co_await wait_reply(run, first);
        if (!answered_first) co_return false;
        const json first_reply = take_reply(*run, first);
        const bool answered_second = co_await wait_reply(run, second);
        if (!answered_second) co_return false;
        const json second_reply = take_reply(*run, second);
        const bool streamed = co_await stream_text(
            run, sid, text_of(run->info, "id"),
            "第一个权限回复：" + reply_text(first_reply) + "；第二个权限回复：" + reply_text(second_reply));
        co_return streamed;
    }

    // A question request; answers its id.
    std::string ask_questions(const std::shared_ptr<Run>& run, json questions,
                              std::optional<unsigned long> timeout) {
        const std::string id = store.new_id("que_");
        json asked = {{"id", id}, {"sessionID", run->session_id}, {"questions", std::move(questions)}};
        // The timeout is passed on in the event and not applied here: `wait_reply` sets no limit
        // of its own. Without a timeout the "metadata" key is left out.
        if (timeout) asked["metadata"] = {{"timeout", *timeout}};
        ask(run, "question", "question.asked", std::move(asked));
        return id;
    }

    // Expects one of the two objects the public methods build, with "rejected" or with "answers".
    // The const `[]` needs its key to exist, so "rejected" is tested first.
    static std::string question_outcome(const json& reply) {
        return reply.contains("rejected") ? std::string("问题已被拒绝。")
                                          : "回答：" + join_answers(reply["answers"]);
    }

    awaitable<bool> play_question(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        const json options = json::array({json{{"label", "中文"}, {"description", "用中文回答"}},
                                          json{{"label", "English"}, {"description", "Answer in English"}}});
        const json questions = json::array({json{{"question", "用哪种语言回答？"},
                                                 {"header", "语言"},
                                                 {"options", options},
                                                 {"multiple", false},
                                                 {"custom", true}}});
        // The question tool's own part, as the engine shows the call beside the request.
        json tool = new_part(sid, mid, "tool");
        tool["callID"] = store.new_id("call_");
        tool["tool"] = "question";
        tool["state"] = {{"status", "pending"}, {"input", {{"questions", questions}}}};
        store.put_part(tool);
        const std::string id = ask_questions(run, questions, std::nullopt);
        const bool answered = co_await wait_reply(run, id);
        if (!answered) co_return false;
        const json reply = take_reply(*run, id);
        // A rejected question has no "answers"; the tool part then carries an empty list.
        const json answers = reply.contains("answers") ? reply["answers"] : json::array();
        // The call counts as completed after a rejection too; the output text tells the two cases
        // apart.
        tool["state"] = {{"status", "completed"},
                         {"input", {{"questions", questions}}},
                         {"metadata", {{"answers", answers}}},
                         {"output", question_outcome(reply)}};
        store.put_part(tool);
        const bool streamed = co_await stream_text(run, sid, mid, question_outcome(reply));
        co_return streamed;
    }

    // Two questions: a multiple choice of three (one option with a picture) and a free answer.
    awaitable<bool> play_two_questions(std::shared_ptr<Run> run, std::optional<unsigned long> timeout) {
        const json options =
            json::array({json{{"label", "文档"}, {"description", "整理说明文档"}},
                         json{{"label", "测试"}, {"image_url", tiny_picture}}, json{{"label", "发布"}}});
        const json questions = json::array({json{{"question", "这次要做哪些工作？"},
                                                 {"header", "工作"},
                                                 {"options", options},
                                                 {"multiple", true},
                                                 {"custom", true}},
                                            json{{"question", "还有什么要补充的？"}, {"multiple", false}}});
        // No tool part is stored in this scenario, so until the reply the questions exist in the
        // event alone.
        const std::string id = ask_questions(run, questions, timeout);
        const bool answered = co_await wait_reply(run, id);
        if (!answered) co_return false;
        const json reply = take_reply(*run, id);
        const bool streamed =
            co_await stream_text(run, run->session_id, text_of(run->info, "id"), question_outcome(reply));
        co_return streamed;
    }

    // A check of the security guard; medium and high risks wait for the user's decision.
    // "fail-once" after the level makes the first confirm of the check answer 500.
    awaitable<bool> play_risk(std::shared_ptr<Run> run, std::string level) {
        bool fail_once = false;
        // "MEDIUM fail-once" is split into the level "MEDIUM" and the flag. Any other text after
        // the first blank is dropped without effect.
        if (const auto space = level.find(' '); space != std::string::npos) {
            fail_once = level.substr(space + 1) == "fail-once";
            level = level.substr(0, space);
        }
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        const std::string id = store.new_id("sec_");
        json detected = {{"id", id},
                         {"sessionID", sid},
                         {"result", {{"riskLevel", level}, {"riskDesc", "将删除工作目录中的 3 个文件"}}}};
        // These two are announced without filing a request, so `confirm_security` answers unknown
        // for their id. Any other level, a misspelt one or one in lower case included, waits for a
        // decision.
        if (level == "SAFE" || level == "LOW") {
            hub.publish("security.risk_detected", detected);
            const bool streamed =
                co_await stream_text(run, sid, mid, "风险等级 " + level + "，无需确认，已继续执行。");
            co_return streamed;
        }
        ask(run, "security", "security.risk_detected", std::move(detected));
        // Set after `ask`, which creates the entry with the flag off. The id is held in its own
        // variable because `detected` has been moved from.
        requests[id].fail_first_confirm = fail_once;
        const bool answered = co_await wait_reply(run, id);
        if (!answered) co_return false;
        const json action = take_reply(*run, id);
        // Announced by the script once it wakes, whereas replies to permissions and questions are
        // announced by the public methods themselves.
        hub.publish("security.risk_resolved", {{"sessionID", sid}, {"requestID", id}});
        const bool streamed = co_await stream_text(run, sid, mid, "安全确认：" + reply_text(action));
        co_return streamed;
    }

    // One finished call of each tool the page draws, then a closing text.
    awaitable<bool> play_tools(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        // The calls are stored back to back; the one pause comes after the last of them.
        for (auto& call : showcase_tool_calls(directory_of(sid), marker_dir())) {
            json part = new_part(sid, mid, "tool");
            part["callID"] = store.new_id("call_");
            part["tool"] = std::move(call.tool);
            part["state"] = std::move(call.state);
            store.put_part(part);
        }
        const bool alive = co_await pause(run);
        if (!alive) co_return false;
        const bool streamed = co_await stream_text(run, sid, mid, "工具演示完毕。");
        co_return streamed;
    }

    // A sub-agent's conversation under `sid`: the task part naming it, its user message and the
    // answer it is about to give.
    struct Subagent {
        json task;
        json answer;
    };

    // Sets up the child conversation, the parent's task part that names it, the child's user
    // message with its text and an answer without parts, and marks the child busy. The caller gets
    // the task and the answer back, since it has to store both again when the sub-agent is done.
    Subagent open_subagent(const std::string& sid, const std::string& mid, const std::string& directory) {
        const json child = store.create(directory, std::nullopt, sid);
        const std::string cid = text_of(child, "id");
        const std::string prompt = "列出工作目录中的文件";

        json task = new_part(sid, mid, "tool");
        task["callID"] = store.new_id("call_");
        task["tool"] = "task";
        const json input = {
            {"description", "检查工作目录"}, {"prompt", prompt}, {"subagent_type", "general"}};
        task["state"] = {{"status", "running"}, {"input", input}, {"metadata", {{"sessionId", cid}}}};
        store.put_part(task);

        const json user = {{"id", store.new_id("msg_")},
                           {"sessionID", cid},
                           {"role", "user"},
                           {"time", {{"created", now_ms()}}}};
        store.put_message(user);
        json user_text = new_part(cid, text_of(user, "id"), "text");
        user_text["text"] = prompt;
        store.put_part(user_text);
        json answer = {{"id", store.new_id("msg_")},
                       {"sessionID", cid},
                       {"role", "assistant"},
                       {"parentID", text_of(user, "id")},
                       {"time", {{"created", now_ms()}}}};
        store.put_message(answer);
        // The child has no `Run` of its own, so its status is set directly, here and at the end of
        // the sub-agent's work.
        store.set_status(cid, "busy");
        return {std::move(task), std::move(answer)};
    }

    awaitable<bool> play_subagent(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        const std::string directory = directory_of(sid);
        Subagent agent = open_subagent(sid, mid, directory);
        const std::string cid = text_of(agent.answer, "sessionID");

        // The event names the child conversation, but the request is filed for the parent's run,
        // whose script is the one that waits.
        const std::string id = ask_permission(run, cid, json::array({directory}));
        bool alive = co_await wait_reply(run, id);
        if (!alive) co_return false;
        const std::string reply = reply_text(take_reply(*run, id));
        // Written into the child's answer, while the pauses between the updates still run on the
        // parent's timer, so an abort of the parent stops this text too.
        alive = co_await stream_text(run, cid, text_of(agent.answer, "id"), "子代理获得权限：" + reply);
        if (!alive) co_return false;
        // The child is closed first, with completion time, stored message and idle status; the
        // parent's task part is completed only afterwards.
        agent.answer["time"]["completed"] = now_ms();
        store.put_message(agent.answer);
        store.set_status(cid, "idle");

        // Changes two fields in place, so the input and the child's id in the metadata stay as
        // `open_subagent` set them.
        agent.task["state"]["status"] = "completed";
        agent.task["state"]["output"] = "子任务已完成";
        store.put_part(agent.task);
        alive = co_await stream_text(run, sid, mid, "子代理已完成任务。");
        co_return alive;
    }

    awaitable<bool> play_error(std::shared_ptr<Run> run) {
        const bool alive = co_await pause(run);
        if (!alive) co_return false;
        const json error = {{"name", "APIError"},
                            {"data", {{"message", "模型服务暂时不可用"}, {"statusCode", 500}}}};
        // Written into `run->info` and not into a copy, so the message that `play` stores again at
        // the end still carries the error.
        run->info["error"] = error;
        store.put_message(run->info);
        hub.publish("session.error", {{"sessionID", run->session_id}, {"error", error}});
        // True, because a failed answer is a finished one for `play`, which then adds the
        // completion time and sets the status to idle.
        co_return true;
    }

    // One text part that gains a sentence every 200 ms for 30 s.
    awaitable<bool> play_slow(std::shared_ptr<Run> run) {
        json part = new_part(run->session_id, text_of(run->info, "id"), "text");
        std::string text;
        // Dividing two durations gives a plain count: 30 s by 200 ms makes 150 sentences.
        const auto sentences = slow_length / slow_step;
        for (long i = 1; i <= sentences; ++i) {
            text += "第 " + std::to_string(i) + " 句：回答还在慢慢写。";
            part["text"] = text;
            store.put_part(part);
            // Comes after each sentence, the last one included, so the run stays busy for the full
            // length.
            const bool alive = co_await pause(run, slow_step);
            if (!alive) co_return false;
        }
        co_return true;
    }

    // The rest of the prompt, byte for byte, as one text part in one update.
    awaitable<bool> play_echo(std::shared_ptr<Run> run, std::string rest) {
        // The pause comes before the part is made, so an abort during it leaves the message
        // without any part.
        const bool alive = co_await pause(run);
        if (!alive) co_return false;
        json part = new_part(run->session_id, text_of(run->info, "id"), "text");
        part["text"] = std::move(rest);
        store.put_part(part);
        co_return true;
    }

    // Waits until a test releases the run; false when the run ended first. A release lets one
    // hold go by: the next one waits for the next release.
    awaitable<bool> hold(std::shared_ptr<Run> run) {
        // `released` is a flag and not a mere wake-up: a release that comes while the script is
        // busy elsewhere is kept and opens the next hold at once. Replies cancel the same timer,
        // hence the loop.
        while (!run->ended && !run->released) {
            run->timer.expires_at(asio::steady_timer::time_point::max());
            auto [ec] = co_await run->timer.async_wait(as_result);
            (void)ec;
        }
        run->released = false;
        co_return !run->ended;
    }

    // The pause between the states a page is to show one by one (the updates of a streamed text,
    // an operation reported while its call runs): a release for a held answer, however late the
    // page draws, else the text step.
    awaitable<bool> step_pause(std::shared_ptr<Run> run) {
        if (run->held_steps) {
            const bool alive = co_await hold(run);
            co_return alive;
        }
        const bool alive = co_await pause(run, text_step);
        co_return alive;
    }

    // Reasoning in several updates, its end in one more, then the answer's text. A held run keeps
    // its reasoning open until a test releases it, so a page is seen in the thinking state
    // however late it draws.
    awaitable<bool> play_reasoning(std::shared_ptr<Run> run, bool held) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        json part = new_part(sid, mid, "reasoning");
        const std::int64_t start = now_ms();
        const auto prefixes = growing_prefixes("先理解问题，再列出要点，最后组织答案。", stream_updates);
        for (const auto& prefix : prefixes) {
            part["text"] = prefix;
            part["time"] = {{"start", start}};
            store.put_part(part);
            // Slow enough for a page to show the thinking state before it ends.
            const bool alive = co_await pause(run, slow_step);
            if (!alive) co_return false;
        }
        // `held` comes from "[reasoning held]" and is not `held_steps`. "[held] [reasoning]" goes
        // through the reasoning on timed pauses and waits for releases only between the updates of
        // the answer's text.
        if (held && !co_await hold(run)) co_return false;
        part["time"] = {{"start", start}, {"end", now_ms()}};
        store.put_part(part);
        const bool alive = co_await stream_text(run, sid, mid, "思考完毕，这是答案。");
        co_return alive;
    }

    // Part updates written back to back, spread round-robin over `parts` text parts.
    void play_burst(Run& run, unsigned long events, unsigned long parts) {
        // Runs through without a single wait, so the script cannot be woken or stopped between two
        // updates. `parts` must be at least 1, as it is used as a divisor; `play` sees to that.
        const std::string mid = text_of(run.info, "id");
        std::vector<json> slots(parts);
        std::vector<unsigned long> counts(parts, 0);
        // Room for the fixed words and two numbers of 20 digits, which come to 59 characters.
        char text[96];
        for (unsigned long k = 0; k < events; ++k) {
            // Five events over two parts go to parts 0, 1, 0, 1, 0, so part 0 ends at update 3 and
            // part 1 at update 2.
            const unsigned long j = k % parts;
            // A part is made at its first update, so with fewer events than parts the remaining
            // slots stay null and are not stored.
            if (slots[j].is_null()) slots[j] = new_part(run.session_id, mid, "text");
            std::snprintf(text, sizeof text, "burst part %lu update %lu", j, ++counts[j]);
            slots[j]["text"] = text;
            store.put_part(slots[j]);
        }
    }

    // `target` holds something useful only if `allowed` is true. `refusal` is filled in either way
    // and read only when `allowed` is false.
    struct FileScenario {
        bool allowed = false;
        WriteTarget target;
        std::string content;
        std::string refusal;
    };

    // What "[write <name>] <text>" asks for, worked out before the answer plays.
    FileScenario write_scenario(const std::string& prompt, const std::string& directory) const {
        FileScenario scenario;
        // Without a closing bracket there is no target and the name is empty, so the prompt ends
        // as a refusal.
        const auto parsed = bracket_argument(prompt, "[write ");
        const std::string name = parsed ? parsed->first : std::string();
        // `write_target` decides whether the name can be used; no target means that nothing is
        // written.
        const auto target = parsed ? write_target(fs_root, directory, name) : std::nullopt;
        scenario.allowed = target.has_value();
        if (target) scenario.target = *target;
        if (parsed) scenario.content = parsed->second;
        scenario.refusal = "无法写入 " + name + "：文件名须在会话目录之内。";
        return scenario;
    }

    // "[write " counts even without "]", so that `write_scenario` can refuse it. "[file " and
    // "[browser " without the bracket go on to the later choices in `play`.
    static bool is_workspace_prompt(const std::string& prompt) {
        return prompt.starts_with("[write ") ||
               ((prompt.starts_with("[file ") || prompt.starts_with("[browser ")) &&
                prompt.find(']') != std::string::npos);
    }

    // The scenarios the workspace panel follows: a file written, a file or folder shown, a page shown.
    awaitable<bool> play_workspace(std::shared_ptr<Run> run, std::string prompt) {
        const std::string directory = directory_of(run->session_id);
        if (prompt.starts_with("[file ")) {
            const bool alive =
                co_await play_panel(run, "tab_file", pointed_path(directory, argument_of(prompt, "[file ")));
            co_return alive;
        }
        if (prompt.starts_with("[browser ")) {
            const bool alive = co_await play_panel(run, "tab_browser", argument_of(prompt, "[browser "));
            co_return alive;
        }
        // Of the three openings that `is_workspace_prompt` lets in, only "[write " is left at this
        // point.
        const FileScenario scenario = write_scenario(prompt, directory);
        if (!scenario.allowed) {
            const bool alive =
                co_await stream_text(run, run->session_id, text_of(run->info, "id"), scenario.refusal);
            co_return alive;
        }
        const bool alive = co_await play_write(run, scenario.target, scenario.content);
        co_return alive;
    }

    // "列出工作区文件": the "list" tool reads the conversation's folder, all of it, after the step in
    // which the agent decides to; its output names the files (the first `listed_max` of them).
    awaitable<bool> play_listing(std::shared_ptr<Run> run) {
        const std::string sid = run->session_id;
        const std::string mid = text_of(run->info, "id");
        const std::string directory = directory_of(sid);
        json part = new_part(sid, mid, "tool");
        part["callID"] = store.new_id("call_");
        part["tool"] = "list";
        const json input = {{"path", directory}};
        const std::int64_t start = now_ms();
        part["state"] = {{"status", "running"}, {"input", input}, {"time", {{"start", start}}}};
        store.put_part(part);
        if (!co_await step_pause(run)) co_return false;
        // Read after the pause, so files that appear while the step is held are still in the list.
        std::vector<std::string> files;
        std::error_code error;
        const std::filesystem::path root(directory);
        // The calls that take `error` do not throw: a folder that cannot be opened gives an empty
        // list, and a failing step ends the walk with the files found so far.
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error)) files.push_back(it->path().lexically_relative(root).string());
        }
        // A directory walk has no specified order; sorting makes the output repeatable and settles
        // which files fall under the limit.
        std::sort(files.begin(), files.end());
        std::string output;
        // The limit shortens the listing and not the count: 230 files give 200 names and a line
        // for the other 30, and the closing text says 230.
        for (std::size_t i = 0; i < files.size() && i < listed_max; ++i) output += files[i] + "\n";
        if (files.size() > listed_max)
            output += "…（另有 " + std::to_string(files.size() - listed_max) + " 个文件）\n";
        part["state"] = {{"status", "completed"},
                         {"input", input},
                         {"output", output},
                         {"time", {{"start", start}, {"end", now_ms()}}}};
        store.put_part(part);
        // A single update has no pause in it, so a held listing needs just one release, the one
        // before the folder is read.
        const bool alive = co_await stream_text(
            run, sid, mid, "工作区共有 " + std::to_string(files.size()) + " 个文件。", 1);
        co_return alive;
    }

    // Stores the answer without parts, marks the conversation busy, plays the one script the
    // prompt selects and closes the answer. Run and prompt are taken by value, because the
    // coroutine goes on after `start` has returned.
    awaitable<void> play(std::shared_ptr<Run> run, std::string prompt) {
        // "[held] <prompt>": the answer to <prompt>, each step held until a test releases it.
        if (prompt.starts_with(held_prefix)) {
            run->held_steps = true;
            // Cut off so that the triggers below see the inner prompt as if it stood alone.
            prompt.erase(0, held_prefix.size());
        }
        store.put_message(run->info);
        store.set_status(run->session_id, "busy");
        bool alive = true;
        unsigned long events = 0;
        unsigned long parts = 0;
        long pointer_x = 0;
        long pointer_y = 0;
        // Triggers with an argument are read before the choice: GCC 12 mishandles temporaries
        // made inside a co_await's arguments.
        const auto question_argument = trigger_argument(prompt, "question2");
        const bool two_questions = question_argument.has_value();
        std::optional<unsigned long> question_timeout;
        unsigned long timeout_seconds = 0;
        // "[question2 30]" gives a timeout of 30. Without a readable number it stays unset, and
        // the event then carries none.
        if (two_questions && std::sscanf(question_argument->c_str(), "%lu", &timeout_seconds) == 1)
            question_timeout = timeout_seconds;
        const std::string task_name =
            prompt.starts_with("[schedule]") ? schedule_name(prompt) : std::string();
        const auto risk_argument = trigger_argument(prompt, "risk");
        // A bare "[risk]" means HIGH. An empty level therefore means that the prompt is no risk
        // trigger, which the choice below relies on.
        const std::string risk_level = !risk_argument           ? std::string()
                                       : risk_argument->empty() ? "HIGH"
                                                                : *risk_argument;
        // The first match wins. The closing bracket in the compared text keeps "[tool]" apart from
        // "[tools]" and "[permission]" apart from "[permission2]", so their order does not matter.
        if (prompt.starts_with("[tool]")) {
            alive = co_await play_tool(run);
        } else if (prompt.starts_with("[todo]")) {
            alive = co_await play_todo(run);
        } else if (prompt.starts_with("[permission]")) {
            alive = co_await play_permission(run);
        } else if (prompt.starts_with("[permission2]")) {
            alive = co_await play_two_permissions(run);
        } else if (prompt.starts_with("[question]")) {
            alive = co_await play_question(run);
        } else if (two_questions) {
            alive = co_await play_two_questions(run, question_timeout);
        } else if (!risk_level.empty()) {
            alive = co_await play_risk(run, risk_level);
        } else if (prompt.starts_with("[tools]")) {
            alive = co_await play_tools(run);
        } else if (prompt.starts_with("[subagent]")) {
            alive = co_await play_subagent(run);
        } else if (prompt.starts_with("[error]")) {
            alive = co_await play_error(run);
        } else if (prompt.starts_with("[slow]")) {
            alive = co_await play_slow(run);
        } else if (prompt.starts_with("[echo] ")) {
            // Seven is the length of "[echo] " with its blank; whatever follows is passed on
            // untouched, further blanks included.
            alive = co_await play_echo(run, prompt.substr(7));
        } else if (prompt.starts_with("[schedule]")) {
            alive = co_await play_schedule(run, task_name);
        } else if (prompt.starts_with("[reasoning held]")) {
            alive = co_await play_reasoning(run, true);
        } else if (prompt.starts_with("[reasoning]")) {
            alive = co_await play_reasoning(run, false);
        } else if (prompt.starts_with(listing_prompt)) {
            alive = co_await play_listing(run);
        } else if (is_workspace_prompt(prompt)) {
            alive = co_await play_workspace(run, prompt);
        } else if (std::sscanf(prompt.c_str(), "[computer %ld %ld]", &pointer_x, &pointer_y) == 2) {
            // Reached once both numbers were read. With one number or none, the prompt goes on to
            // the choices below.
            alive = co_await play_computer(run, pointer_x, pointer_y);
        } else if (std::sscanf(prompt.c_str(), "[long %lu %lu]", &events, &parts) == 2) {
            // Here `events` counts characters and `parts` updates.
            alive = co_await stream_text(run, run->session_id, text_of(run->info, "id"),
                                         long_markdown(std::min(events, long_max_chars)),
                                         std::clamp(parts, 1UL, long_max_updates));
        } else if (std::sscanf(prompt.c_str(), "[burst %lu %lu]", &events, &parts) == 2) {
            // At least one part, since `play_burst` divides by the number. Zero events are allowed
            // and store no part at all.
            play_burst(*run, std::min(events, burst_max_events), std::clamp(parts, 1UL, burst_max_parts));
        } else {
            // Everything else lands here and is quoted back, a "[long ...]" or "[burst ...]"
            // prompt without two readable numbers included.
            alive = co_await stream_text(run, run->session_id, text_of(run->info, "id"),
                                         "收到：" + prompt + "。这段回答分几次送出。");
        }
        // An aborted answer was ended by the abort itself.
        if (!alive || run->ended) co_return;
        // The normal end: the script is past its last wait, so there is no timer to cancel as in
        // `end_run`.
        run->ended = true;
        run->info["time"]["completed"] = now_ms();
        // The finished message is stored before the status turns idle, so that whoever acts on the
        // status finds the completion time in place.
        store.put_message(run->info);
        store.set_status(run->session_id, "idle");
        // Taken out of `runs` before the callback is told, so a callback that starts the next
        // answer in this conversation finds no old run to abort.
        drop(run);
        tell_end(*run);
    }
};

// Must agree with the way `play` reads a prompt: it skips the same optional "[held] " and compares
// the same opening. True for the listing prompt, held or not, and false for the rest.
bool answers_send_at_end(std::string_view prompt) {
    if (prompt.starts_with(held_prefix)) prompt.remove_prefix(held_prefix.size());
    return prompt.starts_with(listing_prompt);
}

ScenarioPlayer::ScenarioPlayer(asio::io_context& io, ConversationStore& store, EventHub& hub)
    : m_state(std::make_unique<State>(io, store, hub)) {}

// Defined here, where `State` is complete: `unique_ptr` needs the full type to delete it.
ScenarioPlayer::~ScenarioPlayer() = default;

void ScenarioPlayer::start(const std::string& session_id, const std::string& user_message_id,
                           const std::string& prompt, std::function<void()> ended) {
    // One answer at a time in a conversation: a running one is ended and stored as aborted before
    // the new one is set up.
    abort(session_id);
    auto run = std::make_shared<Run>(m_state->io);
    run->session_id = session_id;
    run->on_end = std::move(ended);
    // "parentID" ties the answer to the user message it replies to. The message has no completion
    // time yet; whoever ends the run adds it.
    run->info = {{"id", m_state->store.new_id("msg_")},
                 {"sessionID", session_id},
                 {"role", "assistant"},
                 {"parentID", user_message_id},
                 {"time", {{"created", now_ms()}}}};
    // Entered before the script is spawned, so that the run can be found by `abort`, `forget` and
    // `release_held` from the start.
    m_state->runs[session_id] = run;
    // Nobody awaits the coroutine; its end is told through `on_end`.
    asio::co_spawn(m_state->io, m_state->play(run, prompt), asio::detached);
}

void ScenarioPlayer::set_task_maker(TaskMaker maker) {
    m_state->make_task = std::move(maker);
}

void ScenarioPlayer::set_companion_lookup(CompanionLookup lookup) {
    m_state->companion_url = std::move(lookup);
}

// Ends the conversation's running answer and stores it with an error and a completion time. False,
// with nothing changed, when no answer is being played.
bool ScenarioPlayer::abort(const std::string& session_id) {
    const auto it = m_state->runs.find(session_id);
    if (it == m_state->runs.end()) return false;
    // A share of its own, because the next line drops the one in the map and the run is still
    // needed.
    const auto run = it->second;
    // Erased before `end_run` tells the callback, so a new answer started from there does not meet
    // the old entry.
    m_state->runs.erase(it);
    m_state->end_run(*run);
    // The woken script sees `ended` and returns without touching the message, so its last state
    // has to be written here.
    run->info["error"] = {{"name", "MessageAbortedError"}};
    run->info["time"]["completed"] = now_ms();
    m_state->store.put_message(run->info);
    m_state->store.set_status(session_id, "idle");
    return true;
}

// Releases all running answers, whether or not they are in a hold now, and returns their number. A
// run outside a hold has its current wait cut short and keeps the flag for its next hold. Several
// releases before that hold count as one.
std::size_t ScenarioPlayer::release_held() {
    for (const auto& [id, run] : m_state->runs) {
        run->released = true;
        run->timer.cancel();
    }
    return m_state->runs.size();
}

// Ends the running answer like `abort`, and its callback is told too, but no message is stored and
// no status is set.
void ScenarioPlayer::forget(const std::string& session_id) {
    const auto it = m_state->runs.find(session_id);
    if (it == m_state->runs.end()) return;
    m_state->end_run(*it->second);
    m_state->runs.erase(it);
}

// Announces the reply and hands it to the script that waits. False for an unknown id, one already
// answered or one of another kind; nothing is published then.
bool ScenarioPlayer::reply_permission(const std::string& request_id, const std::string& reply) {
    const auto it = m_state->requests.find(request_id);
    if (it == m_state->requests.end() || it->second.kind != "permission") return false;
    // Comes before `answer`, which erases the request that `it` points to.
    m_state->hub.publish("permission.replied",
                         {{"sessionID", it->second.session_id}, {"requestID", request_id}, {"reply", reply}});
    m_state->answer(request_id, reply);
    return true;
}

bool ScenarioPlayer::reply_question(const std::string& request_id, const nlohmann::json& answers) {
    const auto it = m_state->requests.find(request_id);
    if (it == m_state->requests.end() || it->second.kind != "question") return false;
    // Published while `it` is still valid, since `answer` removes the entry.
    m_state->hub.publish(
        "question.replied",
        {{"sessionID", it->second.session_id}, {"requestID", request_id}, {"answers", answers}});
    // Wrapped in an object, so that `question_outcome` can tell answers from a rejection by the
    // key.
    m_state->answer(request_id, json{{"answers", answers}});
    return true;
}

// Closes a question without answers. The script still wakes and finishes its reply, with a text
// that says so.
bool ScenarioPlayer::reject_question(const std::string& request_id) {
    const auto it = m_state->requests.find(request_id);
    if (it == m_state->requests.end() || it->second.kind != "question") return false;
    m_state->hub.publish("question.rejected",
                         {{"sessionID", it->second.session_id}, {"requestID", request_id}});
    // The key alone marks the rejection; `question_outcome` does not read its value.
    m_state->answer(request_id, json{{"rejected", true}});
    return true;
}

ScenarioPlayer::Confirm ScenarioPlayer::confirm_security(const std::string& request_id,
                                                         const std::string& action) {
    // An id that was already confirmed has left the map, so a second confirm gives unknown and not
    // done.
    const auto it = m_state->requests.find(request_id);
    if (it == m_state->requests.end() || it->second.kind != "security") return Confirm::unknown;
    if (it->second.fail_first_confirm) {
        // Cleared by the first confirm, while the request stays open and the script goes on
        // waiting, so the next confirm with the same id succeeds.
        it->second.fail_first_confirm = false;
        return Confirm::failed;
    }
    m_state->answer(request_id, action);
    return Confirm::done;
}

}  // namespace standin
