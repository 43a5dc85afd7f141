#pragma once
/// The page's file access ("plugin:fs|..."): whole-file reads and writes, folders, stat.

#include <string>
#include <string_view>

#include "framework/facility.hpp"

namespace framework {

/// Builds the file facility. Its scope entries are path patterns ("**" for every absolute path).
Facility make_fs_facility();

/// Decodes UTF-8 as the page's TextDecoder does: a leading BOM dropped, each maximal invalid
/// subsequence replaced by one U+FFFD.
std::string decode_utf8_like_page(std::string_view bytes);

}  // namespace framework
