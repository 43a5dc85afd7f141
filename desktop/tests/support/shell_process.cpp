/*
 * Starts a program with its standard output and error on two pipes, each drained by a reader
 * thread into its own string. One mutex guards both strings and the count of open streams, and the
 * readers signal a condition variable that `wait_for_output` sleeps on. The exit is learnt
 * separately, by `wait_exit` polling the process. The destructor kills a process whose exit was
 * not collected and then joins the readers.
 */
#include "support/shell_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace test_support {

ShellProcess::ShellProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    // The argv pointers point into these strings, so `owned` is complete before they are taken and
    // outlives the spawn call.
    std::vector<std::string> owned{program.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (failed != 0) throw std::runtime_error("cannot start " + program.string());
    m_out_reader = std::thread([this, fd = out_pipe[0]] { pump(fd, m_out); });
    m_err_reader = std::thread([this, fd = err_pipe[0]] { pump(fd, m_err); });
}

ShellProcess::~ShellProcess() {
    // A process already collected is left alone, as its pid may by now belong to another one.
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_stopping = true;
    m_out_reader.join();
    m_err_reader.join();
}

void ShellProcess::pump(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        // The shell's helper processes may keep the pipe open after the shell is gone.
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, 100);
        // Stopping is checked only after 100 ms without data, so output already in the pipe is
        // still read before the thread ends.
        if (ready == 0) {
            if (m_stopping) break;
            continue;
        }
        if (ready < 0) break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard lock(m_lock);
        into.append(buffer, static_cast<std::size_t>(got));
        m_changed.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_lock);
    --m_open_streams;
    m_changed.notify_all();
}

bool ShellProcess::wait_for_output(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(m_lock);
    // The wait also ends when both streams have closed, so the text is searched once more to tell
    // the two outcomes apart.
    return m_changed.wait_for(lock, limit, [&] {
        return m_out.find(text) != std::string::npos || m_open_streams == 0;
    }) && m_out.find(text) != std::string::npos;
}

std::optional<int> ShellProcess::wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // A child can be collected only once; the flag keeps the destructor from killing or
            // awaiting it again.
            m_reaped = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string ShellProcess::out() const {
    std::lock_guard lock(m_lock);
    return m_out;
}

std::string ShellProcess::err() const {
    std::lock_guard lock(m_lock);
    return m_err;
}

}  // namespace test_support
