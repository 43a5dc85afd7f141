#pragma once
/// The desktop clipboard for the page ("plugin:clipboard|..."): text, images as PNG data URLs, file lists.
/// Reads use GTK's asynchronous requests and answer from their callbacks.

#include "framework/facility.hpp"

namespace framework {

Facility make_clipboard_facility();

}  // namespace framework
