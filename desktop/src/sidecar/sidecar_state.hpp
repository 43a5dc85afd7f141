#pragma once
/// The running engine child, if any.

#include <memory>
#include <mutex>

#include "platform/child_process.hpp"

namespace tarnwick::sidecar {

/// Managed state: the engine child process behind its lock; none until the engine is started.
struct SidecarState {
    std::mutex child_lock;
    std::unique_ptr<platform::ChildProcess> child;
};

}  // namespace tarnwick::sidecar
