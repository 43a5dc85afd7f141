#pragma once
/// The system's network interfaces with their hardware addresses.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkInterface {
    std::string name;
    std::array<std::uint8_t, 6> hardware_address{};
};

/// Every interface that reports a 6-byte hardware address, in the system's order.
std::vector<NetworkInterface> list_network_interfaces();

}  // namespace platform
