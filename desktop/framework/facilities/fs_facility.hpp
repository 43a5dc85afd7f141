#pragma once
/// The page's file access ("plugin:fs|..."): whole-file reads and writes, folders, stat.

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/facility.hpp"

namespace framework {

/// Where the file facility remembers what it needs across runs.
struct FsFacilityOptions {
    /// The file that lists the temporaries its writes made (folder and file identities), so that
    /// a later start can remove those that writes cut short left; empty: nothing is remembered.
    std::filesystem::path written_folders_record;
};

/// Builds the file facility. Its scope entries are path patterns ("**" for every absolute path).
/// First removes what cut-short writes of earlier runs left, as recorded when they were made.
Facility make_fs_facility(const FsFacilityOptions& options = {});

/// Decodes UTF-8 as the page's TextDecoder does: a leading BOM dropped, each maximal invalid
/// subsequence replaced by one U+FFFD.
std::string decode_utf8_like_page(std::string_view bytes);

}  // namespace framework
