#include "log_setup.hpp"

#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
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
    spdlog::sink_ptr sink;
    spdlog::level::level_enum level = spdlog::level::info;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

spdlog::sink_ptr make_sink() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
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

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
    if (auto existing = spdlog::get(name)) return existing;
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (auto existing = spdlog::get(name)) return existing;
    if (!state.sink) state.sink = make_sink();
    auto created = std::make_shared<spdlog::logger>(name, state.sink);
    created->set_level(state.level);
    created->flush_on(spdlog::level::trace);
    spdlog::register_logger(created);
    return created;
}

}  // namespace pellkin
