#pragma once
/// Starting a downloaded installer package.

#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

/// Starts `program` with `arguments` without waiting. `open_as_document` asks the desktop to
/// open the file itself (the elevation prompt included) instead of executing it as a program.
/// The error text is the system's.
common::status start_installer(const std::string& program, const std::vector<std::string>& arguments,
                               bool open_as_document);

}  // namespace platform
