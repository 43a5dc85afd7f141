/*
 * Turns the text printed by a registry query into a yes or no on the engine's minimum build. The
 * output is first made valid UTF-8, then walked line by line until one names the value.
 */
#include "platform/windows_build.hpp"

#include <limits>
#include <string>

#include "common/decimal.hpp"
#include "common/text.hpp"

namespace platform {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view last_word(std::string_view line) {
    // For "CurrentBuildNumber  REG_SZ  19045 " the end steps back over the trailing space and the
    // begin stops after the gap, leaving "19045"; a blank line gives an empty view.
    std::size_t end = line.size();
    while (end > 0 && is_space(line[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && !is_space(line[begin - 1])) --begin;
    return line.substr(begin, end - begin);
}

}  // namespace

bool reg_output_build_supported(std::string_view output) {
    // The views below point into this copy, so it must outlive the loop.
    const std::string text = common::utf8_lossy(output);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find("CurrentBuildNumber") == std::string_view::npos) continue;
        const auto build =
            common::read_unsigned_decimal(last_word(line), std::numeric_limits<std::uint32_t>::max());
        // The first matching line settles it: an unreadable number there is false, and later lines
        // are not tried.
        return build && *build >= minimum_engine_build;
    }
    return false;
}

}  // namespace platform
