#include "config.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "common/text.hpp"

namespace pellkin::config {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one setting with `parse`; an absent variable keeps the default already in `out`.
template <class T, class Parse>
common::status read_one(const Environment& env, const char* key, T& out, Parse parse, const char* expected) {
    const auto value = env(key);
    if (!value) return {};
    auto parsed = parse(*value);
    if (!parsed) return common::fail(fmt::format("invalid value for {}: expected {}", key, expected));
    out = std::move(*parsed);
    return {};
}

std::optional<std::string> as_text(const std::string& value) {
    return value;
}
std::optional<bool> as_flag(const std::string& value) {
    return parse_flag(value);
}
std::optional<std::vector<std::string>> as_list(const std::string& value) {
    return parse_list(value);
}

std::optional<std::string> as_log_level(const std::string& value) {
    for (const char* level : {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"})
        if (value == level) return value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> process_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = common::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parse_real(std::string_view text) {
    text = common::trim(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const std::string copy(text);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

bool parse_flag(std::string_view text) {
    return common::iequals_ascii(text, "true");
}

std::vector<std::string> parse_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

common::result<Settings> read_settings(const Environment& env) {
    Settings s;
    const char* integer = "an integer";
    const char* real = "a decimal number";
    auto as_integer = [](const std::string& v) { return parse_integer(v); };
    auto as_real = [](const std::string& v) { return parse_real(v); };
    for (auto step : std::initializer_list<std::function<common::status()>>{
             [&] { return read_one(env, "APP_NAME", s.APP_NAME, as_text, "a text"); },
             [&] { return read_one(env, "VERSION", s.VERSION, as_text, "a text"); },
             [&] { return read_one(env, "DEBUG", s.DEBUG, as_flag, "a flag"); },
             [&] { return read_one(env, "HOST", s.HOST, as_text, "a text"); },
             [&] { return read_one(env, "PORT", s.PORT, as_integer, integer); },
             [&] {
                 return read_one(env, "LOG_LEVEL", s.LOG_LEVEL, as_log_level,
                                 "one of DEBUG, INFO, WARNING, ERROR, CRITICAL");
             },
             [&] { return read_one(env, "ALLOWED_ORIGINS", s.ALLOWED_ORIGINS, as_list, "a list"); },
             [&] { return read_one(env, "SCREEN_WIDTH", s.SCREEN_WIDTH, as_integer, integer); },
             [&] { return read_one(env, "SCREEN_HEIGHT", s.SCREEN_HEIGHT, as_integer, integer); },
             [&] { return read_one(env, "DEFAULT_MOUSE_DELAY", s.DEFAULT_MOUSE_DELAY, as_real, real); },
             [&] { return read_one(env, "DEFAULT_KEY_DELAY", s.DEFAULT_KEY_DELAY, as_real, real); },
             [&] { return read_one(env, "DEFAULT_FILE_PATH", s.DEFAULT_FILE_PATH, as_text, "a text"); },
             [&] { return read_one(env, "TEMP_FILE_PATH", s.TEMP_FILE_PATH, as_text, "a text"); },
             [&] {
                 return read_one(env, "INPUT_TRACKING_ENABLED", s.INPUT_TRACKING_ENABLED, as_flag, "a flag");
             },
             [&] { return read_one(env, "INPUT_BUFFER_SIZE", s.INPUT_BUFFER_SIZE, as_integer, integer); },
             [&] { return read_one(env, "MCP_ENABLED", s.MCP_ENABLED, as_flag, "a flag"); },
             [&] { return read_one(env, "MCP_HOST", s.MCP_HOST, as_text, "a text"); },
             [&] { return read_one(env, "MCP_PORT", s.MCP_PORT, as_integer, integer); },
         }) {
        if (auto status = step(); !status) return tl::unexpected(std::move(status.error()));
    }
    return s;
}

std::vector<EnvEntry> parse_env_text(std::string_view text) {
    std::vector<EnvEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string raw;
    while (std::getline(lines, raw)) {
        std::string_view line = common::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = common::trim(line.substr(0, equals));
        std::string_view value = common::trim(line.substr(equals + 1));
        if (name.empty()) continue;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        entries.push_back({std::string(name), std::string(value)});
    }
    return entries;
}

void load_env_file(const std::filesystem::path& folder) {
    std::ifstream file(folder / ".env", std::ios::binary);
    if (!file) return;
    std::ostringstream text;
    text << file.rdbuf();
    for (const auto& entry : parse_env_text(text.str())) {
        // The last argument 0 keeps a value the environment already has, even an empty one.
        ::setenv(entry.name.c_str(), entry.value.c_str(), 0);
    }
}

}  // namespace pellkin::config
