/*
 * Computes the age of the process as system uptime minus its start time; both count from boot, so
 * setting the wall clock does not disturb the result.
 */
#include "platform/process_clock.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {

std::optional<std::int64_t> milliseconds_since_process_start() {
    // Field 22 of /proc/self/stat is the start time in clock ticks after boot; /proc/uptime is now.
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The program name in field 2 may itself hold spaces or parentheses, so counting starts after
    // the last ')'. Skipping that and one space lands on field 3.
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            start_ticks = std::stoull(field);
            break;
        }
    }
    double uptime_seconds = 0;
    std::ifstream uptime("/proc/uptime");
    if (!(uptime >> uptime_seconds) || start_ticks == 0) return std::nullopt;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return std::nullopt;
    const double started = static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
    // At 100 ticks per second, start tick 5000 is 50 s after boot; an uptime of 52.5 s then gives
    // 2500.
    return static_cast<std::int64_t>((uptime_seconds - started) * 1000.0);
}

}  // namespace platform
