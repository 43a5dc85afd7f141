/*
 * Reads environment variables, treating one whose bytes are not valid UTF-8 the same as one that
 * is unset.
 */
#include "sidecar/server_state.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace tarnwick::sidecar {

std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (common::utf8_lossy(text) != text) return std::nullopt;
    return text;
}

}  // namespace tarnwick::sidecar
