#pragma once
/// The facilities behind the main window's grants: HTTP, files, dialogs, clipboard,
/// notifications, opener and window operations. The shell facility, which starts children on
/// the program's runtime, is added by the program (`make_shell_facility`).

#include <string>

#include "framework/facilities/fs_facility.hpp"
#include "framework/facility.hpp"

namespace framework {

/// Adds every page facility besides the core ones and the shell; notifications are shown under
/// `app_name`, and the file facility keeps what it remembers where `fs` says.
void register_page_facilities(FacilityRegistry& registry, const std::string& app_name,
                              const FsFacilityOptions& fs = {});

}  // namespace framework
