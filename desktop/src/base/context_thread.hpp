#pragma once
/// Running one piece of start-up work on a thread with a large stack.

#include <cstddef>
#include <functional>
#include <string>

namespace tarnwick::base {

/// The stack of the thread that builds the application context.
inline constexpr std::size_t context_thread_stack_bytes = 8'388'608;

struct ThreadOutcome {
    enum class Kind { finished, not_created, failed };
    Kind kind = Kind::finished;
    /// What the work threw, for `failed`; the system error, for `not_created`.
    std::string message;
};

/// Runs `work` on a new thread named `name` with a stack of `stack_bytes` and waits for it.
/// An exception thrown by `work` ends the thread and is answered as `failed`.
ThreadOutcome run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> work);

}  // namespace tarnwick::base
