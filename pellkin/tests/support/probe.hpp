#pragma once
/// The probe window as a child process, and the JSON lines it prints.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class Probe {
  public:
    /// Starts the probe on `display` and waits until its window is shown.
    explicit Probe(const std::string& display);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    /// The lines printed so far.
    std::vector<nlohmann::json> lines() const;
    /// Waits (bounded) until `count` lines match; answers the matches found.
    std::vector<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::size_t count = 1,
                                         std::chrono::seconds limit = std::chrono::seconds(10)) const;
    /// Forgets the lines printed so far.
    void clear();

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_lines;
};

/// Matches lines of one event kind, optionally with a field value.
std::function<bool(const nlohmann::json&)> event_is(std::string kind);

}  // namespace test_support
