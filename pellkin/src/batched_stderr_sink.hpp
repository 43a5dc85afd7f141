#pragma once
/// Standard error as a log sink that gathers the lines of busy loggers and writes them in batches.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <spdlog/sinks/base_sink.h>

namespace pellkin {

/// Writes formatted lines to standard error with one write() per batch. Lines of the loggers
/// named with `batch_logger` wait in memory until `max_delay` has passed since the first of them,
/// or `max_pending` bytes have gathered; any other line is written at once together with what
/// waits before it, so standard error keeps the order in which lines were logged.
/// Destroying the sink or calling `flush()` writes what waits.
class BatchedStderrSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    static constexpr auto max_delay = std::chrono::milliseconds(100);
    static constexpr std::size_t max_pending = 64 * 1024;

    BatchedStderrSink();
    ~BatchedStderrSink() override;
    BatchedStderrSink(const BatchedStderrSink&) = delete;
    BatchedStderrSink& operator=(const BatchedStderrSink&) = delete;

    /// Lets the lines of the logger with this name wait for the next batch.
    void batch_logger(const std::string& name);

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void write_pending();
    void run_flusher();

    bool is_batched(std::string_view name);

    std::set<std::string, std::less<>> m_batched;
    // The last logger asked about: its name's storage and the answer (a busy logger asks again
    // and again, and a logger's name never moves).
    const char* m_last_name = nullptr;
    std::size_t m_last_size = 0;
    bool m_last_batched = false;
    spdlog::memory_buf_t m_pending;
    std::chrono::steady_clock::time_point m_due;
    bool m_stopping = false;
    std::condition_variable_any m_wake;
    std::thread m_flusher;
};

}  // namespace pellkin
