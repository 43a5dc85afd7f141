/*
 * Both operations run under the child's lock, so no other thread can swap the handle between the
 * comparison and the release.
 */
#include "sidecar/sidecar_state.hpp"

namespace tarnwick::sidecar {

bool SidecarState::has_child() {
    return child.with_lock([](const auto& stored) { return stored != nullptr; });
}

void SidecarState::clear_child_if(const std::shared_ptr<platform::ProcessCore>& core) {
    child.with_lock([&](auto& stored) {
        if (stored && stored->core() == core) stored.reset();
    });
}

}  // namespace tarnwick::sidecar
