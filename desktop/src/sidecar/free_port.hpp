#pragma once
/// A loopback port that is free at the moment of asking.

#include <cstdint>

namespace tarnwick::sidecar {

/// Binds 127.0.0.1:0, reads the port, closes the listener. Failures are fatal (panic report).
std::uint16_t find_free_port();

}  // namespace tarnwick::sidecar
