/*
 * Turns the first SIGINT, SIGTERM or SIGHUP into a callback on an ordinary thread. The handler
 * writes the signal number to a pipe as one byte, and a detached thread waiting on the other end
 * restores the default actions before it runs the callback. A further signal during the callback
 * therefore takes its default effect and ends the process. Signals ignored at the start stay
 * ignored throughout.
 */
#include "platform/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace platform {

namespace {

constexpr std::array<int, 3> termination_signals{SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe the handler reports through: a signal handler may only write.
int g_report_fd = -1;

void report(int signal) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(g_report_fd, &number, 1);
    errno = saved;
}

bool ignored_at_start(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void on_termination_signal(std::function<void(int)> on_signal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Must be set before the handlers are installed below, since report writes to it.
    g_report_fd = fds[1];
    std::thread([read_fd = fds[0], on_signal = std::move(on_signal)] {
        unsigned char number = 0;
        ssize_t got;
        do {
            got = ::read(read_fd, &number, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) return;
        for (const int signal : termination_signals) {
            if (!ignored_at_start(signal)) ::signal(signal, SIG_DFL);
        }
        on_signal(number);
    }).detach();

    struct sigaction action {};
    action.sa_handler = &report;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : termination_signals) {
        if (!ignored_at_start(signal)) ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace platform
