#pragma once
/// Reading the arguments of facility calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/ipc.hpp"

namespace framework {

/// A text argument, or nullopt when absent or not a text.
std::optional<std::string> text_argument(const Body& body, const char* key);
/// A boolean argument; `fallback` when absent.
bool flag_argument(const Body& body, const char* key, bool fallback = false);
/// A byte argument: binary JSON as the bridge delivers it (a list of numbers is accepted too).
/// A call whose whole body is bytes gives those bytes for any key.
std::optional<std::vector<std::uint8_t>> bytes_argument(const Body& body, const char* key);
/// A request id argument.
std::optional<std::uint64_t> rid_argument(const Body& body);

}  // namespace framework
