#include "device_id/device_identity.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/text.hpp"
#include "config/config_store.hpp"
#include "platform/machine_id.hpp"

namespace tarnwick::device_id {

namespace {

std::mutex source_mutex;
MachineGuidSource guid_source;

std::string hex(const unsigned char* bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

constexpr std::string_view skipped_prefixes[] = {"lo",   "docker", "veth", "br-",  "virbr", "vmnet",
                                                 "vbox", "utun",   "awdl", "llw",  "bridge"};

}  // namespace

bool is_valid_uuid_v4(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    if (text[14] != '4') return false;
    return std::string_view("89abAB").find(text[19]) != std::string_view::npos;
}

std::string generate_device_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system generator is the only acceptable source; without it nothing can be done safely.
        std::abort();
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string digits = hex(bytes, sizeof bytes);
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
           "-" + digits.substr(20);
}

common::result<std::string> fingerprint_from_guid(std::string_view guid_output) {
    guid_output = common::trim(guid_output);
    const std::string upper = common::ascii_upper(guid_output);
    if (upper.size() != 36) return common::fail(fmt::format("无效的 MachineGuid 格式: {}", common::utf8_lossy(upper)));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(upper.data()), upper.size(), digest);
    return hex(digest, sizeof digest);
}

void set_machine_guid_source(MachineGuidSource source) {
    std::lock_guard lock(source_mutex);
    guid_source = std::move(source);
}

common::result<std::string> get_system_fingerprint() {
    MachineGuidSource source;
    {
        std::lock_guard lock(source_mutex);
        source = guid_source;
    }
    auto guid = source ? source() : platform::read_machine_guid();
    if (!guid) return common::fail(guid.error());
    return fingerprint_from_guid(*guid);
}

common::result<bool> migrate_device_id(config::AppConfig& config, const std::string& fingerprint) {
    if (!config.device_id) return common::fail("设备ID不存在，请先初始化");
    if (!is_valid_uuid_v4(*config.device_id)) {
        std::string fresh = generate_device_id();
        common::print_out(fmt::format("检测到旧版或无效设备ID，迁移为随机UUID: {} -> {}", *config.device_id, fresh));
        config.device_id = fresh;
        config.system_fingerprint = fingerprint;
        config.id_version = 3;
        config.mac_address.reset();
        config.updated_at = config::now_millis();
        return true;
    }
    bool changed = false;
    if (config.id_version != std::optional<std::uint8_t>(3)) {
        config.id_version = 3;
        config.mac_address.reset();
        changed = true;
    } else if (config.mac_address) {
        config.mac_address.reset();
        changed = true;
    }
    if (config.system_fingerprint != fingerprint) {
        config.system_fingerprint = fingerprint;
        config.updated_at = config::now_millis();
        return true;
    }
    if (changed) {
        config.updated_at = config::now_millis();
        return true;
    }
    return false;
}

common::result<std::string> init_device_id(const config::ConfigManager& manager) {
    common::print_out("开始初始化设备ID");
    auto config = config::load_config(manager);
    if (!config) return common::fail(config.error());
    auto fingerprint = get_system_fingerprint();
    if (!fingerprint) return common::fail(fingerprint.error());
    if (!config->device_id) {
        std::string id = generate_device_id();
        common::print_out(fmt::format("生成随机设备ID: {}", id));
        config->device_id = id;
        config->system_fingerprint = *fingerprint;
        config->id_version = 3;
        config->mac_address.reset();
        config->updated_at = config::now_millis();
        if (auto ok = config::save_config(manager, *config); !ok) return common::fail(ok.error());
        common::print_out("设备ID已保存到配置文件");
        return id;
    }
    auto changed = migrate_device_id(*config, *fingerprint);
    if (!changed) return common::fail(changed.error());
    if (!*changed) return common::fail("设备ID已经存在，无需重复初始化");
    if (auto ok = config::save_config(manager, *config); !ok) return common::fail(ok.error());
    common::print_out("已迁移旧版设备ID并保存");
    return *config->device_id;
}

common::result<bool> verify_device_id(const config::ConfigManager& manager) {
    common::print_out("开始验证设备ID");
    auto config = config::read_config(manager);
    if (!config) return common::fail(config.error());
    if (!config->device_id) return common::fail("设备ID不存在，请先初始化");
    common::print_out(fmt::format("存储的设备ID: {}", *config->device_id));
    common::print_out(fmt::format("ID版本: {}", config->id_version ? std::to_string(*config->id_version) : "None"));
    auto fingerprint = get_system_fingerprint();
    if (!fingerprint) return common::fail(fingerprint.error());
    auto changed = migrate_device_id(*config, *fingerprint);
    if (!changed) return common::fail(changed.error());
    if (*changed) {
        if (auto ok = config::save_config(manager, *config); !ok) return common::fail(ok.error());
        common::print_out("旧版设备ID已迁移并保存");
    }
    common::print_out("设备ID验证成功");
    return true;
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
        if (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; })) continue;
        kept.emplace_back(item.name, fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a[0], a[1], a[2], a[3],
                                                 a[4], a[5]));
    }
    if (kept.empty()) return common::fail("无法获取物理网卡 MAC 地址");
    std::sort(kept.begin(), kept.end());
    return kept.front();
}

common::result<std::string> get_physical_mac_address() {
    auto chosen = select_physical_mac(platform::list_network_interfaces());
    if (!chosen) return common::fail(chosen.error());
    common::print_out(fmt::format("选取物理网卡 {} 的 MAC 地址: {}", chosen->first, chosen->second));
    return chosen->second;
}

}  // namespace tarnwick::device_id
