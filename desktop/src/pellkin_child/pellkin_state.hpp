#pragma once
/// The companion's URL and process, each behind its own mutex.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace tarnwick::pellkin_child {

/// Managed state with the started companion: set by start_pellkin, killed at exit.
class PellkinState {
public:
    std::optional<std::string> url() const;
    void set_url(std::optional<std::string> url);
    std::shared_ptr<platform::ChildProcess> child() const;
    void set_child(std::shared_ptr<platform::ChildProcess> child);
    /// Takes the child out, leaving none.
    std::shared_ptr<platform::ChildProcess> take_child();

private:
    mutable std::mutex m_url_mutex;
    std::optional<std::string> m_url;
    mutable std::mutex m_child_mutex;
    std::shared_ptr<platform::ChildProcess> m_child;
};

/// Exit sequence: takes the companion out and kills its process group without waiting.
void kill_pellkin_on_exit(PellkinState& state);

}  // namespace tarnwick::pellkin_child
