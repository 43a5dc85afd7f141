/*
 * Resolves the per-user folders and the temporary folder from environment variables, with fixed
 * fallbacks. Each lookup tries its own variable through env_path first; the configuration, data
 * and documents lookups then build on home_dir, so at that point they fail if HOME is unusable.
 * The documents lookup also consults user-dirs.dirs before settling on a folder under home. No
 * folder is created or checked for existence here.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace platform {

namespace {

// An environment value that is set, not empty and absolute; XDG treats anything else as unset,
// and a relative folder would make every path under it depend on the working folder.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

common::result<std::filesystem::path> under_home(const char* relative) {
    auto home = home_dir();
    if (!home) return home;
    return *home / relative;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, with "$HOME" expanded; empty when absent.
std::optional<std::filesystem::path> user_dirs_documents(const std::filesystem::path& home,
                                                         const std::filesystem::path& config_dir) {
    std::ifstream file(config_dir / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(file, line)) {
        // The shortest accepted line is the key plus a closing quote. Without the size check, the
        // key's own opening quote would pass for the closing one and the length below would wrap
        // around.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // "$HOME/Docs" leaves "/Docs"; relative_path drops the leading slash, because joining an
        // absolute path would replace home instead of extending it.
        if (value.rfind("$HOME", 0) == 0)
            return home / std::filesystem::path(value.substr(5)).relative_path();
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

common::result<std::filesystem::path> home_dir() {
    if (auto home = env_path("HOME")) return *home;
    return common::fail("home folder unavailable: HOME is not set");
}

common::result<std::filesystem::path> roaming_app_data_dir() {
    if (auto dir = env_path("XDG_CONFIG_HOME")) return *dir;
    return under_home(".config");
}

common::result<std::filesystem::path> local_app_data_dir() {
    if (auto dir = env_path("XDG_DATA_HOME")) return *dir;
    return under_home(".local/share");
}

common::result<std::filesystem::path> documents_dir() {
    if (auto dir = env_path("XDG_DOCUMENTS_DIR")) return *dir;
    auto home = home_dir();
    if (!home) return home;
    auto config = roaming_app_data_dir();
    if (config) {
        if (auto dir = user_dirs_documents(*home, *config)) return *dir;
    }
    return *home / "Documents";
}

std::filesystem::path temp_dir() {
    if (auto dir = env_path("TMPDIR")) return *dir;
    return "/tmp";
}

}  // namespace platform
