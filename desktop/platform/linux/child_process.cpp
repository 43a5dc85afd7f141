/*
 * Starts programs by fork and exec and turns their output and their end into events. The spawn
 * call prepares arguments and environment before the fork, sets up group, signals and streams in
 * the child, and learns over a close-on-exec pipe whether exec worked. The resulting handle shares
 * a ProcessCore with its watch; the core owns the process descriptor and remembers the exit
 * status, so either side may reap first. watch_child moves the pipe ends from the handle into a
 * Watch, which serves them on a strand and stays alive through its pending handlers.
 */
#include "platform/child_process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include "common/text.hpp"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace platform {

namespace {

std::string os_error(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Resets the variable to -1, so closing twice is harmless and cleanup may run over descriptors
// that were never opened.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves a descriptor to 3 or above, so that dup2 onto 0..2 in the child never clobbers a source.
int above_stdio(int fd) {
    // A failed open (-1) passes through unchanged, so callers test the result only once.
    if (fd < 0 || fd > 2) return fd;
    // With standard input closed in the shell, open may answer 0; the copy gets the lowest free
    // number from 3 up and keeps close-on-exec.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Everything the child needs, prepared before fork so that the child only makes signal-safe calls.
struct Prepared {
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

Prepared prepare(const SpawnOptions& options) {
    Prepared p;
    p.argv_storage.push_back(options.program.string());
    for (const auto& arg : options.args) p.argv_storage.push_back(arg);
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        // An entry without an equals sign counts as a name as a whole, because substr with npos
        // takes everything.
        const std::string_view name = text.substr(0, eq);
        bool changed = false;
        for (const auto& change : options.env_changes) {
            if (change.first == name) changed = true;
        }
        if (!changed) p.env_storage.emplace_back(text);
    }
    // Changed variables were left out above and are added here only with a value. With LANG=C
    // inherited, a change of LANG to "de" leaves the single entry LANG=de, and nullopt leaves
    // none.
    for (const auto& [name, value] : options.env_changes) {
        if (value) p.env_storage.push_back(name + "=" + *value);
    }
    // Pointers are taken only after the last push_back: a growing vector moves its strings, and
    // short ones carry their characters with them. Both lists end in the null pointer that execve
    // needs.
    for (auto& arg : p.argv_storage) p.argv.push_back(arg.data());
    p.argv.push_back(nullptr);
    for (auto& entry : p.env_storage) p.envp.push_back(entry.data());
    p.envp.push_back(nullptr);
    return p;
}

// In the child: point `target` at `source`, leaving `source` open for close_range to deal with.
bool child_dup(int source, int target) {
    if (source < 0) return true;  // inherited
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; otherwise the stream would vanish at exec.
    if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(source, target) == target;
}

// Sends errno to the parent waiting in spawn. It leaves through _exit because exit would run the
// shell's exit handlers and flush its copied buffers a second time.
[[noreturn]] void child_fail(int report_fd, int code) {
    ssize_t ignored = ::write(report_fd, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

// Both parts can be absent, when someone else reaped the child: "no exit code, no signal". A child
// killed by SIGKILL gives "no exit code, signal 9".
std::string describe_exit(const ExitStatus& status) {
    const std::string code = status.code ? fmt::format("exit code {}", *status.code) : "no exit code";
    const std::string signal = status.signal ? fmt::format("signal {}", *status.signal) : "no signal";
    return code + ", " + signal;
}

class ProcessCore {
  public:
    ProcessCore(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ~ProcessCore() {
        if (m_pidfd >= 0) ::close(m_pidfd);
    }
    ProcessCore(const ProcessCore&) = delete;
    ProcessCore& operator=(const ProcessCore&) = delete;

    pid_t pid() const { return m_pid; }
    int pidfd() const { return m_pidfd; }

    // The lock is held across check and signal, so try_reap cannot free the process id in between.
    // The negative id addresses the whole group.
    common::status kill_group() {
        std::lock_guard lock(m_mutex);
        // Once reaped, the group id may belong to nobody (or, later, to someone else).
        if (m_exit) return {};
        if (::kill(-m_pid, SIGKILL) != 0) return common::fail(os_error(errno));
        return {};
    }

    std::optional<ExitStatus> try_reap() {
        std::lock_guard lock(m_mutex);
        // The system hands out an exit status once; later callers, be it the handle or a watch,
        // get the remembered one.
        if (m_exit) return m_exit;
        // Zeroed because waitid with WNOHANG also succeeds while the child runs; si_pid still
        // being 0 then tells that case apart.
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG) !=
            0) {
            // ECHILD: someone else reaped it; it has ended all the same.
            if (errno == ECHILD) m_exit = ExitStatus{};
            return m_exit;
        }
        if (info.si_pid == 0) return std::nullopt;
        ExitStatus status;
        if (info.si_code == CLD_EXITED) {
            status.code = info.si_status;
        } else {
            // For the other ways to end, killed with or without a core dump, si_status holds the
            // signal number.
            status.signal = info.si_status;
        }
        m_exit = status;
        return m_exit;
    }

  private:
    pid_t m_pid;
    int m_pidfd;
    std::mutex m_mutex;
    std::optional<ExitStatus> m_exit;
};

ChildProcess::ChildProcess(std::shared_ptr<ProcessCore> core, int stdout_fd, int stderr_fd)
    : m_core(std::move(core)), m_stdout_fd(stdout_fd), m_stderr_fd(stderr_fd) {}

// Closes only pipe ends nobody has taken. The process descriptor stays open as long as a watch
// shares the core.
ChildProcess::~ChildProcess() {
    close_fd(m_stdout_fd);
    close_fd(m_stderr_fd);
}

int ChildProcess::pid() const {
    return m_core->pid();
}

common::status ChildProcess::kill() {
    return m_core->kill_group();
}

std::optional<ExitStatus> ChildProcess::try_reap() {
    return m_core->try_reap();
}

bool ChildProcess::is_running() {
    return !try_reap().has_value();
}

int ChildProcess::take_stdout() {
    // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to the
    // caller.
    return std::exchange(m_stdout_fd, -1);
}

int ChildProcess::take_stderr() {
    return std::exchange(m_stderr_fd, -1);
}

common::result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    options.in = options.out = options.err = StdioSpec::inherit();
    return spawn(options);
}

common::result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
    Prepared prepared = prepare(options);

    // Opened for reading and writing, so that the one descriptor can serve as standard input as
    // well as output.
    int null_fd = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd < 0) return common::fail(os_error(errno));
    std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1}, report{-1, -1};
    const auto cleanup = [&] {
        for (int* fd :
             {&null_fd, &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report[0], &report[1]}) {
            close_fd(*fd);
        }
    };
    const auto make_pipe = [&](std::array<int, 2>& fds) {
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
        fds[0] = above_stdio(fds[0]);
        fds[1] = above_stdio(fds[1]);
        return fds[0] >= 0 && fds[1] >= 0;
    };
    // The report pipe is made for every child, whatever its streams, since exec failures travel
    // through it.
    if ((options.out.kind == StdioSpec::Kind::pipe && !make_pipe(out_pipe)) ||
        (options.err.kind == StdioSpec::Kind::pipe && !make_pipe(err_pipe)) || !make_pipe(report)) {
        // Saved first, because the close calls in cleanup may overwrite errno.
        const int code = errno;
        cleanup();
        return common::fail(os_error(code));
    }
    // Caller files that sit on 0..2 are duplicated upwards too.
    int out_file = -1, err_file = -1;
    if (options.out.kind == StdioSpec::Kind::file) out_file = ::fcntl(options.out.fd, F_DUPFD_CLOEXEC, 3);
    if (options.err.kind == StdioSpec::Kind::file) err_file = ::fcntl(options.err.fd, F_DUPFD_CLOEXEC, 3);
    const auto target_of = [&](const StdioSpec& stream, int pipe_write, int file) {
        switch (stream.kind) {
            case StdioSpec::Kind::pipe:
                return pipe_write;
            case StdioSpec::Kind::file:
                return file >= 0 ? file : null_fd;
            // The -1 makes child_dup leave the shell's own stream in place.
            case StdioSpec::Kind::inherit:
                return -1;
            case StdioSpec::Kind::null_device:
                break;
        }
        return null_fd;
    };
    const int out_target = target_of(options.out, out_pipe[1], out_file);
    const int err_target = target_of(options.err, err_pipe[1], err_file);
    const int in_target = options.in.kind == StdioSpec::Kind::inherit ? -1 : null_fd;
    const char* program = prepared.argv[0];
    // Taken before the fork, so that the child can compare it with getppid to notice that the
    // shell has died.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        cleanup();
        close_fd(out_file);
        close_fd(err_file);
        return common::fail(os_error(code));
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report[1], errno);
        // The shell may have died between fork and prctl; then nobody would kill us later.
        if (::getppid() != parent) ::_exit(1);
        // A blocked signal mask and ignored signals survive exec; without this reset the program
        // would start with the shell's settings.
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        }
        if (!child_dup(in_target, 0) || !child_dup(out_target, 1) || !child_dup(err_target, 2)) {
            child_fail(report[1], errno);
        }
        // Keep nothing of the shell's but the report pipe (close-on-exec) for exec failures.
        const int keep = report[1];
        // With the report pipe at 7 this closes 3 to 6 and the next call everything from 8 up. At
        // 3 the range would be 3 to 2, which close_range refuses, so it is skipped.
        if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
        ::execve(program, prepared.argv.data(), prepared.envp.data());
        // Reached only when execve fails, as it does not return on success.
        child_fail(keep, errno);
    }

    // The parent must drop its write ends: a copy left open here would keep the output pipes from
    // ever reporting their end, and the read below from returning.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(report[1]);
    close_fd(null_fd);
    close_fd(out_file);
    close_fd(err_file);
    int child_errno = 0;
    ssize_t got;
    // Blocks until the child has executed the program or failed. A successful exec closes the last
    // write end and gives 0 bytes; a failure gives a whole int. The child has made its group by
    // then, so kill on the new handle finds it.
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        // The failed child is reaped here, since no handle will exist to do it and it would remain
        // a zombie.
        int ignored_status = 0;
        ::waitpid(pid, &ignored_status, 0);
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return common::fail(os_error(child_errno));
    }
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        // Without a process descriptor the exit could not be watched or reaped later, so the
        // running program is ended and spawn fails as a whole.
        const int code = errno;
        ::kill(-pid, SIGKILL);
        int ignored_status = 0;
        ::waitpid(pid, &ignored_status, 0);
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return common::fail(os_error(code));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(std::make_shared<ProcessCore>(pid, pidfd), out_pipe[0], err_pipe[0]));
}

// Bytes after the last line feed wait for the next call. "a\r\nb" answers "a" and keeps "b"; a
// following "c\n" answers "bc". Converting whole lines only keeps a character split between two
// reads intact.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    m_pending.append(bytes);
    size_t start = 0;
    for (size_t nl = m_pending.find('\n'); nl != std::string::npos; nl = m_pending.find('\n', start)) {
        std::string_view line(m_pending.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(common::utf8_lossy(line));
        start = nl + 1;
    }
    // Erases the finished lines in one go; nothing is erased when no line feed came, as start is
    // still 0.
    m_pending.erase(0, start);
    return lines;
}

// A rest consisting of a lone carriage return gives an empty line, not nullopt.
std::optional<std::string> LineSplitter::finish() {
    if (m_pending.empty()) return std::nullopt;
    std::string_view line(m_pending);
    if (line.back() == '\r') line.remove_suffix(1);
    std::string text = common::utf8_lossy(line);
    m_pending.clear();
    return text;
}

namespace {

namespace asio = boost::asio;

// One watch: both pipes and the process descriptor, their handlers serialised on a strand.
class Watch : public std::enable_shared_from_this<Watch> {
  public:
    Watch(asio::io_context& io, std::shared_ptr<ProcessCore> core, int stdout_fd, int stderr_fd,
          std::function<void(const ChildEvent&)> on_event, std::function<void()> on_end)
        : m_strand(asio::make_strand(io)),
          m_out(m_strand),
          m_err(m_strand),
          m_pid(m_strand),
          m_core(std::move(core)),
          m_stdout_fd(stdout_fd),
          m_stderr_fd(stderr_fd),
          m_on_event(std::move(on_event)),
          m_on_end(std::move(on_end)) {}

    // Closes the pipe ends only if begin never ran; after that they are -1 and the streams own
    // them.
    ~Watch() {
        close_fd(m_stdout_fd);
        close_fd(m_stderr_fd);
    }

    void start() {
        asio::dispatch(m_strand, [self = shared_from_this()] { self->begin(); });
    }

  private:
    // At most one read per pipe is pending, so each needs just one buffer. Handlers refer to this
    // struct by reference, which holds because they also keep the Watch alive.
    struct Pipe {
        asio::posix::stream_descriptor* stream;
        LineSplitter splitter;
        std::array<char, 8192> buffer{};
        ChildEvent::Kind kind;
        bool open = false;
    };

    void begin() {
        setup(m_out_pipe, m_out, std::exchange(m_stdout_fd, -1), ChildEvent::Kind::stdout_line);
        setup(m_err_pipe, m_err, std::exchange(m_stderr_fd, -1), ChildEvent::Kind::stderr_line);
        // Duplicated because the stream closes what it is given, while the core still needs its
        // own descriptor for reaping.
        const int pidfd = ::fcntl(m_core->pidfd(), F_DUPFD_CLOEXEC, 3);
        if (pidfd < 0) {
            emit({ChildEvent::Kind::error, os_error(errno), {}});
            // Nothing will report the end now; counting the process as done lets on_end still
            // follow once the pipes close.
            m_terminated = true;
        } else {
            m_pid.assign(pidfd);
            wait_exit();
        }
        if (m_out_pipe.open) read(m_out_pipe);
        if (m_err_pipe.open) read(m_err_pipe);
        // Covers a watch without pipes whose process descriptor failed: no handler is pending that
        // could end it later.
        maybe_end();
    }

    void setup(Pipe& pipe, asio::posix::stream_descriptor& stream, int fd, ChildEvent::Kind kind) {
        pipe.stream = &stream;
        pipe.kind = kind;
        if (fd < 0) return;
        stream.assign(fd);
        pipe.open = true;
    }

    void read(Pipe& pipe) {
        pipe.stream->async_read_some(asio::buffer(pipe.buffer), [self = shared_from_this(), &pipe](
                                                                    boost::system::error_code ec, size_t n) {
            self->on_read(pipe, ec, n);
        });
    }

    void on_read(Pipe& pipe, boost::system::error_code ec, size_t n) {
        // Data is handled before the error, so bytes that arrive together with one are not lost.
        if (n > 0) {
            for (auto& line : pipe.splitter.feed(std::string_view(pipe.buffer.data(), n))) {
                emit({pipe.kind, std::move(line), {}});
            }
        }
        if (!ec) {
            read(pipe);
            return;
        }
        if (ec != asio::error::eof) emit({ChildEvent::Kind::error, ec.message(), {}});
        // The last unterminated line goes out before the pipe counts as closed, and therefore
        // before on_end.
        if (auto rest = pipe.splitter.finish()) emit({pipe.kind, std::move(*rest), {}});
        boost::system::error_code ignored;
        pipe.stream->close(ignored);
        pipe.open = false;
        maybe_end();
    }

    void wait_exit() {
        m_pid.async_wait(asio::posix::stream_descriptor::wait_read,
                         [self = shared_from_this()](boost::system::error_code ec) { self->on_exit(ec); });
    }

    void on_exit(boost::system::error_code ec) {
        if (ec) {
            emit({ChildEvent::Kind::error, ec.message(), {}});
        } else {
            auto status = m_core->try_reap();
            // Readable means ended; a spurious wake-up just waits again.
            if (!status) {
                wait_exit();
                return;
            }
            // Output still in the pipes may be reported after this event; only on_end marks the
            // last one.
            emit({ChildEvent::Kind::terminated, {}, *status});
        }
        boost::system::error_code ignored;
        m_pid.close(ignored);
        m_terminated = true;
        maybe_end();
    }

    void emit(const ChildEvent& event) {
        if (m_on_event) m_on_event(event);
    }

    // Called wherever a pipe or the process finishes, since any of them can be last; m_ended keeps
    // on_end to a single call.
    void maybe_end() {
        if (m_ended || m_out_pipe.open || m_err_pipe.open || !m_terminated) return;
        m_ended = true;
        if (m_on_end) m_on_end();
        // Drops what the callbacks hold (log sink, states) once the stream has ended.
        m_on_event = nullptr;
        m_on_end = nullptr;
    }

    asio::strand<asio::io_context::executor_type> m_strand;
    asio::posix::stream_descriptor m_out;
    asio::posix::stream_descriptor m_err;
    asio::posix::stream_descriptor m_pid;
    Pipe m_out_pipe;
    Pipe m_err_pipe;
    std::shared_ptr<ProcessCore> m_core;
    int m_stdout_fd;
    int m_stderr_fd;
    std::function<void(const ChildEvent&)> m_on_event;
    std::function<void()> m_on_end;
    bool m_terminated = false;
    bool m_ended = false;
};

}  // namespace

// No one else holds the Watch: its handlers do, so it may outlive the child's handle. A second
// call for the same child finds the pipes taken and reports only the termination.
void watch_child(boost::asio::io_context& io, ChildProcess& child,
                 std::function<void(const ChildEvent&)> on_event, std::function<void()> on_end) {
    std::make_shared<Watch>(io, child.core(), child.take_stdout(), child.take_stderr(), std::move(on_event),
                            std::move(on_end))
        ->start();
}

}  // namespace platform
