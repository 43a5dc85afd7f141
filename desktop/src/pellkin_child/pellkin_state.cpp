/*
 * Guards the companion's URL and its child process with two separate mutexes, so the pair is not
 * read or changed as one step. On exit the child is taken out of the state before its process
 * group is killed.
 */
#include "pellkin_child/pellkin_state.hpp"

#include <cstdio>

namespace tarnwick::pellkin_child {

std::optional<std::string> PellkinState::url() const {
    std::lock_guard lock(m_url_mutex);
    return m_url;
}

void PellkinState::set_url(std::optional<std::string> url) {
    std::lock_guard lock(m_url_mutex);
    m_url = std::move(url);
}

std::shared_ptr<platform::ChildProcess> PellkinState::child() const {
    std::lock_guard lock(m_child_mutex);
    return m_child;
}

void PellkinState::set_child(std::shared_ptr<platform::ChildProcess> child) {
    std::lock_guard lock(m_child_mutex);
    m_child = std::move(child);
}

std::shared_ptr<platform::ChildProcess> PellkinState::take_child() {
    std::lock_guard lock(m_child_mutex);
    // Emptying the slot under the lock hands the child to one caller only; a second exit call gets
    // null and kills nothing.
    return std::exchange(m_child, nullptr);
}

void kill_pellkin_on_exit(PellkinState& state) {
    auto child = state.take_child();
    if (!child) return;
    std::printf("[tarnwick] Killing pellkin process...\n");
    std::fflush(stdout);
    (void)child->kill_group();
}

}  // namespace tarnwick::pellkin_child
