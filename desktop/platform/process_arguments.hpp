#pragma once
/// The command line the program was started with.

#include <string>
#include <vector>

namespace platform {

/// The program's arguments, without the program name.
std::vector<std::string> process_arguments();

}  // namespace platform
