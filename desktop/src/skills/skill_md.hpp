#pragma once
/// The front matter of a SKILL.md file: the name and description between two "---" delimiters.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::skills {

/// The two keys of a front matter that the program reads.
struct SkillFrontMatter {
    std::string name;  ///< never empty
    std::string description;
};

/// Reads the front matter of a SKILL.md text; nothing when it has none, no name, or is not UTF-8.
/// A small line reader, not YAML: no quoting, no escapes, one "|" block marker.
std::optional<SkillFrontMatter> parse_skill_md(std::string_view text);

}  // namespace tarnwick::skills
