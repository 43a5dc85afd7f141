#pragma once
/// The companion's settings, read once at start from the environment after the `.env` file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pellkin::config {

/// The 18 settings; values that nothing reads are still parsed so that a bad one stops start-up.
struct Settings {
    std::string APP_NAME = "PellKin Core";
    std::string VERSION = "0.0.1";
    bool DEBUG = false;
    // Loopback by default: the service drives the desktop without any login.
    std::string HOST = "127.0.0.1";
    std::int64_t PORT = 4000;
    std::string LOG_LEVEL = "INFO";
    // No browser origin is admitted unless the starter names it.
    std::vector<std::string> ALLOWED_ORIGINS;
    std::int64_t SCREEN_WIDTH = 1920;
    std::int64_t SCREEN_HEIGHT = 1080;
    double DEFAULT_MOUSE_DELAY = 0.1;
    double DEFAULT_KEY_DELAY = 0.05;
    std::string DEFAULT_FILE_PATH = "/home/user/Desktop";
    std::string TEMP_FILE_PATH = "/tmp/pellkin";
    bool INPUT_TRACKING_ENABLED = true;
    std::int64_t INPUT_BUFFER_SIZE = 1000;
    bool MCP_ENABLED = true;
    std::string MCP_HOST = "localhost";
    std::int64_t MCP_PORT = 3001;
};

/// Looks a variable up: its value (possibly empty) or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

/// The process environment.
std::optional<std::string> process_variable(const std::string& name);

/// Builds the settings from `env`; the error names the key that does not parse.
common::result<Settings> read_settings(const Environment& env = process_variable);

/// A decimal integer with optional blanks around it and a leading sign.
std::optional<std::int64_t> parse_integer(std::string_view text);
/// A decimal number with optional blanks around it.
std::optional<double> parse_real(std::string_view text);
/// True only for "true" in any case.
bool parse_flag(std::string_view text);
/// Cut at every comma; pieces are kept as they are, empty ones included.
std::vector<std::string> parse_list(std::string_view text);

/// One NAME=value entry of an environment file.
struct EnvEntry {
    std::string name;
    std::string value;
};

/// The entries of an environment file's text, in file order.
std::vector<EnvEntry> parse_env_text(std::string_view text);

/// Loads `.env` from `folder` when present: its entries are added to the environment only
/// for variables that are not set already (set but empty counts as set).
void load_env_file(const std::filesystem::path& folder);

}  // namespace pellkin::config
