#pragma once
/// The signals that ask a process to end (an interrupt from the terminal, a termination request,
/// a hang-up), handed to the program instead of ending it on the spot.

#include <functional>

namespace platform {

/// Takes over SIGINT, SIGTERM and SIGHUP: the first of them to arrive calls `on_signal` with its
/// number, on a thread of its own, once. A signal the process was started with ignored (as under
/// nohup) stays ignored. Once the first has arrived the system's default comes back, so that a
/// second one ends the process at once should the orderly end hang. Call once, from any thread.
void on_termination_signal(std::function<void(int)> on_signal);

}  // namespace platform
