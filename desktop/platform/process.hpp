#pragma once
/// Child processes without a console: own process group, death with the shell, group kill,
/// exit detection by process descriptor and line-wise output events.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/result.hpp"

namespace boost::asio {
class io_context;
}

namespace platform {

/// Where one standard stream of the child goes.
struct StdioSpec {
    enum class Kind { null_device, pipe, file };
    Kind kind = Kind::null_device;
    /// For `file`: a descriptor of the caller's, duplicated into the child (the caller keeps it).
    int fd = -1;

    static StdioSpec null_device() { return {}; }
    static StdioSpec pipe() { return {Kind::pipe, -1}; }
    static StdioSpec file(int fd) { return {Kind::file, fd}; }
};

struct SpawnOptions {
    std::filesystem::path program;
    /// Arguments after the program name.
    std::vector<std::string> args;
    /// Changes to the shell's own environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    StdioSpec out;
    StdioSpec err;
};

/// How a child ended; either part may be absent.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
};

/// "exit code 3, no signal" style rendering used in log lines.
std::string describe_exit(const ExitStatus& status);

/// A started child. Dropping the handle closes its descriptors and never stops the child.
class ChildProcess {
public:
    ChildProcess(pid_t pid, int pidfd, int stdout_fd, int stderr_fd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The process id, which is also the id of its process group.
    pid_t pid() const { return m_pid; }
    /// SIGKILL to the child's whole process group; does not wait. A child already reaped is left alone.
    common::status kill_group();
    /// Whether the child has not ended yet; an ended child is reaped here. Never blocks.
    bool is_running();
    /// Reaps the child when it has ended; nullopt while it runs. Never blocks.
    std::optional<ExitStatus> try_reap();
    /// The process descriptor (owned by this handle).
    int pidfd() const { return m_pidfd; }
    /// Hands over the read end of the standard-output pipe (-1 when none or taken).
    int take_stdout();
    /// Hands over the read end of the standard-error pipe (-1 when none or taken).
    int take_stderr();

private:
    std::optional<ExitStatus> reap_locked();

    pid_t m_pid;
    int m_pidfd;
    int m_stdout_fd;
    int m_stderr_fd;
    std::mutex m_mutex;
    std::optional<ExitStatus> m_exit;
};

/// Starts `options.program` by fork and exec (no shell). Call from a long-lived thread: the child
/// dies when the forking thread ends. The error text is the system's message.
common::result<std::shared_ptr<ChildProcess>> spawn_process(const SpawnOptions& options);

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

/// Reads the child's pipes and waits for its end on `io`. `on_event` is called for each line, error
/// and the termination, one at a time; termination is reported as soon as the child ends, even
/// while other processes keep its pipes open. `on_end` follows once both pipes closed and the
/// termination was reported.
void watch_child(boost::asio::io_context& io, std::shared_ptr<ChildProcess> child,
                 std::function<void(const ChildEvent&)> on_event, std::function<void()> on_end);

/// The folder that holds the running program.
common::result<std::filesystem::path> current_exe_dir();

}  // namespace platform
