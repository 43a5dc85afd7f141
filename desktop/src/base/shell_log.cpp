#include "base/shell_log.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/rotating_file_sink.hpp"
#include "base/terminal_sink.hpp"

namespace tarnwick::base {

namespace {

constexpr const char* line_pattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// Shares the file sinks of the shell's logger; not in spdlog's registry, whose names are unique.
std::shared_ptr<spdlog::logger>& file_only_slot() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

// Standard output, once routed: its complete lines become info records of the log files. Until
// the files exist they are held; a start that never makes them prints them after all.
class PrintedLines {
  public:
    static PrintedLines& instance() {
        static PrintedLines lines;
        return lines;
    }

    bool routed() const { return m_terminal != nullptr; }
    std::FILE* terminal() const { return m_terminal; }

    void route() {
        if (routed()) return;
        cookie_io_functions_t functions{};
        functions.write = [](void* self, const char* data, std::size_t size) -> ssize_t {
            static_cast<PrintedLines*>(self)->take(std::string_view(data, size));
            return static_cast<ssize_t>(size);
        };
        std::FILE* stream = ::fopencookie(this, "w", functions);
        if (stream == nullptr) return;
        std::setvbuf(stream, nullptr, _IOLBF, 4096);
        std::fflush(stdout);
        m_terminal = stdout;
        // Every later print through the C streams (the shell's own helpers, fmt, GLib's g_print)
        // goes through `stdout` as it is at the time of the call.
        stdout = stream;
    }

    void attach(std::shared_ptr<spdlog::logger> files) {
        std::lock_guard lock(m_mutex);
        m_files = std::move(files);
        for (const std::string& line : m_held) m_files->info(line);
        m_held.clear();
        m_held_bytes = 0;
    }

    // The log files could not be made: the terminal gets what was held and all that follows.
    void give_back() {
        std::lock_guard lock(m_mutex);
        m_give_back = true;
        for (const std::string& line : m_held) write_to_terminal(line);
        m_held.clear();
        m_held_bytes = 0;
    }

  private:
    // A line held longer than this waits for files that are not coming; later ones are dropped.
    static constexpr std::size_t max_held_bytes = 1 << 20;

    void take(std::string_view data) {
        std::lock_guard lock(m_mutex);
        m_partial.append(data);
        std::size_t start = 0;
        for (std::size_t end; (end = m_partial.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = m_partial.substr(start, end - start);
            if (m_files) {
                m_files->info(line);
            } else if (m_give_back) {
                write_to_terminal(line);
            } else if (m_held_bytes + line.size() <= max_held_bytes) {
                m_held_bytes += line.size();
                m_held.push_back(std::move(line));
            }
        }
        m_partial.erase(0, start);
    }

    void write_to_terminal(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), m_terminal);
        std::fputc('\n', m_terminal);
        std::fflush(m_terminal);
    }

    std::FILE* m_terminal = nullptr;
    std::mutex m_mutex;
    std::string m_partial;
    std::vector<std::string> m_held;
    std::size_t m_held_bytes = 0;
    bool m_give_back = false;
    std::shared_ptr<spdlog::logger> m_files;
};

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr>::const_iterator begin,
                                            std::vector<spdlog::sink_ptr>::const_iterator end,
                                            spdlog::level::level_enum level) {
    auto logger = std::make_shared<spdlog::logger>(std::string(shell_logger_name), begin, end);
    logger->set_pattern(line_pattern);
    logger->set_level(level);
    logger->flush_on(spdlog::level::info);
    return logger;
}

}  // namespace

std::string dated_log_name(const std::tm& local_date) {
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local_date);
    return std::string("Tarnwick_") + date;
}

TerminalShows terminal_shows_from_environment() {
    const char* value = std::getenv("TARNWICK_TERMINAL_LOG");
    return value != nullptr && std::strcmp(value, "warnings") == 0 ? TerminalShows::warnings
                                                                   : TerminalShows::everything;
}

void route_standard_output(TerminalShows shows) {
    if (shows == TerminalShows::warnings) PrintedLines::instance().route();
}

bool standard_output_routed() {
    return PrintedLines::instance().routed();
}

common::status configure_shell_log(const LogTargets& targets) {
    PrintedLines& printed = PrintedLines::instance();
    std::error_code error;
    std::filesystem::create_directories(targets.folder, error);
    if (error) {
        if (printed.routed()) printed.give_back();
        return common::fail(
            fmt::format("failed to create log folder {}: {}", targets.folder.string(), error.message()));
    }
    std::vector<spdlog::sink_ptr> sinks;
    try {
        if (printed.routed()) {
            sinks.push_back(std::make_shared<TerminalSink>(printed.terminal()));
            sinks.back()->set_level(spdlog::level::warn);
        } else {
            sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        }
        sinks.push_back(std::make_shared<RotatingFileSink>(targets.folder / default_log_file_name,
                                                           targets.max_file_bytes));
        sinks.push_back(std::make_shared<RotatingFileSink>(targets.folder / (targets.dated_name + ".log"),
                                                           targets.max_file_bytes));
    } catch (const spdlog::spdlog_ex& failure) {
        if (printed.routed()) printed.give_back();
        return common::fail(failure.what());
    }
    spdlog::set_default_logger(make_logger(sinks.begin(), sinks.end(), spdlog::level::info));
    // Routed, the printed lines reach the files themselves: only records of lines printed on
    // standard error, which stays the terminal's, are still needed.
    const auto records = printed.routed() ? spdlog::level::warn : spdlog::level::info;
    std::atomic_store(&file_only_slot(), make_logger(sinks.begin() + 1, sinks.end(), records));
    if (printed.routed()) printed.attach(make_logger(sinks.begin() + 1, sinks.end(), spdlog::level::info));
    return {};
}

std::shared_ptr<spdlog::logger> file_only_logger() {
    auto files = std::atomic_load(&file_only_slot());
    return files ? files : spdlog::default_logger();
}

std::shared_ptr<spdlog::logger> module_logger(std::string_view module) {
    const std::string name = fmt::format("{}::{}", shell_logger_name, module);
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    logger->set_pattern(line_pattern);
    logger->set_level(base->level());
    logger->flush_on(spdlog::level::info);
    try {
        spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered the same module first.
        if (auto existing = spdlog::get(name)) return existing;
    }
    return logger;
}

}  // namespace tarnwick::base
