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

}  // namespace pellkin
