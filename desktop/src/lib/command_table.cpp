/*
 * Looks up a command called from the page, decodes its arguments and runs it in one of three ways.
 * A sync command runs on the calling thread; a serial one is decoded there, then its work is
 * queued on a SerialWorker and the answer posted back to the application; others go to the async
 * runtime. The argument readers share two lookups, one treating null as absent and one demanding a
 * value, and return errors as text. The outcome reaches the page through the invocation's
 * responder.
 */
#include "lib/command_table.hpp"

#include <cmath>

#include <spdlog/spdlog.h>

#include "framework/application.hpp"
#include "lib/async_runtime.hpp"
#include "lib/serial_worker.hpp"

namespace tarnwick::lib {

namespace {

// The decoder's description of a value of the wrong type.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

}  // namespace

std::string CommandArgs::invalid_args(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, detail);
}

common::result<const nlohmann::json*> CommandArgs::member(const std::string& key) const {
    // A bytes payload has no keys, so asking for one is an error even through the optional
    // readers.
    if (std::holds_alternative<std::vector<std::uint8_t>>(m_body)) {
        return common::fail(invalid_args(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             m_command, key)));
    }
    const nlohmann::json* value = framework::body_member(m_body, key);
    // Absent and null both come back as a null pointer, which the optional readers turn into an
    // empty result. Otherwise the pointer refers into the body and lasts no longer than it.
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
}

common::result<const nlohmann::json*> CommandArgs::present_member(const std::string& key) const {
    // member has already merged null with absent, so the raw body is looked up again below to
    // choose between a type error and a missing-key error.
    auto value = member(key);
    if (!value) return value;
    if (*value == nullptr) {
        // A null is a value of the wrong type, an absent key is missing.
        const nlohmann::json* raw = framework::body_member(m_body, key);
        if (raw != nullptr) return common::fail(invalid_args(key, type_mismatch(*raw, "a value")));
        return common::fail(invalid_args(key, fmt::format("command {} missing required key {}", m_command, key)));
    }
    return value;
}

common::result<const nlohmann::json*> CommandArgs::required_value(const std::string& key) const {
    return present_member(key);
}

common::result<std::string> CommandArgs::text(const std::string& key) const {
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    // Nothing is converted: the number 5 for a text key fails with "invalid type: number, expected
    // a string".
    if (!(*value)->is_string()) return common::fail(invalid_args(key, type_mismatch(**value, "a string")));
    return (*value)->get<std::string>();
}

common::result<std::optional<std::string>> CommandArgs::optional_text(const std::string& key) const {
    auto value = member(key);
    if (!value) return common::fail(value.error());
    if (*value == nullptr) return std::optional<std::string>{};
    if (!(*value)->is_string()) return common::fail(invalid_args(key, type_mismatch(**value, "a string")));
    return std::optional<std::string>((*value)->get<std::string>());
}

common::result<bool> CommandArgs::flag(const std::string& key) const {
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    if (!(*value)->is_boolean()) return common::fail(invalid_args(key, type_mismatch(**value, "a boolean")));
    return (*value)->get<bool>();
}

common::result<std::optional<bool>> CommandArgs::optional_flag(const std::string& key) const {
    auto value = member(key);
    if (!value) return common::fail(value.error());
    // Empty is distinct from false, which leaves the default for an absent or null flag to the
    // caller.
    if (*value == nullptr) return std::optional<bool>{};
    if (!(*value)->is_boolean()) return common::fail(invalid_args(key, type_mismatch(**value, "a boolean")));
    return std::optional<bool>((*value)->get<bool>());
}

// Accepts integers from 0 up in signed or unsigned form, so 7 passes, while -1, 7.0 and "7" fail
// with different messages. Absent or null gives an empty result.
common::result<std::optional<std::uint64_t>> CommandArgs::optional_count(const std::string& key) const {
    auto value = member(key);
    if (!value) return common::fail(value.error());
    const nlohmann::json* v = *value;
    if (v == nullptr) return std::optional<std::uint64_t>{};
    if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
    }
    if (v->is_number_integer()) {
        // A value built in code rather than parsed from text may hold a non-negative count as signed.
        if (v->get<std::int64_t>() >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
        return common::fail(invalid_args(
            key, fmt::format("invalid value: integer `{}`, expected u64", v->get<std::int64_t>())));
    }
    if (v->is_number_float()) {
        return common::fail(invalid_args(key, fmt::format("invalid type: floating point `{}`, expected u64",
                                                          v->get<double>())));
    }
    return common::fail(invalid_args(key, type_mismatch(*v, "u64")));
}

common::result<std::vector<std::uint8_t>> CommandArgs::byte_list(const std::string& key) const {
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    const nlohmann::json& v = **value;
    if (!v.is_array()) return common::fail(invalid_args(key, type_mismatch(v, "a sequence")));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v.size());
    for (const auto& item : v) {
        // is_number_integer also covers unsigned values; one of 2^63 or more turns negative in the
        // conversion and is refused, as are -1 and 256. One bad item fails the whole list.
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) {
            return common::fail(invalid_args(key, fmt::format("invalid value: {}, expected u8", item.dump())));
        }
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return bytes;
}

void CommandTable::add(std::string name, Runs runs, CommandBody body) {
    // name is copied here and moved as the key afterwards, so these two lines must keep their
    // order. A repeated name replaces the earlier command.
    Command command{name, runs, std::move(body)};
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

void CommandTable::add_serial(std::string name, SerialBody body) {
    // body stays empty, so such a command must go through queue_serial_command; run_command would
    // call an empty function.
    Command command{name, Runs::serial, nullptr, std::move(body)};
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = m_commands.find(name);
    // The pointer refers into the table, so the table must outlive the tasks that capture it.
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, command] : m_commands) out.push_back(name);
    return out;
}

namespace {

void answer(framework::Responder& responder, common::result<framework::OrderedJson> outcome) {
    if (outcome) {
        responder.resolve(std::move(*outcome));
    } else {
        responder.reject(outcome.error());
    }
}

void run_command(const Command& command, AppHandle& app, const framework::Invocation& invocation) {
    CommandArgs args(invocation.command, invocation.body, app, invocation.window_label);
    answer(*invocation.responder, command.body(args));
}

void queue_serial_command(const Command& command, AppHandle& app, const framework::Invocation& invocation) {
    SerialWork work;
    {
        // args ends with this block, before the work runs, so the work must own whatever it needs
        // from them. Bad arguments are rejected here at once, without taking a place in the queue.
        CommandArgs args(invocation.command, invocation.body, app, invocation.window_label);
        auto decoded = command.serial_body(args);
        if (!decoded) {
            invocation.responder->reject(decoded.error());
            return;
        }
        work = std::move(*decoded);
    }
    SerialWorker* worker = app.state<SerialWorker>();
    // Without a worker in the app's state, the work runs at once on the calling thread.
    if (worker == nullptr) {
        answer(*invocation.responder, work());
        return;
    }
    // The worker never waits on the main thread: it posts the answer and takes the next task.
    worker->post([work = std::move(work), responder = invocation.responder, &app] {
        // The shared pointer lets the inner lambda, whose captures are const, still move the
        // outcome out. app is captured by reference and must outlive the queued work.
        auto outcome = std::make_shared<common::result<framework::OrderedJson>>(work());
        app.application().post([responder, outcome] { answer(*responder, std::move(*outcome)); });
    });
}

// A task's failure must still answer the page: a pending promise would never settle.
void run_task(const Command& command, AppHandle& app, const framework::Invocation& invocation) {
    try {
        run_command(command, app, invocation);
    } catch (const std::exception& error) {
        spdlog::error("command {} failed: {}", invocation.command, error.what());
        invocation.responder->reject(std::string(error.what()));
    } catch (...) {
        spdlog::error("command {} failed with an unknown error", invocation.command);
        invocation.responder->reject(std::string("unknown error"));
    }
}

}  // namespace

bool invoke_handler(const CommandTable& table, AppHandle& app, framework::Invocation& invocation) {
    // Every name of the table is 8 to 35 characters long; others are not looked up.
    if (invocation.command.size() < min_command_name_length || invocation.command.size() > max_command_name_length) {
        return false;
    }
    const Command* command = table.find(invocation.command);
    if (command == nullptr) return false;
    if (command->runs == Runs::sync) {
        run_command(*command, app, invocation);
    } else if (command->runs == Runs::serial) {
        queue_serial_command(*command, app, invocation);
    } else {
        // The task takes over the invocation, since it may run after this call has returned; the
        // caller's object is left moved-from. command and app are held by pointer and reference
        // and must outlive the task.
        app.runtime().spawn([command, &app, invocation = std::move(invocation)] { run_task(*command, app, invocation); });
    }
    // True means the name was known; success or failure travels through the responder, possibly
    // later.
    return true;
}

}  // namespace tarnwick::lib
