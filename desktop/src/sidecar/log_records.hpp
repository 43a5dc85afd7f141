#pragma once
/// Records of the shell's log facility under the target of the shell's own module.

#include <string>

namespace tarnwick::sidecar {

/// Logger name the shell's log facility uses for its own records.
inline constexpr const char* log_target = "tarnwick_desktop_lib";

/// An info record (the logger of `log_target`, else the default logger).
void info_record(const std::string& text);
/// An error record (the logger of `log_target`, else the default logger).
void error_record(const std::string& text);
/// Writes `text` and a line feed to standard output and flushes.
void print_out(const std::string& text);
/// Writes `text` and a line feed to standard error and flushes.
void print_err(const std::string& text);

}  // namespace tarnwick::sidecar
