#include "platform/process_start.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <cstring>

extern char** environ;

namespace platform {

namespace {

// `output_fd`, when not negative, becomes the program's standard output and error.
common::result<pid_t> spawn_in_own_group(const std::string& program,
                                         const std::vector<std::string>& arguments, int output_fd = -1) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& item : owned) argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    }
    pid_t pid = 0;
    // A program name without a slash is looked up on the search path, as the host would.
    const int error = program.find('/') == std::string::npos
                          ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return common::fail(std::strerror(error));
    return pid;
}

// Reads what is there without waiting, keeping at most `printed_limit` bytes in `printed`.
constexpr std::size_t printed_limit = 64 * 1024;
void read_available(int fd, std::string& printed) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        printed.append(buffer, std::min(static_cast<std::size_t>(got),
                                        printed_limit - std::min(printed_limit, printed.size())));
    }
}

// Nobody waits for the program, but its exit status is still collected so it leaves no zombie.
void reap_later(pid_t pid) {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

common::status start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    auto pid = spawn_in_own_group(program, arguments);
    if (!pid) return common::fail(pid.error());
    reap_later(*pid);
    return {};
}

common::status start_watched(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds watch, std::string& printed) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return common::fail(std::strerror(errno));
    auto pid = spawn_in_own_group(program, arguments, pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(pipe_fds[0]);
        return common::fail(pid.error());
    }
    const int output = pipe_fds[0];
    constexpr std::chrono::milliseconds step{20};
    for (auto waited = std::chrono::milliseconds::zero(); waited < watch; waited += step) {
        read_available(output, printed);
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            read_available(output, printed);
            ::close(output);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (WIFEXITED(status)) return common::fail("exit status " + std::to_string(WEXITSTATUS(status)));
            return common::fail("ended by signal " + std::to_string(WTERMSIG(status)));
        }
        if (done < 0) {
            ::close(output);
            return {};
        }
        std::this_thread::sleep_for(step);
    }
    // Still running: it has taken the request (a handler that stays open, say). Its later output
    // is read and dropped, so that it never blocks on a full pipe.
    read_available(output, printed);
    std::thread([output] {
        int flags = ::fcntl(output, F_GETFL);
        ::fcntl(output, F_SETFL, flags & ~O_NONBLOCK);
        char buffer[4096];
        while (::read(output, buffer, sizeof buffer) > 0) {
        }
        ::close(output);
    }).detach();
    reap_later(*pid);
    return {};
}

common::result<ToolOutput> run_system_tool(const std::string& program, const std::vector<std::string>&) {
    return common::fail(program + ": cannot be started on this system");
}

}  // namespace platform
