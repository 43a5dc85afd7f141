#pragma once
/// The page's HTTP requests ("plugin:http|..."), performed natively under the window's URL scope.

#include <boost/asio/any_io_executor.hpp>

#include "framework/facility.hpp"

namespace framework {

/// Builds the HTTP facility on `executor` (the shell's runtime): its requests share one strand.
Facility make_http_facility(boost::asio::any_io_executor executor);
/// Builds it on a context of its own, run by one thread from its first request on (for programs
/// and tests without a runtime); the thread ends with the facility.
Facility make_http_facility();

}  // namespace framework
