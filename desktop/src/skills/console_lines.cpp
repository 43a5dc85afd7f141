/*
 * Both helpers yield one quoted form: a path first becomes text, then takes the same escaping.
 */
#include "skills/console_lines.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace tarnwick::skills {

std::string quoted_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string quoted_path(const std::filesystem::path& path) {
    return quoted_form(common::path_to_text(path));
}

}  // namespace tarnwick::skills
