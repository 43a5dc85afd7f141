/*
 * Holds the shell's commands by name and carries a page's call to its body. The invocation handler
 * looks the name up and, by the command's kind, runs the body on the calling thread, spawns it on
 * the runtime, or decodes now and queues the work on the serial worker. Results and refusals go
 * back through the invocation's responder. Table and app handle are kept by reference or pointer
 * in queued tasks, so both must outlive them.
 */
#include "base/command_table.hpp"

#include <spdlog/spdlog.h>

#include "base/async_runtime.hpp"
#include "base/serial_worker.hpp"
#include "framework/application.hpp"

namespace tarnwick::base {

void CommandTable::add(std::string name, Runs runs, CommandBody body) {
    // The name is copied here because it is moved into the map key on the next line.
    Command command{name, runs, std::move(body)};
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

void CommandTable::add_serial(std::string name, SerialBody body) {
    // The ordinary body stays empty; dispatch by kind sends serial commands to the serial body
    // instead.
    Command command{name, Runs::serial, nullptr, std::move(body)};
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

// An unknown name changes nothing, so the command must be added first. Adding it again afterwards
// replaces the whole entry and loses the sink.
void CommandTable::take_as_it_arrives(const std::string& name, std::string member, BodySinkBody body) {
    auto it = m_commands.find(name);
    if (it == m_commands.end()) return;
    it->second.sink_member = std::move(member);
    it->second.sink_body = std::move(body);
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = m_commands.find(name);
    // Map nodes do not move when others are added, so the pointer stays good until the table is
    // destroyed, and replacing the entry changes what it points to.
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
    framework::run_guarded(invocation.command, *invocation.responder, [&] {
        CommandArgs args(invocation.command, invocation.body, app, invocation.window_label);
        answer(*invocation.responder, command.body(args));
    });
}

// The work of a serial command on the worker thread; an exception becomes the call's rejection.
common::result<framework::OrderedJson> run_work(const std::string& name, const SerialWork& work) {
    try {
        return work();
    } catch (...) {
        return common::fail(framework::exception_message(name, std::current_exception()));
    }
}

// Decoding happens before returning, so a bad argument is refused without waiting behind queued
// work.
void queue_serial_command(const Command& command, AppHandle& app, const framework::Invocation& invocation) {
    SerialWork work;
    bool decoded_ok = false;
    framework::run_guarded(invocation.command, *invocation.responder, [&] {
        // These arguments are gone before the work runs, so the work must own whatever it needs
        // from them.
        CommandArgs args(invocation.command, invocation.body, app, invocation.window_label);
        auto decoded = command.serial_body(args);
        if (!decoded) {
            invocation.responder->reject(decoded.error());
            return;
        }
        work = std::move(*decoded);
        decoded_ok = true;
    });
    // The flag stays false after a refusal, already answered above, and after an exception; in
    // both cases there is no work to queue.
    if (!decoded_ok) return;
    SerialWorker* worker = app.state<SerialWorker>();
    if (worker == nullptr) {
        answer(*invocation.responder, run_work(invocation.command, work));
        return;
    }
    // The worker never waits on the main thread: it posts the answer and takes the next task.
    worker->post([work = std::move(work), responder = invocation.responder, name = invocation.command, &app] {
        // The body runs on the worker, but its answer is delivered by the posted closure. The
        // shared pointer keeps the result alive until then.
        auto outcome = std::make_shared<common::result<framework::OrderedJson>>(run_work(name, work));
        app.application().post([responder, outcome] { answer(*responder, std::move(*outcome)); });
    });
}

}  // namespace

bool invoke_handler(const CommandTable& table, AppHandle& app, framework::Invocation& invocation) {
    // Every name of the table is 8 to 35 characters long; others are not looked up.
    if (invocation.command.size() < min_command_name_length ||
        invocation.command.size() > max_command_name_length) {
        return false;
    }
    const Command* command = table.find(invocation.command);
    // False leaves the invocation untouched and unanswered, for the caller to deal with.
    if (command == nullptr) return false;
    if (command->runs == Runs::sync) {
        run_command(*command, app, invocation);
    } else if (command->runs == Runs::serial) {
        queue_serial_command(*command, app, invocation);
    } else {
        // The task owns the invocation; a failure in it still answers the page (run_command guards it).
        app.runtime().spawn(
            [command, &app, invocation = std::move(invocation)] { run_command(*command, app, invocation); });
    }
    return true;
}

common::result<std::unique_ptr<framework::CallBodySink>> open_call_body_sink(
    const CommandTable& table, AppHandle& app, const framework::CallBodyTarget& target) {
    const Command* command = table.find(target.command);
    // A null sink is a success, distinct from an error: it means the bytes are not taken
    // piecemeal.
    if (command == nullptr || !command->sink_body || target.member != command->sink_member)
        return std::unique_ptr<framework::CallBodySink>();
    try {
        CommandArgs args(target.command, target.body, app, target.window_label);
        return command->sink_body(args);
    } catch (...) {
        return common::fail(framework::exception_message(target.command, std::current_exception()));
    }
}

}  // namespace tarnwick::base
