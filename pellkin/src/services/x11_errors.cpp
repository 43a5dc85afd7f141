#include "services/x11_errors.hpp"

#include <X11/Xlib.h>

#include <mutex>

namespace pellkin::x11_errors {

namespace {

thread_local bool t_error = false;

// Xlib's own handler ends the process on any error, a vanished window included.
int record(Display*, XErrorEvent*) {
    t_error = true;
    return 0;
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(record); });
}

void reset() {
    t_error = false;
}

bool take() {
    const bool had = t_error;
    t_error = false;
    return had;
}

}  // namespace pellkin::x11_errors
