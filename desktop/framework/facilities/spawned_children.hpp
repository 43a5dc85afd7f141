#pragma once
/// The children the page starts through `shell|spawn`: started by the platform's child layer (own
/// process group, no descriptor of the shell but the standard streams), reaped on the runtime,
/// and their groups ended with the shell.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "common/result.hpp"

namespace boost::asio {
class io_context;
}

namespace platform {
class ChildProcess;
}

namespace framework {

class SpawnedChildren : public std::enable_shared_from_this<SpawnedChildren> {
  public:
    /// `io` is the runtime that reaps the children; it must outlive them or be stopped first.
    explicit SpawnedChildren(boost::asio::io_context& io);
    ~SpawnedChildren();
    SpawnedChildren(const SpawnedChildren&) = delete;
    SpawnedChildren& operator=(const SpawnedChildren&) = delete;

    /// Starts `program` without arguments, standard input on the null device and the shell's
    /// standard output and error. Call from a long-lived thread (the child dies with it).
    /// Answers the process id; the error text is the system's message.
    common::result<int> start(const std::filesystem::path& program);

    /// Kills the process group of every child still running; called when the shell ends.
    void end_all();

  private:
    void forget(int pid);

    boost::asio::io_context& m_io;
    std::mutex m_mutex;
    std::map<int, std::unique_ptr<platform::ChildProcess>> m_running;
};

}  // namespace framework
