#pragma once
/// A process-wide X error handler that records errors instead of ending the process. Only the
/// X11 modules include this header.

namespace pellkin::x11_errors {

/// Installs the handler once; later calls do nothing.
void install();
/// Forgets the errors recorded so far on this thread.
void reset();
/// Whether an error was recorded on this thread since the last reset, forgetting it.
bool take();

}  // namespace pellkin::x11_errors

namespace pellkin::services {
inline void install_error_handler() {
    x11_errors::install();
}
}  // namespace pellkin::services
