#pragma once
/// The facilities behind the main window's grants: HTTP, files, dialogs, clipboard,
/// notifications, opener, shell and window operations.

#include <string>

#include "framework/facility.hpp"

namespace framework {

/// Adds every page facility besides the core ones; notifications are shown under `app_name`,
/// sidecars are looked for beside the running executable.
void register_page_facilities(FacilityRegistry& registry, const std::string& app_name);

}  // namespace framework
