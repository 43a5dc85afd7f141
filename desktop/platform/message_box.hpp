#pragma once
/// Blocking message boxes without an owner window.

#include <string>

namespace platform {

/// Shows a modal error message with only an OK button; returns once it is dismissed.
/// Needs the toolkit to be initialised (the application exists).
void show_error_message(const std::string& caption, const std::string& text);

}  // namespace platform
