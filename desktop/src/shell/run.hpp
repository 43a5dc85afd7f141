#pragma once
/// The shell's entry: start-up in its fixed order, then the event loop.

namespace tarnwick::shell {

/// Starts the shell and runs it until it exits; never returns to the caller.
[[noreturn]] void run();

}  // namespace tarnwick::shell
