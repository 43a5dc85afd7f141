#pragma once
/// The companion child and the URL it serves on, if it runs.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/child_process.hpp"

namespace tarnwick::pellkin_child {

/// Managed state: the companion's URL and child process, each optional and behind its own lock.
struct PellkinState {
    std::mutex url_lock;
    std::optional<std::string> url;
    std::mutex child_lock;
    std::unique_ptr<platform::ChildProcess> child;
};

}  // namespace tarnwick::pellkin_child
