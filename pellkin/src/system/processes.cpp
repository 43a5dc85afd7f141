/*
 * Starts child programs in two ways: with their output collected under a time limit, or detached
 * and left running. A collected run spawns the child into its own process group, drains two pipes
 * until both reach end of file, then waits for the exit, with one deadline covering both phases. A
 * detached start forks twice, so that the program is no direct child of the caller, and learns
 * through a close-on-exec pipe whether the exec worked. The helpers build the null-terminated
 * arrays that both need and turn wait results into exit codes.
 */
#include "system/processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pellkin::system {

namespace {

// The result points into the strings of `texts`, so that vector must outlive it and stay
// unchanged. The closing null marks the end of the array for spawn and exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Inherited entries with an overridden name are left out before the overrides are appended, so the
// program does not see two values: `LANG=C` with an override of `LANG` to `de` yields only
// `LANG=de`. An entry without an equals sign is kept as it is.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos && overrides.count(text.substr(0, equals))) continue;
        entries.push_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

tl::expected<Finished, RunError> run_collected(const std::vector<std::string>& argv,
                                               std::chrono::milliseconds limit) {
    if (argv.empty()) return tl::unexpected(RunError{RunFailure::not_started, "empty command"});
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return tl::unexpected(RunError{RunFailure::not_started, std::strerror(errno)});
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // Saved first, because the closes may overwrite `errno`.
        const int error = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return tl::unexpected(RunError{RunFailure::not_started, std::strerror(error)});
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in this order in the child. The copies on 1 and 2 do not inherit
    // close-on-exec, so they survive the exec, and only after copying may everything from 3 up be
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a run over the limit is ended with everything it started
    // (a script's children would otherwise keep the pipes open).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group id, which the kills of `-pid` below rely
    // on.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> args = argv;
    auto arg_pointers = pointers(args);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, arg_pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The spawn call returns its error number instead of setting `errno`.
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return tl::unexpected(
            RunError{RunFailure::not_started, std::string(std::strerror(spawned)) + ": '" + argv[0] + "'"});
    }

    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&finished.out, &finished.err};
    // A pipe reaches end of file only when no write end is left, which is why this process closed
    // its own copies above.
    int open_streams = 2;
    bool timed_out = false;
    char chunk[8192];
    while (open_streams > 0) {
        // The cast cuts off fractions: with 0.4 ms left the count is 0 and the run has timed out.
        // A limit of zero ends the same way before anything is read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed stream has its descriptor set to -1, which `poll` ignores. Any event leads
            // to a read, so a hang-up without data is seen as end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t size = ::read(fds[i].fd, chunk, sizeof chunk);
            if (size > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(size));
            } else if (size == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);

    int status = 0;
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap(pid, &status);
        // Output gathered so far is dropped; the error carries only the limit.
        return tl::unexpected(
            RunError{RunFailure::timed_out, "timed out after " + std::to_string(limit.count()) + " ms"});
    }
    // Both streams closed: the child is ending; a group member that closed its streams early
    // does not hold the wait up past the limit.
    for (;;) {
        // Asking without blocking, with a short sleep between tries, lets the deadline be checked
        // while the child still runs.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reap(pid, &status);
            return tl::unexpected(
                RunError{RunFailure::timed_out, "timed out after " + std::to_string(limit.count()) + " ms"});
        }
        ::usleep(1000);
    }
    finished.exit_code = status_code(status);
    return finished;
}

common::status spawn_detached(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& overrides) {
    if (argv.empty()) return common::fail("empty command");
    // Everything the children need is prepared before forking: between fork and exec only
    // plain system calls run.
    std::vector<std::string> args = argv;
    auto arg_pointers = pointers(args);
    auto env = environment_with(overrides);
    auto env_pointers = pointers(env);

    // The program's side keeps this write end through the closing of descriptors: if it is 7, then
    // 3 to 6 and 8 upwards are closed.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return common::fail(std::strerror(errno));

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return common::fail(std::strerror(error));
    }
    if (middle == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t program = ::fork();
        if (program < 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(1);
        }
        // Leaving at once orphans the program, so the caller need not reap it. `_exit` skips exit
        // handlers and stdio buffers copied from the parent.
        if (program > 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If the null device was opened as 0, 1 or 2, it is itself a standard stream and must
            // stay open.
            if (null > 2) ::close(null);
        }
        // Nothing of the companion (its listening socket above all) may stay open in the program.
        if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1] - 1), 0);
        ::close_range(static_cast<unsigned>(report[1] + 1), ~0U, 0);
        // A blocked-signal mask survives exec, so the program would otherwise start with the
        // caller's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    reap(middle, &status);
    // The write end closes at the program's exec (close-on-exec) or its failure.
    int error = 0;
    ssize_t size;
    do {
        size = ::read(report[0], &error, sizeof error);
    } while (size < 0 && errno == EINTR);
    ::close(report[0]);
    // A full int is the `errno` of the second fork or of the exec; end of file with nothing read
    // means the exec succeeded.
    if (size == static_cast<ssize_t>(sizeof error))
        return common::fail(std::string(std::strerror(error)) + ": '" + argv[0] + "'");
    return {};
}

}  // namespace pellkin::system
