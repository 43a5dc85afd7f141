#pragma once
/// A value that is only reached under its own lock.

#include <concepts>
#include <mutex>
#include <utility>

namespace common {

/// Holds a `T` behind a mutex: copies out, replaces, or lends it to a function under the lock.
/// Locking can throw `std::system_error` like any `std::mutex` lock.
template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    /// A copy of the value, taken under the lock.
    T get() const requires std::copy_constructible<T> {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    /// Replaces the value under the lock.
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

    /// Calls `f(value)` while holding the lock and returns what it returns.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }

  private:
    mutable std::mutex m_mutex;
    T m_value{};
};

}  // namespace common
