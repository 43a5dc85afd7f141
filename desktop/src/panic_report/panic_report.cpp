/*
 * Turns a call to fatal or a std::terminate into one report and the end of the process. Both paths
 * meet in report_and_end, which reads the folder published by install: with a folder set the
 * report goes to a file there, otherwise to standard error. end_process then leaves with
 * fatal_exit_code.
 */
#include "panic_report/panic_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "platform/known_folders.hpp"

namespace tarnwick::panic_report {

namespace {

// Set once at installation and never freed: the handler may run on any thread at any time.
std::atomic<const std::filesystem::path*> g_folder{nullptr};

[[noreturn]] void end_process() {
    // _exit skips static destructors, atexit handlers and the flushing of stdio buffers, so
    // pending output has to be pushed out by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(fatal_exit_code);
}

[[noreturn]] void report_and_end(const std::optional<Place>& place, std::string_view message) {
    if (const std::filesystem::path* folder = g_folder.load()) {
        write_panic_report(*folder, place, message);
    } else {
        const std::string text = describe(place, message) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    end_process();
}

[[noreturn]] void on_terminate() {
    std::string message = "terminate called without an active exception";
    // Rethrowing is how the exception's text is reached. The pointer is null when terminate ran
    // without an exception, for example when a joinable std::thread was destroyed, and the default
    // message then stays.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
            message = "unknown exception";
        }
    }
    report_and_end(std::nullopt, message);
}

}  // namespace

std::filesystem::path report_folder_for(const std::filesystem::path& config_dir) {
    // Only the path is taken apart; the file need not exist. An empty config_dir gives just
    // "engine.json", which has no parent, so the temporary folder is used.
    const std::filesystem::path engine_config = config_dir / "engine.json";
    if (!engine_config.has_parent_path()) return platform::temp_dir();
    return engine_config.parent_path();
}

void install(std::filesystem::path folder) {
    auto* kept = new std::filesystem::path(std::move(folder));
    // Published before the handler is set, so on_terminate finds a folder from its first run.
    const std::filesystem::path* previous = g_folder.exchange(kept);
    (void)previous;  // an earlier handler's folder may still be read by a thread in its handler
    std::set_terminate(&on_terminate);
}

std::string describe(const std::optional<Place>& place, std::string_view message) {
    if (!place) return fmt::format("panicked at an unknown place:\n{}", message);
    return fmt::format("panicked at {}:{}:{}:\n{}", place->file, place->line, place->column, message);
}

void write_panic_report(const std::filesystem::path& folder, const std::optional<Place>& place,
                        std::string_view message) {
    const std::string text = describe(place, message);
    const std::string path = (folder / "panic-report.txt").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    // write may take only part of the text: if 200 of 300 bytes go out first, the next call starts
    // at offset 200 with 100 left. An error or a zero count ends the loop and leaves a shorter
    // report.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

}  // namespace tarnwick::panic_report

namespace tarnwick {

void fatal(std::string_view message, std::source_location where) {
    panic_report::report_and_end(panic_report::Place{where.file_name(), where.line(), where.column()},
                                 message);
}

}  // namespace tarnwick
