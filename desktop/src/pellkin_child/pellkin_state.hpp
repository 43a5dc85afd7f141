#pragma once
/// The companion child and the URL it serves on, if it runs.

#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "platform/child_process.hpp"

namespace tarnwick::pellkin_child {

/// Managed state: the companion's URL and child process, each optional and behind its own lock.
struct PellkinState {
    common::Guarded<std::optional<std::string>> url;
    common::Guarded<std::unique_ptr<platform::ChildProcess>> child;
};

}  // namespace tarnwick::pellkin_child
