#pragma once
/// The running engine child, if any, behind a mutex.

#include <memory>
#include <mutex>

#include "platform/process.hpp"

namespace tarnwick::sidecar {

/// Managed state with the engine child: set by start_engine, cleared when the engine ends.
class SidecarState {
public:
    bool has_child() const;
    std::shared_ptr<platform::ChildProcess> child() const;
    void store_child(std::shared_ptr<platform::ChildProcess> child);
    /// Takes the child out, leaving none.
    std::shared_ptr<platform::ChildProcess> take_child();
    /// Releases the stored handle when it is `child` (the process is not stopped).
    void clear_child_if(const std::shared_ptr<platform::ChildProcess>& child);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::ChildProcess> m_child;
};

/// Exit sequence: takes the engine child out and kills its process group without waiting.
void kill_engine_on_exit(SidecarState& state);

}  // namespace tarnwick::sidecar
