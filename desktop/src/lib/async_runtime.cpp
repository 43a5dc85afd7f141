/*
 * Runs tasks on a pool of at least one thread sharing an io_context, until stop drops what has not
 * begun and joins the threads.
 */
#include "lib/async_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tarnwick::lib {

struct AsyncRuntime::Impl {
    boost::asio::io_context io;
    // Keeps run() from returning while no task is queued.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
};

AsyncRuntime::AsyncRuntime(unsigned threads) : m_impl(std::make_unique<Impl>()) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        m_impl->threads.emplace_back([io = &m_impl->io] { io->run(); });
    }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

boost::asio::io_context& AsyncRuntime::io() { return m_impl->io; }

void AsyncRuntime::spawn(std::function<void()> task) { boost::asio::post(m_impl->io, std::move(task)); }

// May be called again, as the destructor does, but not from a pool thread, which would join
// itself.
void AsyncRuntime::stop() {
    m_impl->guard.reset();
    m_impl->io.stop();
    for (auto& thread : m_impl->threads) {
        if (thread.joinable()) thread.join();
    }
    m_impl->threads.clear();
}

}  // namespace tarnwick::lib
