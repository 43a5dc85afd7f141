#pragma once
// The stream a web view reads a facility's response body from: the read end of a pipe the
// facility writes into. When the pipe ends, a body the facility marked failed ends the page's
// read with an error instead of a clean end.

#include <gio/gio.h>

#include <memory>

#include "framework/facility.hpp"

namespace framework::gtk {

/// Takes over `read_fd`; the page's read fails at the end of the pipe when `outcome` says so.
GInputStream* body_stream_new(int read_fd, std::shared_ptr<BodyOutcome> outcome);

}  // namespace framework::gtk
