#pragma once
/// The asynchronous runtime: an Asio io_context run by a small pool of threads, and on demand a
/// few lanes, each a context run by one thread of its own, for work that must not change threads.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tarnwick::base {

class AsyncRuntime {
  public:
    explicit AsyncRuntime(unsigned threads = 4);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    /// The context for sockets, timers and coroutines (include <boost/asio.hpp> to use it).
    boost::asio::io_context& io();
    /// `count` lanes (made at the first call, the same ones afterwards): contexts each run by one
    /// thread, so that handlers on one of them never hand over to another thread.
    std::vector<boost::asio::io_context*> lanes(unsigned count);
    /// Runs `task` on a runtime thread; never blocks the caller.
    void spawn(std::function<void()> task);
    /// Stops the pool and the lanes and joins their threads.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarnwick::base
