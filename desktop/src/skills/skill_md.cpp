#include "skills/skill_md.hpp"

#include <vector>

#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace {

constexpr std::string_view delimiter = "---";

// The lines of the block, split at line feeds; a last piece counts only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view block) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= block.size()) {
        const std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < block.size()) lines.push_back(block.substr(start));
            break;
        }
        std::string_view line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::optional<SkillFrontMatter> parse_skill_md(std::string_view text) {
    // The callers decode the file first and report a failure of their own; text that is not
    // UTF-8 has no front matter here.
    if (!is_valid_utf8(text)) return std::nullopt;
    const std::string_view rest = trim_start_white_space(text);
    if (rest.substr(0, delimiter.size()) != delimiter) return std::nullopt;
    // The first "---" after the opening one closes the block, wherever it stands.
    const std::size_t close = rest.find(delimiter, delimiter.size());
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view block = rest.substr(delimiter.size(), close - delimiter.size());

    std::string name;
    std::vector<std::string_view> parts;
    bool continuation = false;
    for (std::string_view line : split_lines(block)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (continuation) parts.push_back(trim_white_space(line));
            continue;
        }
        const std::string_view key = trim_white_space(line.substr(0, colon));
        const std::string_view value = trim_white_space(line.substr(colon + 1));
        if (key == "name") {
            name = std::string(value);
            continuation = false;
        } else if (key == "description") {
            if (value != "|") parts.push_back(value);
            continuation = true;
        } else {
            continuation = false;
        }
    }
    if (name.empty()) return std::nullopt;
    SkillFrontMatter out{std::move(name), {}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.description.push_back(' ');
        out.description.append(parts[i]);
    }
    return out;
}

}  // namespace tarnwick::skills
