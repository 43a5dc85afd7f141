#pragma once
/// Printed lines: standard output or standard error only, never the log files.

#include <string_view>

namespace tarnwick::lib {

/// Writes `line` and a newline to standard output.
void print_out(std::string_view line);
/// Writes `line` and a newline to standard error.
void print_err(std::string_view line);

}  // namespace tarnwick::lib
