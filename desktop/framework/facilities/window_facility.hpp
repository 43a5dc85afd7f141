#pragma once
/// Window operations for the page ("plugin:window|..."), acting on the calling window.

#include "framework/facility.hpp"

namespace framework {

Facility make_window_facility();

}  // namespace framework
