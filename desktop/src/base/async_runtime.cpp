#include "base/async_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <mutex>
#include <string>

#include "common/console.hpp"

namespace tarnwick::base {

namespace {

// A handler that throws leaves `run` through the exception with the context still usable: the
// failure is one task's, so it is logged and the thread serves on. Only a stop ends the loop.
void run_guarded(boost::asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& failure) {
            common::print_err(std::string("[tarnwick] a runtime task failed: ") + failure.what());
        } catch (...) {
            common::print_err("[tarnwick] a runtime task failed with an unknown exception");
        }
    }
}

// A context whose pending work can be dropped while every other context still exists: what a
// dropped task releases (a relay's server, its sockets on other lanes) may belong to any of them.
struct Context : boost::asio::io_context {
    using boost::asio::io_context::io_context;
    void drop_pending() { shutdown(); }
};

struct Lane {
    Context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

}  // namespace

struct AsyncRuntime::Impl {
    Context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    std::mutex lanes_lock;
    std::vector<std::unique_ptr<Lane>> lanes;
};

AsyncRuntime::AsyncRuntime(unsigned threads) : m_impl(std::make_unique<Impl>()) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        m_impl->threads.emplace_back([io = &m_impl->io] { run_guarded(*io); });
    }
}

AsyncRuntime::~AsyncRuntime() {
    stop();
}

boost::asio::io_context& AsyncRuntime::io() {
    return m_impl->io;
}

std::vector<boost::asio::io_context*> AsyncRuntime::lanes(unsigned count) {
    std::lock_guard lock(m_impl->lanes_lock);
    if (m_impl->lanes.empty()) {
        for (unsigned i = 0; i < std::max(1u, count); ++i) {
            auto lane = std::make_unique<Lane>();
            lane->thread = std::thread([io = &lane->io] { run_guarded(*io); });
            m_impl->lanes.push_back(std::move(lane));
        }
    }
    std::vector<boost::asio::io_context*> contexts;
    for (auto& lane : m_impl->lanes) contexts.push_back(&lane->io);
    return contexts;
}

void AsyncRuntime::spawn(std::function<void()> task) {
    boost::asio::post(m_impl->io, std::move(task));
}

void AsyncRuntime::stop() {
    m_impl->guard.reset();
    m_impl->io.stop();
    for (auto& thread : m_impl->threads) {
        if (thread.joinable()) thread.join();
    }
    m_impl->threads.clear();
    std::lock_guard lock(m_impl->lanes_lock);
    for (auto& lane : m_impl->lanes) {
        lane->guard.reset();
        lane->io.stop();
        if (lane->thread.joinable()) lane->thread.join();
    }
    // No thread runs any more: the tasks left over are destroyed now, all contexts alive.
    m_impl->io.drop_pending();
    for (auto& lane : m_impl->lanes) lane->io.drop_pending();
}

}  // namespace tarnwick::base
