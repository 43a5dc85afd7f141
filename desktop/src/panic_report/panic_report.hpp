#pragma once
/// Fatal internal errors: the one way to raise them, and the report they leave behind.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tarnwick {

/// Ends the process with code 101 because of an unrecoverable internal error. Once the report
/// handler is installed it writes `panic-report.txt` and prints nothing; before that the message
/// goes to standard error. Callable from any thread.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace tarnwick

namespace tarnwick::panic_report {

/// The exit code of a fatal error.
inline constexpr int fatal_exit_code = 101;

/// Where a fatal error was raised.
struct Place {
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
};

/// The report folder for a configuration folder: the folder holding `engine.json` there,
/// or the temporary folder when that path has no parent.
std::filesystem::path report_folder_for(const std::filesystem::path& config_dir);

/// Installs the handler for the rest of the process: `fatal` and uncaught exceptions
/// (through std::set_terminate, with an unknown place) then write their report into `folder`.
void install(std::filesystem::path folder);

/// The report text: the place and the message, nothing else.
std::string describe(const std::optional<Place>& place, std::string_view message);

/// Writes the report into `folder`/panic-report.txt, replacing what was there. Never creates
/// the folder; a failure to write is ignored.
void write_panic_report(const std::filesystem::path& folder, const std::optional<Place>& place,
                        std::string_view message);

}  // namespace tarnwick::panic_report
