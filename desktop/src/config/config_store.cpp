/*
 * Moves the configuration record between memory, where tokens are plain text, and config.json,
 * where they are encrypted. load_config drives start-up: it reads the record, replaces a missing
 * or unreadable file with defaults, applies upgrade steps, and saves only if the record changed.
 * Whether the record has a system_fingerprint decides if tokens are decrypted on reading and
 * whether they may be written at all. The key itself comes from a fingerprint computed afresh on
 * this machine, so the stored one acts only as a switch.
 */
#include "config/config_store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "base/shell_log.hpp"
#include "common/console.hpp"
#include "common/file_io.hpp"
#include "config/build_settings.hpp"
#include "config/token_cipher.hpp"
#include "platform/os_version.hpp"
#include "system/machine_identity.hpp"
#include "system/system_info.hpp"

namespace tarnwick::config {

namespace fs = std::filesystem;

namespace {

// A token written by a release that stored it in plain text.
bool is_earlier_plain_token(const std::string& value) {
    // A base64-encoded JSON object that opens with a quoted letter, as a JWT header does, begins
    // with these three characters. Such a token is passed through as it is on reading and
    // encrypted by the next save of a record that has a fingerprint.
    return value.size() >= 3 && value.starts_with("eyJ");
}

// The key material is computed on this machine, never taken from the file it protects; computed
// at most once per operation and only when a token needs it.
class RuntimeKey {
  public:
    const common::result<std::string>& get() {
        // A failure is kept as well, so the second token reports the same error without another
        // attempt. The returned reference is valid as long as this object lives.
        if (!m_value) m_value = system::get_system_fingerprint();
        return *m_value;
    }

  private:
    std::optional<common::result<std::string>> m_value;
};

// Leaves the member as plain text or cleared, so callers never receive ciphertext from it. A
// failure is printed rather than returned, because a lost token should cost a sign-in and not the
// whole configuration.
void decrypt_member(std::optional<std::string>& member, RuntimeKey& key, std::string_view failure_line) {
    if (!member || is_earlier_plain_token(*member)) return;
    const auto& material = key.get();
    // A missing key takes the same route as a failed decryption: both end in the failure line and
    // a cleared member.
    auto plain = material ? decrypt_token(*member, *material, token_salt())
                          : common::result<std::string>(common::fail(material.error()));
    if (plain) {
        member = std::move(*plain);
        return;
    }
    // An empty stored token is the signed-out state the sign-out itself writes: where the
    // terminal shows only what a user can act on, its line goes to the log files alone, as every
    // line on the routed standard output does.
    const std::string line = fmt::format("{}{}", failure_line, plain.error());
    if (member->empty() && base::standard_output_routed()) {
        common::print_out(line);
    } else {
        common::print_err(line);
    }
    // Clears the token in memory only; the file keeps its stored value until a later save.
    member.reset();
}

common::status encrypt_member(std::optional<std::string>& member, RuntimeKey& key,
                              std::string_view failure_prefix) {
    // An absent token and an empty one are both stored as they are, so the signed-out state needs
    // no key.
    if (!member || member->empty()) return {};
    const auto& material = key.get();
    if (!material) return common::fail(fmt::format("{}{}", failure_prefix, material.error()));
    auto stored = encrypt_token(*member, *material, token_salt());
    if (!stored) return common::fail(fmt::format("{}{}", failure_prefix, stored.error()));
    member = std::move(*stored);
    return {};
}

// The error-code form of exists answers false when the lookup fails, so such a path counts as
// absent.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

common::result<AppConfig> read_config(const ConfigManager& manager) {
    auto bytes = common::read_file(manager.config_path());
    if (!bytes) return common::fail(fmt::format("读取配置文件失败: {}", bytes.error()));
    auto config = decode_app_config_text(*bytes);
    if (!config) return common::fail(fmt::format("解析配置文件失败: {}", config.error()));
    if (config->system_fingerprint) {
        // Shared by both tokens, so the fingerprint is computed once at most for this read.
        RuntimeKey key;
        decrypt_member(config->token, key, "[tarnwick] token 解密失败，清除 token: ");
        decrypt_member(config->refresh_token, key, "[tarnwick] refresh_token 解密失败，清除 refresh_token: ");
    }
    return config;
}

common::status save_config(const ConfigManager& manager, const AppConfig& config) {
    // Encryption works on a copy; the caller's record keeps its plain tokens after the save.
    AppConfig stored = config;
    // Without a fingerprint, non-empty tokens are left out of the file although the caller's
    // record still holds them. It must therefore be set before a save that is meant to keep a
    // sign-in. Empty tokens are written either way.
    if (stored.system_fingerprint) {
        RuntimeKey key;
        if (auto ok = encrypt_member(stored.token, key, "加密 token 失败: "); !ok) return ok;
        if (auto ok = encrypt_member(stored.refresh_token, key, "加密 refresh_token 失败: "); !ok) return ok;
    } else {
        // Never written in the clear.
        if (stored.token && !stored.token->empty()) stored.token.reset();
        if (stored.refresh_token && !stored.refresh_token->empty()) stored.refresh_token.reset();
    }
    std::error_code ec;
    fs::create_directories(manager.config_dir(), ec);
    if (ec) return common::fail(fmt::format("创建配置目录失败: {}", ec.message()));
    // Encryption and serialisation both finish before the file is touched, so a failure in either
    // leaves the previous config.json in place.
    auto text = serialize_app_config(stored);
    if (!text) return common::fail(fmt::format("序列化配置失败: {}", text.error()));
    if (auto ok = common::atomic_write(manager.config_path(), *text, 0600); !ok) {
        return common::fail(fmt::format("写入配置文件失败: {}", ok.error()));
    }
    return {};
}

bool fill_system_info(AppConfig& config) {
    bool changed = false;
    const auto set = [&](std::optional<std::string>& member, std::string value) {
        // An absent member differs from every string, so it is filled in and counted as a change
        // even if the new value is empty.
        if (member != value) {
            member = std::move(value);
            changed = true;
        }
    };
    set(config.system_platform, std::string(system::platform_name));
    set(config.system_os_version, platform::os_version());
    set(config.system_arch, std::string(system::arch_name));
    return changed;
}

common::result<AppConfig> create_default_config(const ConfigManager& manager) {
    auto workspace = ensure_workspace_dir(manager);
    if (!workspace) return common::fail(workspace.error());
    AppConfig config = make_default_config(now_millis());
    config.workspace = *workspace;
    // The answer is not needed, since the new record is saved in any case.
    fill_system_info(config);
    if (auto ok = save_config(manager, config); !ok) return common::fail(ok.error());
    return config;
}

common::result<AppConfig> load_config(const ConfigManager& manager) {
    if (!path_exists(manager.config_path())) {
        common::print_out("配置文件不存在，创建默认配置");
        return create_default_config(manager);
    }
    // A token that cannot be decrypted does not fail this call, so it does not send the file down
    // the recreate path below. Failing to read or decode the file does.
    auto loaded = read_config(manager);
    if (!loaded) {
        common::print_err(fmt::format("配置文件损坏或格式错误: {}，重新创建", loaded.error()));
        // Kept aside rather than overwritten: it may still hold the device identity and tokens.
        fs::path aside = manager.config_path();
        // If now_millis gives 1700000000000, the file becomes config.json.corrupt-1700000000000.
        aside += fmt::format(".corrupt-{}", now_millis());
        std::error_code ec;
        fs::rename(manager.config_path(), aside, ec);
        // Stopping here keeps the unreadable file from being overwritten by the defaults.
        if (ec) return common::fail(fmt::format("保留损坏的配置文件失败: {}", ec.message()));
        common::print_err(fmt::format("损坏的配置文件已另存为: {}", aside.string()));
        return create_default_config(manager);
    }
    AppConfig config = std::move(*loaded);
    common::print_out("成功加载配置文件");

    bool changed = false;
    // Any difference counts, so going from 2.1.0 back to 2.0.0 resets service_version as well.
    if (config.version != base::app_version) {
        common::print_out(fmt::format("检测到应用版本升级: {} -> {}，重置 service_version 为 null",
                                      config.version, base::app_version));
        config.version = std::string(base::app_version);
        config.service_version.reset();
        changed = true;
    }
    if (!config.workspace) {
        auto workspace = ensure_workspace_dir(manager);
        if (!workspace) return common::fail(workspace.error());
        config.workspace = *workspace;
        common::print_out("已补充默认工作目录");
        fill_system_info(config);
        changed = true;
    } else {
        const fs::path workspace = *config.workspace;
        // Recreating a missing folder leaves the record as it was, so this alone causes no save.
        if (!path_exists(workspace)) {
            std::error_code create_ec;
            fs::create_directories(workspace, create_ec);
            if (create_ec) return common::fail(fmt::format("创建工作目录失败: {}", create_ec.message()));
            common::print_out(fmt::format("已创建工作目录: {}", workspace.string()));
        }
        if (fill_system_info(config)) changed = true;
    }
    // Tokens cleared while reading are not counted as a change, so they do not trigger a save by
    // themselves.
    if (!changed) return config;
    if (auto ok = save_config(manager, config); !ok) return common::fail(ok.error());
    return config;
}

}  // namespace tarnwick::config
