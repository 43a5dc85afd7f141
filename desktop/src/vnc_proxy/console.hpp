#pragma once
/// The relay's console lines: each starts with "[vnc_proxy] " and is written whole.

#include <string_view>

namespace tarnwick::vnc_proxy {

/// Writes "[vnc_proxy] " + `text` as one line to standard output.
void print_lifecycle_line(std::string_view text);
/// Writes "[vnc_proxy] " + `text` as one line to standard error.
void print_failure_line(std::string_view text);

}  // namespace tarnwick::vnc_proxy
