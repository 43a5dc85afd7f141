#pragma once
/// The shell's log: standard output and two files in the app's log folder, level Info. Where the
/// terminal shows warnings and errors only, everything else reaches the two files alone.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "common/result.hpp"

namespace tarnwick::base {

/// The logger name of the shell's own lines; module loggers append "::<module>".
inline constexpr std::string_view shell_logger_name = "tarnwick_desktop_lib";
/// The log file that is always written, whatever the date (the diagnostics archive takes
/// every log whose name contains "wick").
inline constexpr std::string_view default_log_file_name = "tarnwick-desktop.log";
/// Size past which a log file is set aside.
inline constexpr std::uint64_t log_file_max_bytes = 5'000'000;

/// "Tarnwick_" followed by the date as "%Y-%m-%d".
std::string dated_log_name(const std::tm& local_date);

struct LogTargets {
    std::filesystem::path folder;
    std::string dated_name;  ///< without ".log"
    std::uint64_t max_file_bytes = log_file_max_bytes;
};

/// How much of the shell's lines the terminal shows.
enum class TerminalShows {
    everything,  ///< every record and every printed line
    warnings,    ///< warnings and errors, one line each; the rest reaches the log files only
};

/// `warnings` when TARNWICK_TERMINAL_LOG is "warnings" (scripts/run sets it), else `everything`.
TerminalShows terminal_shows_from_environment();

/// For `warnings`: from here on the lines printed on standard output are held, and reach the log
/// files instead of the terminal once `configure_shell_log` has made them (the terminal when it
/// cannot). Call it once, before another thread prints; `everything` changes nothing.
void route_standard_output(TerminalShows shows);

/// Whether `route_standard_output` has routed standard output away from the terminal.
bool standard_output_routed();

/// Creates the folder when missing and makes the shell's logger the default one, so lines from
/// the page's log facility land in the same targets.
common::status configure_shell_log(const LogTargets& targets);

/// A logger named "tarnwick_desktop_lib::<module>" writing to the shell's targets.
std::shared_ptr<spdlog::logger> module_logger(std::string_view module);

/// The shell's logger without its standard-output target, for records of lines that are also
/// printed as they are: the terminal then shows each line once. Where standard output is routed
/// to the log files, its info records are dropped, as the printed line is there already. Before
/// `configure_shell_log`, the default logger.
std::shared_ptr<spdlog::logger> file_only_logger();

}  // namespace tarnwick::base
