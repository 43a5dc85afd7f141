#include "skills/skill_names.hpp"

#include <array>

#include <fmt/format.h>

#include "common/text.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace {

using common::ascii_upper;

// Windows device names, refused as whole names only. No non-ASCII letter upper-cases into
// one of them, so ASCII upper-casing decides as full upper-casing would.
constexpr std::array<std::string_view, 22> reserved_device_names{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// A skill folder named like a metadata file would stand where that file belongs.
constexpr std::array<std::string_view, 4> metadata_file_names{"SKILLS_CONFIG.JSON", "CUSTOM_SKILLS_META.JSON",
                                                              "EVOLUTION_SKILLS_META.JSON",
                                                              "CLOUD_MARKET_SKILLS.JSON"};

std::string windows_character_message(std::string_view name, std::string_view character) {
    return fmt::format("技能名称 '{}' 包含 Windows 不允许的字符 '{}'，请修改 SKILL.md 中的 name 字段", name,
                       character);
}

}  // namespace

std::optional<std::string> validate_skill_name(std::string_view name) {
    if (trim_white_space(name).empty()) return std::string("技能名称不能为空");
    if (name.find('/') != std::string_view::npos) {
        return fmt::format("技能名称 '{}' 包含不允许的字符 '{}'，请修改 SKILL.md 中的 name 字段", name, "/");
    }
    // U+0000 would cut the path at the system call; it is tried after the eight Windows characters.
    static constexpr std::array<char, 9> refused{'\\', ':', '*', '?', '"', '<', '>', '|', '\0'};
    for (char c : refused) {
        if (name.find(c) != std::string_view::npos)
            return windows_character_message(name, std::string_view(&c, 1));
    }
    if (name.back() == '.' || name.back() == ' ')
        return windows_character_message(name, name.substr(name.size() - 1));
    const std::string upper = ascii_upper(name);
    for (std::string_view reserved : reserved_device_names) {
        if (upper == reserved)
            return fmt::format("技能名称 '{}' 是 Windows 保留名称，请修改 SKILL.md 中的 name 字段", name);
    }
    for (std::string_view reserved : metadata_file_names) {
        if (upper == reserved)
            return fmt::format("技能名称 '{}' 是保留名称，请修改 SKILL.md 中的 name 字段", name);
    }
    return std::nullopt;
}

bool is_skill_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace tarnwick::skills
