#pragma once
/// The running engine child, if any.

#include <memory>
#include "common/guarded.hpp"
#include "platform/child_process.hpp"

namespace tarnwick::sidecar {

/// Managed state: the engine child process behind its lock; none until the engine is started.
struct SidecarState {
    common::Guarded<std::unique_ptr<platform::ChildProcess>> child;

    /// Whether a child is stored (a stored handle counts as running).
    bool has_child();
    /// Releases the stored handle when it is the process `core` (the process is not stopped).
    void clear_child_if(const std::shared_ptr<platform::ProcessCore>& core);
};

}  // namespace tarnwick::sidecar
