/*
 * Finds a display name for the system in os-release files. Sources are tried in order, and one
 * that cannot be read or yields no name is passed over, so the fixed fallback is reached only when
 * none gives a name.
 */
#include "platform/os_version.hpp"

#include "common/file_io.hpp"

namespace platform {

std::string parse_os_release_pretty_name(std::string_view text) {
    const std::string_view key = "PRETTY_NAME=";
    size_t start = 0;
    // After a final line feed, start equals the size and one empty line is examined; start then
    // moves past the size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(key)) {
            std::string_view value = line.substr(key.size());
            std::string out;
            if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
                const char quote = value.front();
                for (size_t i = 1; i < value.size() && value[i] != quote; ++i) {
                    // In double quotes a backslash is dropped and the next character kept, so "A
                    // \"B\"" gives A "B"; in single quotes it is an ordinary character.
                    if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
                    out += value[i];
                }
            } else {
                out = std::string(value);
            }
            return out;
        }
        start = end + 1;
    }
    return {};
}

std::string os_version_from(const std::vector<std::filesystem::path>& sources) {
    for (const auto& source : sources) {
        auto text = common::read_file(source);
        if (!text) continue;
        std::string name = parse_os_release_pretty_name(*text);
        if (!name.empty()) return name;
    }
    return "Linux";
}

std::string os_version() {
    return os_version_from({"/etc/os-release", "/usr/lib/os-release"});
}

}  // namespace platform
