#pragma once
/// Packing folders and custom skills into zip archives in the private temporary folder, and
/// writing uploaded bytes there, for the front end to read, upload or import.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "skills/path_walk.hpp"
#include "skills/skill_files.hpp"
#include "skills/zip/zip_writer.hpp"

namespace tarnwick::skills {

/// The moment at which packing begins (UTC seconds); injectable so that tests can fix it.
using PackClock = std::function<std::time_t()>;
/// The system clock.
std::time_t system_clock_now();

/// Adds the contents of `folder` to `writer`, entries named relative to `base`: each folder's
/// entry right before its contents, in listing order; links followed, except back into a folder
/// on the way down. A folder that cannot be listed, or an item that cannot be read, adds nothing.
common::status add_folder_to_zip(zip::ZipWriter& writer, const std::filesystem::path& base,
                                 const std::filesystem::path& folder, WalkPath& walk);

/// `pack_directory_to_zip`: packs `dir_path` into `tarnwick_check_<last component>.zip` (or
/// "directory" without one) and answers the archive's path as text.
common::result<std::string> pack_directory_to_zip(const std::string& dir_path,
                                                  const PackClock& clock = system_clock_now);

/// `pack_skill_to_zip`: packs custom_skills/<name>; a name that is not one folder name packs nothing.
common::result<std::string> pack_skill_to_zip(const UserHome& home, const std::string& name,
                                              const PackClock& clock = system_clock_now);

/// `write_temp_file`: writes `content` to `tarnwick_uploads/<file_name>`, replacing a file there.
common::result<std::string> write_temp_file(const std::string& file_name,
                                            const std::vector<std::uint8_t>& content);

}  // namespace tarnwick::skills
