/*
 * Builds a randomly named folder tree, points the home-related variables into it and undoes both
 * on destruction. The changes go through `set`, which keeps the earlier value for the destructor
 * to put back.
 */
#include "support/temp_env.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace test_support {

TempEnv::TempEnv() {
    // Read before `TMPDIR` is replaced below, so an object made while another lives nests in that
    // one's `tmp`; an unset or empty value falls back to `/tmp`.
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path parent = base && *base ? base : "/tmp";
    std::random_device random;
    m_root = parent / ("tarnwick-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_root / "home/.config");
    std::filesystem::create_directories(m_root / "home/.local/share");
    std::filesystem::create_directories(m_root / "home/Documents");
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "runtime");
    set("HOME", home().string());
    set("XDG_CONFIG_HOME", config_home().string());
    set("XDG_DATA_HOME", data_home().string());
    set("XDG_DOCUMENTS_DIR", documents().string());
    set("XDG_RUNTIME_DIR", (m_root / "runtime").string());
    set("TMPDIR", tmp().string());
}

TempEnv::~TempEnv() {
    for (const auto& [name, value] : m_saved) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void TempEnv::set(const std::string& name, std::optional<std::string> value) {
    // Only the first change of a name saves its value: setting `PATH` twice still restores the one
    // from before the object. A saved nullopt means the variable was unset.
    if (!m_saved.count(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace test_support
