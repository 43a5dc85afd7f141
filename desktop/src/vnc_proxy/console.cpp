/*
 * Tags each text with the relay's prefix, then passes lifecycle lines to `print_out` and failures
 * to `print_err`.
 */
#include "vnc_proxy/console.hpp"

#include <string>

#include "common/console.hpp"

namespace tarnwick::vnc_proxy {

void print_lifecycle_line(std::string_view text) {
    common::print_out("[vnc_proxy] " + std::string(text));
}

void print_failure_line(std::string_view text) {
    common::print_err("[vnc_proxy] " + std::string(text));
}

}  // namespace tarnwick::vnc_proxy
