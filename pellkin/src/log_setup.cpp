#include "log_setup.hpp"

#include "batched_stderr_sink.hpp"

#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

namespace pellkin {

namespace {

// Level names as operators read them in every other line of the system, not spdlog's own.
class LevelName final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = text(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }

  private:
    static std::string_view text(spdlog::level::level_enum level) {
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
};

spdlog::level::level_enum to_level(const std::string& name) {
    if (name == "DEBUG") return spdlog::level::debug;
    if (name == "WARNING") return spdlog::level::warn;
    if (name == "ERROR") return spdlog::level::err;
    if (name == "CRITICAL") return spdlog::level::critical;
    return spdlog::level::info;
}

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
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelName>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
    sink->set_formatter(std::move(formatter));
    return sink;
}

}  // namespace

void setup_logging(const std::string& level) {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.sink) state.sink = make_sink();
    state.level = to_level(level);
    spdlog::apply_all(
        [&](const std::shared_ptr<spdlog::logger>& existing) { existing->set_level(state.level); });
}

namespace {

std::shared_ptr<spdlog::logger> find_or_create(const std::string& name, bool batched) {
    if (auto existing = spdlog::get(name)) return existing;
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (auto existing = spdlog::get(name)) return existing;
    if (!state.sink) state.sink = make_sink();
    if (batched) state.sink->batch_logger(name);
    auto created = std::make_shared<spdlog::logger>(name, state.sink);
    created->set_level(state.level);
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
    if (state.sink) state.sink->flush();
}

}  // namespace pellkin
