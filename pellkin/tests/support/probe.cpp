/*
 * Runs the probe window as a child whose standard output is a pipe, and turns the lines it prints
 * into JSON values. A reader thread appends to a list under the mutex; lines(), clear() and
 * wait_for() work on that same list. The constructor returns only after the "ready" event, so
 * input sent afterwards meets a window that is already painted.
 */
#include "support/probe.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

Probe::Probe(const std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execl(PELLKIN_PROBE_WINDOW, PELLKIN_PROBE_WINDOW, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now; otherwise the reader would not see end
    // of file when the child dies.
    m_out = fds[0];
    m_reader = std::thread([this] {
        std::string pending;
        char chunk[4096];
        for (ssize_t size; (size = ::read(m_out, chunk, sizeof chunk)) > 0;) {
            pending.append(chunk, static_cast<std::size_t>(size));
            // A read can end in the middle of a line: after "a\nb", "a" is parsed and "b" waits in
            // `pending` for the rest.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                std::lock_guard lock(m_mutex);
                m_lines.push_back(std::move(line));
            }
        }
    });
    if (wait_for(event_is("ready")).empty()) throw std::runtime_error("the probe window did not show");
}

Probe::~Probe() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Killing the child closes the pipe's write end, which ends the reader's loop and lets the
    // join return.
    m_reader.join();
    ::close(m_out);
}

std::vector<nlohmann::json> Probe::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void Probe::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

std::vector<nlohmann::json> Probe::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                            std::size_t count, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<nlohmann::json> found;
        // Counts from the start of the list each round, so older matches also satisfy the wait
        // unless clear() was called first. At the deadline the result may hold fewer than `count`.
        for (const auto& line : lines())
            if (match(line)) found.push_back(line);
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::function<bool(const nlohmann::json&)> event_is(std::string kind) {
    // A line that failed to parse is kept as a discarded value, and value() throws on anything but
    // an object, so the type is checked first.
    return [kind](const nlohmann::json& line) { return line.is_object() && line.value("event", "") == kind; };
}

}  // namespace test_support
