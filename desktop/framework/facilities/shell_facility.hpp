#pragma once
/// Child processes and the default handler for the page ("plugin:shell|...").
/// `spawn` is scoped to the engine sidecar without arguments, `open` to the opener's URLs.

#include <filesystem>
#include <memory>

#include "framework/facilities/spawned_children.hpp"
#include "framework/facility.hpp"

namespace framework {

/// `sidecar_dir` is where sidecars live: the folder of the shell's own executable. `spawn` starts
/// its children through `children`.
Facility make_shell_facility(std::filesystem::path sidecar_dir, std::shared_ptr<SpawnedChildren> children);

/// The folder of the running executable.
std::filesystem::path executable_dir();

}  // namespace framework
