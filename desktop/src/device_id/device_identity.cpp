/*
 * Gives the installation a random UUID and keeps the stored record in step with the current
 * scheme. init_device_id creates a missing identifier, while verify_device_id treats a missing one
 * as an error. Both pass an existing record to migrate_device_id, which edits it in memory only,
 * so they must save when it answers true. The identifier is not computed from the machine: the
 * fingerprint is stored beside it, and a changed fingerprint is recorded without replacing a valid
 * identifier.
 */
#include "device_id/device_identity.hpp"

#include <openssl/rand.h>

#include <cctype>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/text.hpp"
#include "config/config_store.hpp"
#include "system/machine_identity.hpp"

namespace tarnwick::device_id {

namespace {

// Writes the high half of each byte first, so 0x4F becomes "4f".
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

// The cast is needed because isxdigit is undefined for negative values, which bytes above 0x7F can
// be in a plain char.
bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool is_valid_uuid_v4(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    if (text[14] != '4') return false;
    // The variant bits are binary 10, which leaves 8, 9, a or b as the digit. Upper case passes
    // too, although generate_device_id writes lower case.
    return std::string_view("89abAB").find(text[19]) != std::string_view::npos;
}

std::string generate_device_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system generator is the only acceptable source; without it nothing can be done safely.
        std::abort();
    }
    // Byte 6 gives the version digit at text position 14 and byte 8 the variant digit at 19. A
    // random 0xC7 becomes 0x47 in byte 6 and 0x87 in byte 8, so the result passes
    // is_valid_uuid_v4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string digits = hex(bytes, sizeof bytes);
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

common::result<bool> migrate_device_id(config::AppConfig& config, const std::string& fingerprint) {
    if (!config.device_id) return common::fail("设备ID不存在，请先初始化");
    // An identifier of the wrong form is replaced together with the rest of the identity fields,
    // so none of the old scheme's values remain.
    if (!is_valid_uuid_v4(*config.device_id)) {
        std::string fresh = generate_device_id();
        common::print_out(
            fmt::format("检测到旧版或无效设备ID，迁移为随机UUID: {} -> {}", *config.device_id, fresh));
        config.device_id = fresh;
        config.system_fingerprint = fingerprint;
        config.id_version = 3;
        config.mac_address.reset();
        config.updated_at = config::now_millis();
        return true;
    }
    bool changed = false;
    // A record without a version also differs from 3 and is upgraded here; its valid identifier
    // stays.
    if (config.id_version != std::optional<std::uint8_t>(3)) {
        config.id_version = 3;
        config.mac_address.reset();
        changed = true;
    } else if (config.mac_address) {
        // A record already at version 3 may still carry a MAC address, and dropping it counts as a
        // change that has to be saved.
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
    // Nothing differed, so updated_at keeps its old value and the caller can skip the save.
    return false;
}

common::result<std::string> init_device_id(const config::ConfigManager& manager) {
    common::print_out("开始初始化设备ID");
    auto config = config::load_config(manager);
    if (!config) return common::fail(config.error());
    // Fetched before the record is changed, so a failure here ends the call before save_config.
    auto fingerprint = system::get_system_fingerprint();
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
    // A record that is already current is refused, so a second call in a row ends in this error.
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
    common::print_out(
        fmt::format("ID版本: {}", config->id_version ? std::to_string(*config->id_version) : "None"));
    auto fingerprint = system::get_system_fingerprint();
    if (!fingerprint) return common::fail(fingerprint.error());
    auto changed = migrate_device_id(*config, *fingerprint);
    if (!changed) return common::fail(changed.error());
    // Success below also covers a record that was migrated just now, but only once it has been
    // saved.
    if (*changed) {
        if (auto ok = config::save_config(manager, *config); !ok) return common::fail(ok.error());
        common::print_out("旧版设备ID已迁移并保存");
    }
    common::print_out("设备ID验证成功");
    return true;
}

}  // namespace tarnwick::device_id
