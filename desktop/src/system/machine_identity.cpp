/*
 * Derives two identifiers of the machine: a hash of its GUID text and the MAC address of one
 * chosen network adapter. The GUID comes from a replaceable source held under a mutex, or from the
 * platform when none is set. The adapter choice works purely on the list it is given, so it can be
 * run on made-up interfaces.
 */
#include "system/machine_identity.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/text.hpp"
#include "platform/machine_id.hpp"

namespace tarnwick::system {

namespace {

std::mutex source_mutex;
MachineGuidSource guid_source;

// Matched against lower-cased names, so entries here must be lower case. "br-" drops "br-1a2b" but
// keeps "br0".
constexpr std::string_view skipped_prefixes[] = {"lo",   "docker", "veth", "br-", "virbr", "vmnet",
                                                 "vbox", "utun",   "awdl", "llw", "bridge"};

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
    return out;
}

}  // namespace

common::result<std::string> fingerprint_from_guid(std::string_view guid_output) {
    guid_output = common::trim(guid_output);
    const std::string upper = common::ascii_upper(guid_output);
    // Only the length is checked: 32 digits and 4 hyphens make 36.
    if (upper.size() != 36)
        return common::fail(fmt::format("无效的 MachineGuid 格式: {}", common::utf8_lossy(upper)));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The hash covers the upper-cased text, so letter case in the source does not matter; changing
    // this normalisation would change existing fingerprints.
    SHA256(reinterpret_cast<const unsigned char*>(upper.data()), upper.size(), digest);
    return lower_hex(digest, sizeof digest);
}

void set_machine_guid_source(MachineGuidSource source) {
    std::lock_guard lock(source_mutex);
    guid_source = std::move(source);
}

common::result<std::string> get_system_fingerprint() {
    MachineGuidSource source;
    {
        // Copied so that the source runs outside the lock; it may then call
        // set_machine_guid_source itself without deadlock.
        std::lock_guard lock(source_mutex);
        source = guid_source;
    }
    auto guid = source ? source() : platform::read_machine_guid();
    if (!guid) return common::fail(guid.error());
    return fingerprint_from_guid(*guid);
}

common::result<std::pair<std::string, std::string>> select_physical_mac(
    const std::vector<platform::NetworkInterface>& interfaces) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& item : interfaces) {
        const std::string lower = common::ascii_lower(item.name);
        const bool skipped = std::any_of(std::begin(skipped_prefixes), std::end(skipped_prefixes),
                                         [&](std::string_view prefix) { return lower.starts_with(prefix); });
        if (skipped) continue;
        const auto& a = item.hardware_address;
        // An all-zero address identifies nothing, so such an adapter is passed over.
        if (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; })) continue;
        kept.emplace_back(item.name, fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a[0], a[1],
                                                 a[2], a[3], a[4], a[5]));
    }
    if (kept.empty()) return common::fail("无法获取物理网卡 MAC 地址");
    // Sorting makes the choice independent of listing order. Names compare as text, so "eth10"
    // comes before "eth2".
    std::sort(kept.begin(), kept.end());
    return kept.front();
}

common::result<std::string> get_physical_mac_address() {
    auto chosen = select_physical_mac(platform::list_network_interfaces());
    if (!chosen) return common::fail(chosen.error());
    common::print_out(fmt::format("选取物理网卡 {} 的 MAC 地址: {}", chosen->first, chosen->second));
    return chosen->second;
}

}  // namespace tarnwick::system
