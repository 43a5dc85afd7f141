#pragma once
/// Helpers for tests that start real child processes: the peers' paths, polling and liveness.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/http_client.hpp"

namespace test_support {

inline std::filesystem::path engine_standin() {
    return std::filesystem::path(TARNWICK_BINARY_DIR) / "tools/engine_standin";
}
inline std::filesystem::path companion_standin() {
    return std::filesystem::path(TARNWICK_BINARY_DIR) / "desktop/tests/companion_standin";
}

/// Polls `done` until it holds or a generous limit passes (a liveness check, not a timing one).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Whether `pid` names a living process (a zombie counts as gone).
inline bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

/// GET on a loopback URL, never through a proxy from the environment.
inline common::result<common::HttpResponse> local_get(const std::string& url) {
    common::HttpRequest request;
    request.url = url;
    request.proxy = "";
    for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost", 1);
    request.timeout_ms = 30000;
    return common::http_perform(request);
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The JSON in `path` once it exists and parses, else null after the limit.
inline nlohmann::json wait_for_json(const std::filesystem::path& path) {
    nlohmann::json value;
    eventually([&] {
        value = nlohmann::json::parse(read_text(path), nullptr, false);
        return !value.is_discarded();
    });
    return value.is_discarded() ? nlohmann::json() : value;
}

}  // namespace test_support
