#include "sidecar/sidecar_state.hpp"

namespace tarnwick::sidecar {

bool SidecarState::has_child() {
    std::lock_guard lock(child_lock);
    return child != nullptr;
}

void SidecarState::clear_child_if(const std::shared_ptr<platform::ProcessCore>& core) {
    std::lock_guard lock(child_lock);
    if (child && child->core() == core) child.reset();
}

}  // namespace tarnwick::sidecar
