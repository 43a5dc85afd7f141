/*
 * Supplies the private temporary folder, single-file names and a clock that does not go below
 * zero.
 */
#include "skills/temp_folder.hpp"

#include <ctime>

#include "common/private_temp.hpp"
#include "platform/known_folders.hpp"

namespace tarnwick::skills {

common::result<std::filesystem::path> skills_temp_dir() {
    return common::private_temp_dir(platform::temp_dir());
}

std::string flat_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // For example, "a:b/c" becomes "a_b_c"; the length stays the same.
        if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
    }
    return out;
}

std::int64_t now_seconds() {
    const std::time_t now = std::time(nullptr);
    // This also turns the -1 of a failed clock reading into 0.
    return now < 0 ? 0 : static_cast<std::int64_t>(now);
}

}  // namespace tarnwick::skills
