#pragma once
/// Child processes of the shell: each in its own process group, ended with the shell,
/// and killed as a group.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

class ChildProcess {
public:
    /// Starts `program` with `args`; standard streams are inherited. The child leads a new
    /// process group and is sent SIGKILL when the shell dies.
    static common::result<std::unique_ptr<ChildProcess>> spawn(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args);
    ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The child's process id, which is also its group id.
    int pid() const { return m_pid; }
    /// Kills the child's whole group without waiting for it to end.
    common::status kill();

private:
    explicit ChildProcess(int pid) : m_pid(pid) {}
    int m_pid;
};

}  // namespace platform
