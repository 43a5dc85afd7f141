#include "base/shell_log.hpp"

#include <atomic>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/rotating_file_sink.hpp"

namespace tarnwick::base {

namespace {

constexpr const char* line_pattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// Shares the file sinks of the shell's logger; not in spdlog's registry, whose names are unique.
std::shared_ptr<spdlog::logger>& file_only_slot() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

}  // namespace

std::string dated_log_name(const std::tm& local_date) {
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local_date);
    return std::string("Tarnwick_") + date;
}

common::status configure_shell_log(const LogTargets& targets) {
    std::error_code error;
    std::filesystem::create_directories(targets.folder, error);
    if (error)
        return common::fail(
            fmt::format("failed to create log folder {}: {}", targets.folder.string(), error.message()));
    std::vector<spdlog::sink_ptr> sinks;
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        sinks.push_back(std::make_shared<RotatingFileSink>(targets.folder / default_log_file_name,
                                                           targets.max_file_bytes));
        sinks.push_back(std::make_shared<RotatingFileSink>(targets.folder / (targets.dated_name + ".log"),
                                                           targets.max_file_bytes));
    } catch (const spdlog::spdlog_ex& failure) {
        return common::fail(failure.what());
    }
    auto logger =
        std::make_shared<spdlog::logger>(std::string(shell_logger_name), sinks.begin(), sinks.end());
    logger->set_pattern(line_pattern);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
    auto files =
        std::make_shared<spdlog::logger>(std::string(shell_logger_name), sinks.begin() + 1, sinks.end());
    files->set_pattern(line_pattern);
    files->set_level(spdlog::level::info);
    files->flush_on(spdlog::level::info);
    std::atomic_store(&file_only_slot(), files);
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
