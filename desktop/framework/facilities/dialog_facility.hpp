#pragma once
/// Native dialogs for the page ("plugin:dialog|..."): file open and save, questions and messages.
/// Every dialog is modal to the calling window and answers when the user responds; no nested loop.

#include <string>

#include "framework/facility.hpp"

namespace framework {

Facility make_dialog_facility();

/// A GTK file pattern for one extension that matches it in any letter case ("png" -> "*.[pP][nN][gG]").
std::string case_insensitive_pattern(const std::string& extension);

}  // namespace framework
