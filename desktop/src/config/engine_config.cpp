/*
 * Builds the engine.json that the engine reads. A usable debug file is written alone, without
 * merging; otherwise the built-in default is the base, and the remote configuration is laid over
 * it when the record names a URL. Each route ends in write_engine_config, which replaces the file
 * in one step. A failure while fetching or parsing the remote answer returns before that step, so
 * an engine.json from an earlier run stays as it was.
 */
#include "config/engine_config.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/file_io.hpp"
#include "common/http_client.hpp"
#include "common/http_status.hpp"
#include "common/text.hpp"
#include "config/build_settings.hpp"
#include "config/config_store.hpp"
#include "config/engine_default.hpp"

namespace tarnwick::config {

namespace fs = std::filesystem;

namespace {

// Used for log output only: a value that cannot be serialised prints as nothing instead of ending
// the merge.
std::string pretty_or_empty(const nlohmann::json& value) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

bool is_https_url(const std::string& url) {
    if (url.size() < 8) return false;
    return common::iequals_ascii(std::string_view(url).substr(0, 8), "https://");
}

}  // namespace

common::result<nlohmann::json> parse_default_engine_config() {
    try {
        nlohmann::json value = nlohmann::json::parse(default_engine_config_text());
        // Fills the URL that the embedded text leaves empty. The base has no trailing slash, so
        // one ending in "/api" gives "/api/desktop/agent". A non-object on the way to this member
        // throws and is reported like a parse error.
        value["remote_agent"]["agent_hub"]["url"] = std::string(cloud_base_url()) + "/desktop/agent";
        return value;
    } catch (const nlohmann::json::exception& e) {
        return common::fail(e.what());
    }
}

// Merging {"a":{"x":1,"y":2},"b":[1,2]} with {"a":{"y":3},"b":[9]} gives
// {"a":{"x":1,"y":3},"b":[9]}: arrays are replaced whole, not joined. A null in the overlay is
// stored as null and does not delete the key. An overlay that is not an object becomes the entire
// result.
nlohmann::json merge_json(const nlohmann::json& base, const nlohmann::json& overlay) {
    if (!base.is_object() || !overlay.is_object()) return overlay;
    nlohmann::json result = base;
    for (const auto& [key, value] : overlay.items()) {
        // Looked up in the untouched base, so adding keys to the result cannot invalidate the
        // iterator.
        auto it = base.find(key);
        result[key] = it != base.end() ? merge_json(*it, value) : value;
    }
    return result;
}

std::optional<nlohmann::json> read_debug_config(const fs::path& config_dir) {
    const fs::path path = config_dir / "engine.debug.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    common::print_out(fmt::format("[tarnwick] 检测到调试配置文件: {}", path.string()));
    auto text = common::read_file(path);
    // Turns invalid UTF-8 into a read failure, so both cases share the message below.
    if (text && !common::is_valid_utf8(*text)) text = common::fail("stream did not contain valid UTF-8");
    if (!text) {
        common::print_err(fmt::format("[tarnwick] 读取调试配置文件失败: {}", text.error()));
        return std::nullopt;
    }
    try {
        // Any valid JSON is accepted, not just objects, and callers write it out as it is.
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        common::print_err(fmt::format("[tarnwick] 解析调试配置文件失败: {}", e.what()));
        return std::nullopt;
    }
}

common::result<fs::path> write_engine_config(const fs::path& config_dir, const nlohmann::json& value) {
    const fs::path path = config_dir / "engine.json";
    std::string text;
    try {
        text = value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return common::fail(fmt::format("序列化配置失败: {}", e.what()));
    }
    // The engine may be reading the file while it is rewritten, so it is replaced, never truncated.
    if (auto ok = common::atomic_write(path, text, 0644); !ok) {
        return common::fail(fmt::format("写入配置失败: {}", ok.error()));
    }
    common::print_out(fmt::format("[tarnwick] 配置已写入: {}", path.string()));
    // The former file goes only once the new one is in place, and a failed removal does not fail
    // the call.
    const fs::path former = config_dir / "opencode.json";
    std::error_code ec;
    if (fs::exists(former, ec)) {
        fs::remove(former, ec);
        common::print_out(fmt::format("[tarnwick] 已清理旧配置文件: {}", former.string()));
    }
    return path;
}

common::result<fs::path> apply_debug_engine_config(const fs::path& config_dir) {
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec) return common::fail(fmt::format("创建配置目录失败: {}", ec.message()));
    auto debug = read_debug_config(config_dir);
    // Missing, unreadable and malformed files all end here; for the last two the exact cause has
    // already been printed.
    if (!debug) return common::fail("未找到调试配置文件 engine.debug.json");
    return write_engine_config(config_dir, *debug);
}

common::result<fs::path> merge_remote_engine_config(const ConfigManager& manager, const std::string& token,
                                                    const std::string& device_id,
                                                    const RemoteFetchOptions& options) {
    const fs::path& config_dir = manager.config_dir();
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec) return common::fail(fmt::format("创建配置目录失败: {}", ec.message()));
    common::print_out("[tarnwick] 开始获取并合并远程配置");
    // Parsed before the debug file is looked at, so an unusable default ends the call even when a
    // debug file exists.
    auto defaults = parse_default_engine_config();
    if (!defaults) return common::fail(fmt::format("解析默认配置失败: {}", defaults.error()));
    // Returns before the stored record is read or any request is sent, so the debug file works
    // offline.
    if (auto debug = read_debug_config(config_dir)) return write_engine_config(config_dir, *debug);

    auto config = read_config(manager);
    // An unreadable record is an error here and does not fall back to the default, unlike a record
    // without a URL.
    if (!config) return common::fail(config.error());
    if (!config->remote_config_url) {
        common::print_out("[tarnwick] 未配置 remote_config_url，写入内嵌默认配置");
        return write_engine_config(config_dir, *defaults);
    }
    const std::string& url = *config->remote_config_url;
    common::print_out(fmt::format("[tarnwick] 从远端获取配置: {}", url));
    common::print_out(fmt::format("[tarnwick] 正在从远端获取配置: {}", url));
    // The bearer token goes out only over TLS, and the answer can add programs the engine will run.
    if (!is_https_url(url)) return common::fail("请求远端配置失败: 远端配置地址必须使用 HTTPS");

    common::HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token}, {"device-id", device_id}};
    request.head_timeout_ms = options.head_timeout_ms;
    request.connect_timeout_ms = options.head_timeout_ms;
    request.body_timeout_ms = options.body_timeout_ms;
    // Passes the HTTPS rule on to the HTTP layer in addition to the check of the URL text above.
    request.https_only = true;
    request.ca_file = options.ca_file;
    auto response = common::http_perform(request);
    if (!response) return common::fail(fmt::format("请求远端配置失败: {}", response.error()));
    // Only 200 to 299 counts as success, so a 304 is reported as an error too.
    if (response->status < 200 || response->status > 299) {
        return common::fail(
            fmt::format("远端配置返回错误状态码: {}", common::http_status_text(response->status)));
    }
    if (!common::is_valid_utf8(response->body)) {
        return common::fail("读取远端配置响应失败: stream did not contain valid UTF-8");
    }
    nlohmann::json remote;
    try {
        remote = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
        return common::fail(fmt::format("解析远端配置 JSON 失败: {}", e.what()));
    }
    common::print_out("[tarnwick] 成功获取远端配置");
    common::print_out("[tarnwick] 远程配置内容:\n" + pretty_or_empty(remote));
    // The remote side wins wherever both have a value. An answer holding only "enabled": true for
    // the "browser" agent switches that agent on and keeps its other default members.
    nlohmann::json merged = merge_json(*defaults, remote);
    common::print_out("[tarnwick] 合并后最终配置:\n" + pretty_or_empty(merged));
    return write_engine_config(config_dir, merged);
}

}  // namespace tarnwick::config
