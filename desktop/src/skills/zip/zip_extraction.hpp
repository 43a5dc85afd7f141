#pragma once
/// Unpacking a skill package into a fresh folder of its own in the private temporary folder.

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"
#include "skills/package_limits.hpp"

namespace tarnwick::skills {

/// How much one extraction may write.
struct ExtractLimits {
    std::uint64_t max_bytes = unpacked_bytes_cap;
    std::uint64_t max_entries = entry_cap;
};

/// Unpacks the zip archive at `archive` into a new folder `tarnwick_skill_<seconds>_XXXXXX` of the
/// private temporary folder and returns that folder. Entries are written as plain files and
/// folders in central-directory order; names with a drive, a root, or ".." climbing above the
/// folder are passed over. On failure the error text names the step, and the folder is gone.
common::result<std::filesystem::path> extract_zip_to_temp(const std::filesystem::path& archive,
                                                          const ExtractLimits& limits = {});

}  // namespace tarnwick::skills
