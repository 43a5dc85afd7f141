/*
 * Hands out named loggers that all write through one standard-error sink with one line layout. The
 * sink and the current level sit in a single mutex-guarded state, and setup_logging and the logger
 * lookups both create the sink when it is missing, so either may run first. Existing loggers get a
 * new level at once, while later ones read the stored level as they are created.
 */
#include "log_setup.hpp"

#include "batched_stderr_sink.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

namespace pellkin {

namespace {

// Level names as operators read them in every other line of the system, not spdlog's own.
std::string_view level_text(spdlog::level::level_enum level) {
    // Trace shares the text of debug, and a level outside the named ones, such as off, reads as
    // NOTSET.
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

// "2024-05-01 12:00:00,123 - name - LEVEL - message": the local time to the millisecond, the
// logger's name, the level and the message. Written by hand rather than from a pattern: a line
// is logged for every request, and the date and time change only once a second.
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto since_epoch = msg.time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        // The size test covers the very first line: its second could equal the initial zero of
        // m_second while no stamp has been written yet.
        if (seconds != m_second || m_stamp_size == 0) {
            m_second = seconds;
            const std::time_t now = static_cast<std::time_t>(seconds.count());
            std::tm local{};
            ::localtime_r(&now, &local);
            m_stamp_size = std::strftime(m_stamp.data(), m_stamp.size(), "%Y-%m-%d %H:%M:%S,", &local);
        }
        // What is left after whole seconds, padded by hand to three digits: 7 ms gives "007" and
        // 123 ms gives "123".
        const auto millis = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count());
        const char digits[3] = {static_cast<char>('0' + millis / 100),
                                static_cast<char>('0' + millis / 10 % 10),
                                static_cast<char>('0' + millis % 10)};
        const std::string_view parts[] = {std::string_view(m_stamp.data(), m_stamp_size),
                                          std::string_view(digits, 3),
                                          " - ",
                                          std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                          " - ",
                                          level_text(msg.level),
                                          " - ",
                                          std::string_view(msg.payload.data(), msg.payload.size()),
                                          "\n"};
        // One resize and whole copies: the buffer's own append copies byte by byte.
        std::size_t total = 0;
        for (const auto part : parts) total += part.size();
        // Lines are added after what the buffer already holds. The write pointer is taken only
        // after the resize, which may move the storage.
        const std::size_t at = dest.size();
        dest.resize(at + total);
        char* out = dest.data() + at;
        for (const auto part : parts) {
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
    }
    // The copy starts with an empty stamp and builds its own on its first line, so no cached time
    // is shared between formatters.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

  private:
    std::chrono::seconds m_second{0};
    std::array<char, 32> m_stamp{};
    std::size_t m_stamp_size = 0;
};

// The match is exact and case-sensitive; "INFO" and every unknown name end up as info.
spdlog::level::level_enum to_level(const std::string& name) {
    if (name == "DEBUG") return spdlog::level::debug;
    if (name == "WARNING") return spdlog::level::warn;
    if (name == "ERROR") return spdlog::level::err;
    if (name == "CRITICAL") return spdlog::level::critical;
    return spdlog::level::info;
}

// The mutex guards both the sink pointer and the level.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<BatchedStderrSink> sink;
    spdlog::level::level_enum level = spdlog::level::info;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

std::shared_ptr<BatchedStderrSink> make_sink() {
    auto sink = std::make_shared<BatchedStderrSink>();
    sink->set_formatter(std::make_unique<LineFormatter>());
    return sink;
}

}  // namespace

void setup_logging(const std::string& level) {
    auto& state = shared();
    // Held across apply_all: a logger being created at the same moment is either registered
    // already and updated here, or reads the new level afterwards.
    std::lock_guard lock(state.mutex);
    if (!state.sink) state.sink = make_sink();
    state.level = to_level(level);
    spdlog::apply_all(
        [&](const std::shared_ptr<spdlog::logger>& existing) { existing->set_level(state.level); });
}

namespace {

std::shared_ptr<spdlog::logger> find_or_create(const std::string& name, bool batched) {
    // The usual case avoids our mutex. An existing logger comes back as it was made, whatever
    // batched says now.
    if (auto existing = spdlog::get(name)) return existing;
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    // Another thread may have registered the name while this one waited for the lock, and
    // registering it twice would throw.
    if (auto existing = spdlog::get(name)) return existing;
    if (!state.sink) state.sink = make_sink();
    // The sink learns the name before the logger exists, so even its first line arrives under a
    // known name.
    if (batched) state.sink->batch_logger(name);
    auto created = std::make_shared<spdlog::logger>(name, state.sink);
    created->set_level(state.level);
    // Trace flushes after every line; off is above every message level, so a batched logger never
    // asks for a flush itself.
    created->flush_on(batched ? spdlog::level::off : spdlog::level::trace);
    spdlog::register_logger(created);
    return created;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
    return find_or_create(name, false);
}

std::shared_ptr<spdlog::logger> batched_logger(const std::string& name) {
    return find_or_create(name, true);
}

void flush_logs() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    // Without a sink no logger has been created here, so there is nothing to write.
    if (state.sink) state.sink->flush();
}

}  // namespace pellkin
