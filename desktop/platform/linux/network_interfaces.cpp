/*
 * Collects interface names and hardware addresses from getifaddrs, which lists an interface once
 * per address; only the AF_PACKET entries carry the hardware address.
 */
#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

std::vector<NetworkInterface> list_network_interfaces() {
    std::vector<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            entry->ifa_name == nullptr)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // The copy below takes exactly six bytes, so links with longer, shorter or no hardware
        // addresses are left out.
        if (link->sll_halen != 6) continue;
        NetworkInterface item;
        item.name = entry->ifa_name;
        std::memcpy(item.hardware_address.data(), link->sll_addr, 6);
        out.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace platform
