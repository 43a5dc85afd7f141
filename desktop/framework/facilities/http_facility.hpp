#pragma once
/// The page's HTTP requests ("plugin:http|..."), performed natively under the window's URL scope.

#include "framework/facility.hpp"

namespace framework {

/// Builds the HTTP facility with its own transfer thread; the thread ends with the facility.
Facility make_http_facility();

}  // namespace framework
