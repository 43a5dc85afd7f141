#pragma once
/// Console lines of the programs: one line per call, flushed at once so interleaving stays readable.

#include <string_view>

namespace common {

/// Writes the line and a line feed to standard output.
void print_out(std::string_view line);
/// Writes the line and a line feed to standard error.
void print_err(std::string_view line);

}  // namespace common
