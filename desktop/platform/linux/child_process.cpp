#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

common::result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args) {
    // Everything the child touches before exec is prepared here: after fork only
    // async-signal-safe calls are allowed.
    const std::string path = program.string();
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return common::fail(fmt::format("pipe: {}", std::strerror(errno)));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return common::fail(fmt::format("fork: {}", std::strerror(error)));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The shell may have died between fork and prctl; then no signal would come.
        if (::getppid() != parent) ::_exit(127);
        ::close(report[0]);
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // Set the group from this side too, so a kill right after spawn already reaches the group.
    ::setpgid(pid, pid);
    ::close(report[1]);
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        ::waitpid(pid, nullptr, 0);
        return common::fail(fmt::format("cannot start {}: {}", path, std::strerror(child_error)));
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

common::status ChildProcess::kill() {
    if (::kill(-m_pid, SIGKILL) != 0 && ::kill(m_pid, SIGKILL) != 0) {
        return common::fail(fmt::format("kill {}: {}", m_pid, std::strerror(errno)));
    }
    return {};
}

}  // namespace platform
