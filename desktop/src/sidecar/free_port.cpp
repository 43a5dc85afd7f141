/*
 * Turns the port lookup's result into a plain number, or into a fatal report whose text tells a
 * failed bind from a failed address read.
 */
#include "sidecar/free_port.hpp"

#include "panic_report/panic_report.hpp"
#include "sidecar/loopback_port.hpp"

namespace tarnwick::sidecar {

std::uint16_t find_free_port() {
    auto port = choose_loopback_port();
    if (!port) {
        fatal(port.error() == LoopbackPortFailure::bind ? "Failed to bind to find free port"
                                                        : "Failed to get local address");
    }
    return *port;
}

}  // namespace tarnwick::sidecar
