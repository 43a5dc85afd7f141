#include "platform/process_start.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <thread>

#include <cstring>

extern char** environ;

namespace platform {

namespace {

common::result<pid_t> spawn_in_own_group(const std::string& program,
                                         const std::vector<std::string>& arguments) {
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
    pid_t pid = 0;
    // A program name without a slash is looked up on the search path, as the host would.
    const int error = program.find('/') == std::string::npos
                          ? ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return common::fail(std::strerror(error));
    return pid;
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
                             std::chrono::milliseconds watch) {
    auto pid = spawn_in_own_group(program, arguments);
    if (!pid) return common::fail(pid.error());
    constexpr std::chrono::milliseconds step{20};
    for (auto waited = std::chrono::milliseconds::zero(); waited < watch; waited += step) {
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (WIFEXITED(status)) return common::fail("exit status " + std::to_string(WEXITSTATUS(status)));
            return common::fail("ended by signal " + std::to_string(WTERMSIG(status)));
        }
        if (done < 0) return {};
        std::this_thread::sleep_for(step);
    }
    // Still running: it has taken the request (a handler that stays open, say).
    reap_later(*pid);
    return {};
}

common::result<ToolOutput> run_system_tool(const std::string& program, const std::vector<std::string>&) {
    return common::fail(program + ": cannot be started on this system");
}

}  // namespace platform
