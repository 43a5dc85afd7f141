#pragma once
/// Records of the shell's log facility under the target of the shell's own module.

#include <string>

namespace tarnwick::sidecar {

/// An info record in the shell's log files (not on standard output, where the line is printed).
void info_record(const std::string& text);
/// An error record in the shell's log files (not on standard output, where the line is printed).
void error_record(const std::string& text);
/// Writes `text` and a line feed to standard output and flushes.
void print_out(const std::string& text);
/// Writes `text` and a line feed to standard error and flushes.
void print_err(const std::string& text);

}  // namespace tarnwick::sidecar
