#pragma once
/// The public root authorities built into the program, as one PEM bundle.

#include <string_view>

namespace tarnwick::vnc_proxy {

/// The PEM text of every built-in root certificate; generated at build time.
std::string_view builtin_root_certificates();

}  // namespace tarnwick::vnc_proxy
