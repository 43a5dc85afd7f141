#pragma once
/// Child processes of the shell: each in its own process group, ended with the shell, killed as
/// a group; exit detection by process descriptor and line-wise output events.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace boost::asio {
class io_context;
}

namespace platform {

/// Where one standard stream of the child goes.
struct StdioSpec {
    enum class Kind { inherit, null_device, pipe, file };
    Kind kind = Kind::inherit;
    /// For `file`: a descriptor of the caller's, duplicated into the child (the caller keeps it).
    int fd = -1;

    static StdioSpec inherit() { return {}; }
    static StdioSpec null_device() { return {Kind::null_device, -1}; }
    static StdioSpec pipe() { return {Kind::pipe, -1}; }
    static StdioSpec file(int fd) { return {Kind::file, fd}; }
};

struct SpawnOptions {
    std::filesystem::path program;
    /// Arguments after the program name.
    std::vector<std::string> args;
    /// Changes to the shell's own environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    StdioSpec in = StdioSpec::null_device();
    StdioSpec out = StdioSpec::null_device();
    StdioSpec err = StdioSpec::null_device();
};

/// How a child ended; either part may be absent.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
};

/// "exit code 3, no signal" style rendering used in log lines.
std::string describe_exit(const ExitStatus& status);

/// The process behind a handle, shared with the watchers of its output.
class ProcessCore;

/// A started child. Dropping the handle closes its descriptors and never stops the child.
class ChildProcess {
  public:
    /// Starts `program` with `args`; standard streams are inherited.
    static common::result<std::unique_ptr<ChildProcess>> spawn(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args);
    /// Starts `options.program` by fork and exec (no shell). Call from a long-lived thread: the
    /// child dies when the forking thread ends. The error text is the system's message.
    static common::result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The child's process id, which is also its group id.
    int pid() const;
    /// SIGKILL to the child's whole group without waiting; a child already reaped is left alone.
    common::status kill();
    /// Whether the child has not ended yet; an ended child is reaped here. Never blocks.
    bool is_running();
    /// Reaps the child when it has ended; nullopt while it runs. Never blocks.
    std::optional<ExitStatus> try_reap();
    /// Hands over the read end of the standard-output pipe (-1 when none or taken).
    int take_stdout();
    /// Hands over the read end of the standard-error pipe (-1 when none or taken).
    int take_stderr();
    /// Identifies the process across handles and watchers.
    const std::shared_ptr<ProcessCore>& core() const { return m_core; }

  private:
    ChildProcess(std::shared_ptr<ProcessCore> core, int stdout_fd, int stderr_fd);

    std::shared_ptr<ProcessCore> m_core;
    int m_stdout_fd;
    int m_stderr_fd;
};

/// One event of a watched child.
struct ChildEvent {
    enum class Kind { stdout_line, stderr_line, error, terminated };
    Kind kind;
    /// The line (UTF-8, invalid sequences replaced, line feed removed) or the error text.
    std::string text;
    /// For `terminated`.
    ExitStatus status;
};

/// Cuts a byte stream at line feeds. A carriage return before the line feed is dropped.
class LineSplitter {
  public:
    /// Adds bytes; answers the lines they complete.
    std::vector<std::string> feed(std::string_view bytes);
    /// The unterminated rest at the end of the stream, if any.
    std::optional<std::string> finish();

  private:
    std::string m_pending;
};

/// Takes the child's pipes and watches them and the process on `io`. `on_event` is called for
/// each line, error and the termination, one at a time; termination is reported as soon as the
/// child ends, even while other processes keep its pipes open. `on_end` follows once both pipes
/// closed and the termination was reported.
void watch_child(boost::asio::io_context& io, ChildProcess& child,
                 std::function<void(const ChildEvent&)> on_event, std::function<void()> on_end);

}  // namespace platform
