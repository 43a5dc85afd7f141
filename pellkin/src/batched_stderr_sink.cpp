#include "batched_stderr_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace pellkin {

BatchedStderrSink::BatchedStderrSink() : m_flusher([this] { run_flusher(); }) {}

BatchedStderrSink::~BatchedStderrSink() {
    {
        std::lock_guard lock(mutex_);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_flusher.join();
    std::lock_guard lock(mutex_);
    write_pending();
}

void BatchedStderrSink::batch_logger(const std::string& name) {
    std::lock_guard lock(mutex_);
    m_batched.insert(name);
    m_last_name = nullptr;
}

bool BatchedStderrSink::is_batched(std::string_view name) {
    if (name.data() != m_last_name || name.size() != m_last_size) {
        m_last_name = name.data();
        m_last_size = name.size();
        m_last_batched = m_batched.contains(name);
    }
    return m_last_batched;
}

void BatchedStderrSink::sink_it_(const spdlog::details::log_msg& msg) {
    const bool was_empty = m_pending.size() == 0;
    // Formatted straight into the batch.
    formatter_->format(msg, m_pending);
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    if (!is_batched(name) || m_pending.size() >= max_pending) {
        write_pending();
    } else if (was_empty) {
        m_due = std::chrono::steady_clock::now() + max_delay;
        m_wake.notify_all();
    }
}

void BatchedStderrSink::flush_() {
    write_pending();
}

void BatchedStderrSink::write_pending() {
    std::size_t done = 0;
    while (done < m_pending.size()) {
        const auto written = ::write(STDERR_FILENO, m_pending.data() + done, m_pending.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A closed or broken standard error drops the batch: logging never stops the program.
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    m_pending.clear();
}

void BatchedStderrSink::run_flusher() {
    std::unique_lock lock(mutex_);
    while (!m_stopping) {
        if (m_pending.size() == 0) {
            m_wake.wait(lock);
            continue;
        }
        // Another line may write the batch first; then there is nothing left to wait for.
        const auto due = m_due;
        m_wake.wait_until(lock, due, [&] { return m_stopping || m_pending.size() == 0; });
        if (m_pending.size() > 0 && std::chrono::steady_clock::now() >= due) write_pending();
    }
}

}  // namespace pellkin
