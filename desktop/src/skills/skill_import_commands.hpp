#pragma once
/// The three import commands: from a folder, a zip archive or a download address, each under the
/// 10 MiB import limit, recorded in custom_skills_meta.json afterwards.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "skills/skill_download.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_records.hpp"

namespace tarnwick::skills {

/// The total size of everything below `folder`, links followed (a link back into a folder on the
/// way down is not entered again); what cannot be listed or queried counts nothing.
std::uint64_t folder_size(const std::filesystem::path& folder);

/// `import_skills_from_folder`: the folder is only read.
common::result<ImportResult> import_skills_from_folder(const UserHome& home, const std::string& source_dir);

/// `import_skills_from_zip`: the archive is unpacked into a temporary folder that is removed afterwards.
common::result<ImportResult> import_skills_from_zip(const UserHome& home, const std::string& zip_path);

/// `import_skill_from_url`: the body (at most the import limit) is saved as
/// `<name>_share_code.zip` in the private temporary folder, unpacked and imported; nothing stays.
common::result<ImportResult> import_skill_from_url(const UserHome& home, const std::string& address,
                                                   const std::string& name,
                                                   const std::optional<std::string>& version,
                                                   const std::optional<std::string>& author,
                                                   const DownloadSettings& settings = {});

}  // namespace tarnwick::skills
