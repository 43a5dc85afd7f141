#pragma once
/// Asks the system for a free TCP port on 127.0.0.1.

#include <cstdint>

#include <tl/expected.hpp>

namespace tarnwick::sidecar {

/// The step at which choosing a loopback port failed.
enum class LoopbackPortFailure { bind, local_address };

/// Binds 127.0.0.1:0, reads the port the system chose and closes the socket again.
/// Nothing reserves the port afterwards: whoever binds it next may find it taken.
tl::expected<std::uint16_t, LoopbackPortFailure> choose_loopback_port();

}  // namespace tarnwick::sidecar
