/*
 * Starts an X server as a child process for one test and runs helper commands against it. The
 * constructor returns only after the server has reported its display number through a pipe, so
 * display() can be used at once. The destructor ends the server and reaps it.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace test_support {

PrivateXvfb::PrivateXvfb(bool record) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(fds[1], 3);
        // A descriptor duplicated by dup2 loses close-on-exec, so the server inherits 3 while the
        // original pipe ends close at exec.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                 record ? "+extension" : "-extension", "RECORD", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's write end closed, a child that dies early shows as end of input and not as
    // a long wait.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{fds[0], POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        char c;
        const ssize_t size = ::read(fds[0], &c, 1);
        if (size <= 0) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + number;
}

PrivateXvfb::~PrivateXvfb() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string run_on_display(const std::string& display, const std::vector<std::string>& argv,
                           const std::string& input) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        // `argv` must not be empty: its first entry names the program, looked up in PATH.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t size; (size = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(size));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    // The exit status is dropped; a command that cannot be executed just yields empty text.
    return text;
}

}  // namespace test_support
