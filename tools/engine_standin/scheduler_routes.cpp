/*
 * Keeps scheduled tasks in memory and answers the routes that list, create, edit, delete, switch,
 * acknowledge and run them. Tasks enter through seed or create, and both pass them through
 * State::completed so later code finds the members it reads. A run happens only on request:
 * State::run picks or creates a conversation, records the run and hands the prompt to the
 * ScenarioPlayer; the schedule text is stored but starts nothing here. Routes that change tasks
 * end in State::save, which writes to disk only once seed has succeeded. The handlers hold
 * references into this object, so it must outlive the route table.
 */
#include "scheduler_routes.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "conversation_store.hpp"
#include "json_text.hpp"
#include "scenario_player.hpp"

namespace standin {

namespace {

using nlohmann::json;

// The record keys a create or an update may give, all texts.
constexpr const char* text_keys[] = {"name", "prompt", "schedule", "avatarId", "sessionMode"};
// The keys PATCH copies into a record; avatarId and sessionMode are fixed at creation, and other
// keys in the body are ignored without an error.
constexpr const char* editable_keys[] = {"name", "prompt", "schedule"};

// A name beginning with this marker is refused, so the pages' failure paths can be tried.
constexpr const char* fail_marker = "[fail]";

Reply no_task(const std::string& id) {
    return not_found("Task not found: " + id);
}

// The key that is given but is not a text, or null.
const char* not_text(const json& body, const auto& keys) {
    // Reports the first offender in the order of keys, so {"prompt": 1, "name": 2} answers "name".
    // An absent key passes, but an explicit null does not, since it is not a string.
    for (const char* key : keys) {
        if (body.contains(key) && !body[key].is_string()) return key;
    }
    return nullptr;
}

}  // namespace

struct Scheduler::State {
    struct Task {
        json record;
        // Kept beside the record, not in it, so replies built from the record never carry it. The
        // list route can filter on it, and save and seed translate it to and from the file.
        bool missed = false;
    };

    // Both are references, so the store and the player must outlive the scheduler.
    ConversationStore& store;
    ScenarioPlayer& player;
    AvatarNames avatar_names;
    std::vector<Task> tasks;
    // The seed file doubles as the scheduler's store: changes are written back, so a restarted
    // engine (a client's next start) sees the marks its runs and acknowledgements cleared.
    std::string seed_path;

    void save() const {
        // Without a seed file the tasks live in memory only.
        if (seed_path.empty()) return;
        json records = json::array();
        for (const auto& task : tasks) {
            json record = task.record;
            // Written only when true; seed reads an absent mark as false.
            if (task.missed) record["missed"] = true;
            records.push_back(std::move(record));
        }
        // Written beside the seed file and then renamed over it, so a crash in the middle of the
        // write leaves the old records in place.
        const std::string tmp = seed_path + ".tmp";
        {
            // The inner scope closes the stream, which flushes it, before the rename below moves
            // the file.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << records.dump(2);
        }
        std::rename(tmp.c_str(), seed_path.c_str());
    }

    // Returns the first task with this id, or null. The pointer goes into the vector, so adding or
    // erasing a task invalidates it.
    Task* find(const std::string& id) {
        for (auto& task : tasks) {
            if (text_of(task.record, "id") == id) return &task;
        }
        return nullptr;
    }

    // A user message with the task's prompt in the conversation, answered by the scenario player.
    void send_prompt(const std::string& session_id, const std::string& prompt) {
        json info = {{"id", store.new_id("msg_")},
                     {"sessionID", session_id},
                     {"role", "user"},
                     {"time", {{"created", now_ms()}}}};
        // The message is stored before its part, which names it by id, and both are stored before
        // the player starts answering that id.
        store.put_message(info);
        store.put_part({{"id", store.new_id("prt_")},
                        {"sessionID", session_id},
                        {"messageID", info["id"]},
                        {"type", "text"},
                        {"text", prompt}});
        // No ended callback is passed, so nothing here learns when the answer finishes.
        player.start(session_id, info["id"].get<std::string>(), prompt);
    }

    // One run: a new conversation ("isolate") or the task's own one ("reuse"), titled with the
    // task's name; answers the conversation id.
    std::string run(Task& task) {
        json& record = task.record;
        const std::string id = text_of(record, "id");
        const std::string avatar = text_of(record, "avatarId");
        std::string session_id = text_of(record, "sessionId");
        const bool reuse = text_of(record, "sessionMode") == "reuse";
        // A "reuse" task still gets a new conversation on its first run, when it has no sessionId
        // yet, and again when the store no longer finds the one it had.
        if (!reuse || session_id.empty() || !store.find(session_id)) {
            const json created = store.create(
                text_of(record, "directory"),
                avatar.empty() ? std::nullopt : std::optional<std::string>(avatar), std::nullopt, id);
            session_id = created["id"].get<std::string>();
        }
        // Done for a reused conversation too, so a task renamed through PATCH passes its new name
        // on at the next run.
        store.rename(session_id, text_of(record, "name"));
        // Stored in both modes: "reuse" reads it back on the next run, while for "isolate" it just
        // points to the latest run. The earlier ones stay in history.
        record["sessionId"] = session_id;
        record["history"].push_back(
            {{"id", store.new_id("run_")}, {"sessionId", session_id}, {"startTime", now_ms()}});
        send_prompt(session_id, text_of(record, "prompt"));
        return session_id;
    }

    // The record with every missing member a client reads filled in.
    json completed(json record) {
        // Members already present win, so a seeded id or history survives. A generated id for a
        // seeded task reaches the file only with the next save.
        if (!record.contains("id")) record["id"] = store.new_id("tsk_");
        for (const char* key : text_keys) {
            if (!record.contains(key)) record[key] = "";
        }
        // Covers both a missing mode, which the loop above turned into "", and one given as "".
        if (text_of(record, "sessionMode").empty()) record["sessionMode"] = "isolate";
        if (!record.contains("enabled")) record["enabled"] = true;
        if (!record.contains("history")) record["history"] = json::array();
        // Needs avatarId, which the loop above has made sure exists. The name is looked up once
        // and then stays in the record.
        if (!record.contains("avatarDisplayName"))
            record["avatarDisplayName"] = avatar_names(text_of(record, "avatarId"));
        return record;
    }

    // The ids of a batch call's body, or none when it has no list of texts.
    static std::optional<std::vector<std::string>> task_ids(const json& body) {
        // The contains check must come before the subscript, because reading a missing key of a
        // const json object is undefined.
        if (!body.is_object() || !body.contains("taskIds") || !body["taskIds"].is_array())
            return std::nullopt;
        std::vector<std::string> ids;
        for (const auto& id : body["taskIds"]) {
            // One entry that is not a text refuses the whole batch before any task is touched; an
            // empty list is valid and gives empty results.
            if (!id.is_string()) return std::nullopt;
            ids.push_back(id.get<std::string>());
        }
        return ids;
    }
};

Scheduler::Scheduler(ConversationStore& store, ScenarioPlayer& player, AvatarNames avatar_names)
    : m_state(std::make_unique<State>(State{store, player, std::move(avatar_names), {}, {}})) {}

Scheduler::~Scheduler() = default;

// Answers an empty string on success, else the error message.
std::string Scheduler::seed(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    // With exceptions off, malformed JSON gives a discarded value, which is not an array and so
    // falls into the error below.
    const json records = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!records.is_array()) return path + " must hold a JSON array of task records";
    for (const auto& given : records) {
        if (!given.is_object()) return path + ": every task record must be an object";
        json record = given;
        const bool missed = record.value("missed", false);
        record.erase("missed");
        // The schedule text is kept as given: expressions are the clients' business.
        m_state->tasks.push_back(State::Task{m_state->completed(std::move(record)), missed});
    }
    // Set last, so a file that was refused is never overwritten by a later save.
    m_state->seed_path = path;
    return {};
}

json Scheduler::create(const json& fields, const std::string& directory) {
    json record = json::object();
    // Every text key is set, to "" when not given, so of these completed only has to replace an
    // empty sessionMode.
    for (const char* key : text_keys) record[key] = text_of(fields, key);
    for (const char* key : {"sourceSessionId", "description"}) {
        if (fields.contains(key)) record[key] = fields[key];
    }
    record["directory"] = directory;
    record = m_state->completed(std::move(record));
    m_state->tasks.push_back(State::Task{record, false});
    m_state->save();
    return record;
}

void Scheduler::add_routes(RouteTable& table) {
    State& state = *m_state;

    table.add("GET", "/scheduler", [&state](const Call& call) {
        const std::string name = call.query_value("name");
        const bool missed_only = call.query_value("status") == "missed";
        json list = json::array();
        // Walks backwards, so the task added last is listed first.
        for (auto it = state.tasks.rbegin(); it != state.tasks.rend(); ++it) {
            const json& record = it->record;
            if (!name.empty() && text_of(record, "name").find(name) == std::string::npos) continue;
            if (missed_only && !it->missed) continue;
            bool exact = true;
            for (const char* key : {"directory", "sourceSessionId"}) {
                // These filters apply when the key is present, even if empty: "?directory=" lists
                // only tasks whose directory is "", whereas an empty name filters nothing.
                if (call.query.contains(key) && text_of(record, key) != call.query_value(key)) exact = false;
            }
            if (exact) list.push_back(record);
        }
        return Reply{200, std::move(list), {}};
    });

    table.add("POST", "/scheduler", [this](const Call& call) {
        if (!call.body.is_object()) return bad_request("body must be an object");
        if (const char* key = not_text(call.body, text_keys))
            return bad_request(std::string(key) + " must be a text");
        if (text_of(call.body, "name").starts_with(fail_marker)) return bad_request("任务名称不可用");
        return Reply{200, create(call.body, call.query_value("directory")), {}};
    });

    // Before "/scheduler/{}": the batch routes are POSTs with a fixed last segment.
    const auto batch = [&state](bool run) {
        return [&state, run](const Call& call) {
            const auto ids = State::task_ids(call.body);
            if (!ids) return bad_request("taskIds must be a list of texts");
            json results = json::array();
            // Ids are handled in order, each with its own result, and the reply is 200 even when
            // some fail. For ["a", "x"] with "x" unknown, "a" is still run and "x" gets success
            // false. An id given twice is run twice.
            for (const auto& id : *ids) {
                State::Task* task = state.find(id);
                if (!task) {
                    results.push_back(
                        {{"taskId", id}, {"success", false}, {"error", "Task not found: " + id}});
                    continue;
                }
                if (!run) {
                    task->missed = false;
                    results.push_back({{"taskId", id}, {"success", true}});
                    continue;
                }
                // Here the marker is looked for in the prompt, which create and PATCH accept, so
                // such a task can exist and fail on execution. It starts no conversation and keeps
                // its missed mark.
                if (text_of(task->record, "prompt").starts_with(fail_marker)) {
                    results.push_back({{"taskId", id},
                                       {"success", false},
                                       {"error", "任务执行失败：" + text_of(task->record, "name")}});
                    continue;
                }
                const std::string session_id = state.run(*task);
                task->missed = false;
                results.push_back({{"taskId", id},
                                   {"success", true},
                                   {"sessionId", session_id},
                                   {"session",
                                    {{"avatarId", text_of(task->record, "avatarId")},
                                     {"title", text_of(task->record, "name")}}}});
            }
            state.save();
            return Reply{200, {{"results", results}}, {}};
        };
    };
    table.add("POST", "/scheduler/execute", batch(true));
    table.add("POST", "/scheduler/acknowledge", batch(false));

    table.add("GET", "/scheduler/{}", [&state](const Call& call) {
        const State::Task* task = state.find(call.params[0]);
        if (!task) return no_task(call.params[0]);
        return Reply{200, task->record, {}};
    });

    table.add("PATCH", "/scheduler/{}", [&state](const Call& call) {
        State::Task* task = state.find(call.params[0]);
        if (!task) return no_task(call.params[0]);
        if (!call.body.is_object()) return bad_request("body must be an object");
        // All checks come before the first assignment, so a refused request leaves the record
        // unchanged.
        if (const char* key = not_text(call.body, editable_keys))
            return bad_request(std::string(key) + " must be a text");
        if (text_of(call.body, "name").starts_with(fail_marker)) return bad_request("任务名称不可用");
        for (const char* key : editable_keys) {
            if (call.body.contains(key)) task->record[key] = call.body[key];
        }
        state.save();
        return Reply{200, task->record, {}};
    });

    table.add("DELETE", "/scheduler/{}", [&state](const Call& call) {
        const std::string& id = call.params[0];
        if (!state.find(id)) return no_task(id);
        // Removes every task with this id, not just the first one find returned. The id refers to
        // the call's parameters, not to a record, so it stays valid while tasks are erased.
        std::erase_if(state.tasks,
                      [&id](const State::Task& task) { return text_of(task.record, "id") == id; });
        state.save();
        return Reply{};
    });

    for (const bool enable : {true, false}) {
        // The flag is captured by value, giving each of the two routes its own. It is only stored:
        // a disabled task still runs when the run or execute route asks for it.
        table.add("POST", enable ? "/scheduler/{}/enable" : "/scheduler/{}/disable",
                  [&state, enable](const Call& call) {
                      State::Task* task = state.find(call.params[0]);
                      if (!task) return no_task(call.params[0]);
                      task->record["enabled"] = enable;
                      state.save();
                      return Reply{200, task->record, {}};
                  });
    }

    table.add("POST", "/scheduler/{}/run", [&state](const Call& call) {
        State::Task* task = state.find(call.params[0]);
        if (!task) return no_task(call.params[0]);
        // The fail marker is not checked on this route, so a prompt beginning with it is sent like
        // any other.
        const std::string session_id = state.run(*task);
        state.save();
        return Reply{200, {{"sessionId", session_id}}, {}};
    });
}

}  // namespace standin
