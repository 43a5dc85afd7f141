#include "sidecar/sidecar_state.hpp"

#include <cstdio>

namespace tarnwick::sidecar {

bool SidecarState::has_child() const {
    std::lock_guard lock(m_mutex);
    return m_child != nullptr;
}

std::shared_ptr<platform::ChildProcess> SidecarState::child() const {
    std::lock_guard lock(m_mutex);
    return m_child;
}

void SidecarState::store_child(std::shared_ptr<platform::ChildProcess> child) {
    std::lock_guard lock(m_mutex);
    m_child = std::move(child);
}

std::shared_ptr<platform::ChildProcess> SidecarState::take_child() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_child, nullptr);
}

void SidecarState::clear_child_if(const std::shared_ptr<platform::ChildProcess>& child) {
    std::lock_guard lock(m_mutex);
    if (m_child == child) m_child.reset();
}

void kill_engine_on_exit(SidecarState& state) {
    auto child = state.take_child();
    if (!child) return;
    std::printf("[tarnwick] Killing engine sidecar...\n");
    std::fflush(stdout);
    (void)child->kill_group();
}

}  // namespace tarnwick::sidecar
