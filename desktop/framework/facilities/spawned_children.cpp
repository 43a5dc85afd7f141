/*
 * Starts children and keeps each handle in a map by process id until its termination event or
 * `end_all` takes it out. The mutex guards that map between callers and the watch's callback,
 * which holds only a weak reference and so does not keep this object alive.
 */
#include "framework/facilities/spawned_children.hpp"

#include "platform/child_process.hpp"

namespace framework {

SpawnedChildren::SpawnedChildren(boost::asio::io_context& io) : m_io(io) {}

SpawnedChildren::~SpawnedChildren() = default;

common::result<int> SpawnedChildren::start(const std::filesystem::path& program) {
    platform::SpawnOptions options;
    options.program = program;
    options.in = platform::StdioSpec::null_device();
    options.out = platform::StdioSpec::inherit();
    options.err = platform::StdioSpec::inherit();
    auto child = platform::ChildProcess::spawn(options);
    if (!child) return common::fail(child.error());
    const int pid = (*child)->pid();
    // Held until the child is in the map: a child that exits at once would otherwise be forgotten
    // before it was added, and its entry would stay.
    std::lock_guard lock(m_mutex);
    // The watch holds the process until it has been reaped; the handle stays here for `end_all`.
    platform::watch_child(
        m_io, **child,
        [weak = weak_from_this(), pid](const platform::ChildEvent& event) {
            if (event.kind != platform::ChildEvent::Kind::terminated) return;
            if (auto self = weak.lock()) self->forget(pid);
        },
        nullptr);
    m_running.emplace(pid, std::move(*child));
    return pid;
}

void SpawnedChildren::end_all() {
    std::map<int, std::unique_ptr<platform::ChildProcess>> running;
    {
        std::lock_guard lock(m_mutex);
        running.swap(m_running);
    }
    // Killed with the mutex free; a `forget` that comes meanwhile finds no entry and does nothing.
    for (auto& [pid, child] : running) (void)child->kill();
}

void SpawnedChildren::forget(int pid) {
    // Declared before the lock, so the handle is destroyed after the mutex is released.
    std::unique_ptr<platform::ChildProcess> ended;
    std::lock_guard lock(m_mutex);
    if (auto found = m_running.find(pid); found != m_running.end()) {
        ended = std::move(found->second);
        m_running.erase(found);
    }
}

}  // namespace framework
