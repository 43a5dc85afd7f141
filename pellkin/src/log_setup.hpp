#pragma once
/// The companion's logging: one standard-error sink shared by every named logger.

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace pellkin {

/// Sets the shared sink and the level ("DEBUG" ... "CRITICAL") of every logger, present and future.
void setup_logging(const std::string& level);

/// The logger of one component ("main", "http.server" ...), created on first use.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

/// A logger for lines that come often (one per request): they reach standard error in batches,
/// at most 100 ms late, and in order with the lines of every other logger.
std::shared_ptr<spdlog::logger> batched_logger(const std::string& name);

/// Writes every line still waiting for its batch; called before the program ends or is replaced.
void flush_logs();

}  // namespace pellkin
