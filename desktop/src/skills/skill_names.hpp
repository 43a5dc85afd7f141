#pragma once
/// The two name rules: which skill names may become folder names, and which names handed to a
/// command name a folder directly inside a skills folder.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::skills {

/// Nothing when `name` may become a skill's folder name, else the message for the user.
/// `name` is valid UTF-8 and goes into the message unchanged.
std::optional<std::string> validate_skill_name(std::string_view name);

/// Whether a name handed to a command is one folder name: not empty, not "." or "..", and
/// without "/", "\", ":" or U+0000. A name that is not names no skill.
bool is_skill_folder_name(std::string_view name);

}  // namespace tarnwick::skills
