#pragma once
/// A real shell process for tests: started with the current environment, its standard output
/// and error collected, its exit code awaited.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ShellProcess {
  public:
    /// Starts `program` with `args`; the environment is this process's own.
    ShellProcess(const std::filesystem::path& program, const std::vector<std::string>& args = {});
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    int pid() const { return m_pid; }
    /// Waits until standard output holds `text`; false when the process ended or time ran out.
    bool wait_for_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
    /// Waits for the exit code; none when time ran out (or the process died by a signal).
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));
    std::string out() const;
    std::string err() const;

  private:
    void pump(int fd, std::string& into);

    int m_pid = -1;
    bool m_reaped = false;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    int m_open_streams = 2;
    std::atomic<bool> m_stopping{false};
    std::thread m_out_reader;
    std::thread m_err_reader;
};

}  // namespace test_support
