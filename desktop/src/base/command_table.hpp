#pragma once
/// The shell's IPC command table: names, argument decoding with the exact refusal texts, bodies.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "common/result.hpp"
#include "framework/call_args.hpp"
#include "framework/call_body_sink.hpp"
#include "framework/ipc.hpp"

namespace tarnwick::base {

/// Decodes the arguments of one call by key (the strict reading the facilities use too), and
/// supplies the managed states a body takes.
class CommandArgs : public framework::CallArgs {
  public:
    CommandArgs(std::string command, const framework::Body& body, AppHandle& app,
                std::string window_label = "main")
        : framework::CallArgs(std::move(command), body),
          m_app(app),
          m_window_label(std::move(window_label)) {}

    AppHandle& app() const { return m_app; }
    const std::string& window_label() const { return m_window_label; }

    /// The managed state T injected under `parameter`, or the not-managed refusal.
    template <class T>
    common::result<T*> state(std::string_view parameter) const {
        if (T* value = m_app.state<T>()) return value;
        return common::fail(
            fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                        "using this command",
                        parameter, command()));
    }

  private:
    AppHandle& m_app;
    std::string m_window_label;
};

/// Whether a command runs on the calling (main) thread, as a task of the runtime, or with its
/// arguments decoded on the calling thread and its work queued on the serial worker.
enum class Runs { sync, async, serial };

/// A body: decodes its arguments from `args` and answers a JSON value or an error text; a record
/// built as OrderedJson keeps its key order on the page.
using CommandBody = std::function<common::result<framework::OrderedJson>(CommandArgs& args)>;

/// The work of a serial command, with its arguments already decoded.
using SerialWork = std::function<common::result<framework::OrderedJson>()>;
/// A serial body: decodes on the calling thread (a refusal is answered at once) and hands back the work.
using SerialBody = std::function<common::result<SerialWork>(CommandArgs& args)>;

/// Opens, from a call's other arguments, the sink that its following bytes are written to as
/// they arrive; a refusal is the call's rejection.
using BodySinkBody =
    std::function<common::result<std::unique_ptr<framework::CallBodySink>>(CommandArgs& args)>;

struct Command {
    std::string name;
    Runs runs = Runs::sync;
    CommandBody body;
    SerialBody serial_body;  ///< set for Runs::serial
    /// Set for a command whose member `sink_member` may follow the call and be taken as it arrives.
    std::string sink_member;
    BodySinkBody sink_body;
};

class CommandTable {
  public:
    /// Adds a command; a later entry with the same name replaces the earlier one.
    void add(std::string name, Runs runs, CommandBody body);
    /// Adds a command whose work runs on the serial worker (the managed state `SerialWorker`).
    void add_serial(std::string name, SerialBody body);
    /// Lets the command `name`, added before, take the bytes of its member `member` as they arrive
    /// when they follow the call: `body` opens where they go. Given whole, they reach the command.
    void take_as_it_arrives(const std::string& name, std::string member, BodySinkBody body);
    /// The command with exactly this name, or null.
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, Command, std::less<>> m_commands;
};

/// Names outside these lengths are never the shell's.
inline constexpr std::size_t min_command_name_length = 8;
inline constexpr std::size_t max_command_name_length = 35;

/// Answers one invocation from the table: false when the name is not one of the shell's.
/// A sync command has been answered when this returns; an async one has been spawned on the runtime;
/// a serial one has been refused, or its work queued on the serial worker, which posts the answer
/// back to the main thread (without a registered worker the work runs on the calling thread).
bool invoke_handler(const CommandTable& table, AppHandle& app, framework::Invocation& invocation);

/// The sink of a call whose bytes follow (`framework::CallBodySinkOpener`): null when the command
/// takes its bytes whole, or when the bytes fill another member than its sink takes.
common::result<std::unique_ptr<framework::CallBodySink>> open_call_body_sink(
    const CommandTable& table, AppHandle& app, const framework::CallBodyTarget& target);

/// Shorthand for bodies that answer nothing.
inline nlohmann::json null_value() {
    return nullptr;
}

}  // namespace tarnwick::base
