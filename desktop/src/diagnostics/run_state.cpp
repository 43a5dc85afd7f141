/*
 * Keeps a small JSON record from which the next start can tell how the last run ended.
 * init_run_state reads the old record and then overwrites it as running, and mark_clean_exit turns
 * it to clean, so a record still running at the next start means that the clean mark was never
 * written. A startup failure is carried through both calls until clear_startup_failure removes it.
 * Each update reads the record and rewrites the whole file, so updates have to run one after
 * another.
 */
#include "diagnostics/run_state.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "common/file_io.hpp"

namespace tarnwick::diagnostics {

namespace {

constexpr const char* file_name = "run-state.json";
// Lies in the same folder as the record, so the rename stays within one file system.
constexpr const char* tmp_name = "run-state.json.tmp";

std::string error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// An optional member: absent and null both mean none; any other wrong type makes the record unreadable.
template <class T>
bool optional_member(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
        out = it->get<std::string>();
    } else {
        // Negative numbers and fractions are refused: 0 is accepted, while -1 or 1.5 makes the
        // record unreadable.
        if (!it->is_number_unsigned()) return false;
        out = it->get<std::uint64_t>();
    }
    return true;
}

}  // namespace

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives 0; the bare cast would turn the negative count into a huge
    // one.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

nlohmann::ordered_json startup_failure_json(const StartupFailure& failure) {
    nlohmann::ordered_json json;
    json["kind"] = failure.kind;
    json["at"] = failure.at;
    // Left out when absent and not written as null, though optional_member reads both as none.
    if (failure.message) json["message"] = *failure.message;
    return json;
}

nlohmann::ordered_json run_state_json(const RunState& state) {
    nlohmann::ordered_json json;
    json["status"] = state.status == RunStatus::clean ? "clean" : "running";
    if (state.started_at) json["startedAt"] = *state.started_at;
    if (state.exited_at) json["exitedAt"] = *state.exited_at;
    if (state.app_version) json["appVersion"] = *state.app_version;
    if (state.last_startup_failure)
        json["lastStartupFailure"] = startup_failure_json(*state.last_startup_failure);
    return json;
}

std::optional<RunState> parse_run_state(std::string_view text) {
    // The last argument turns exceptions off, so broken text comes back as a discarded value.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    RunState state;
    // The status is required and must be one of the two known words; anything else voids the whole
    // record, not just this member.
    auto status = json.find("status");
    if (status == json.end() || !status->is_string()) return std::nullopt;
    if (*status == "running") {
        state.status = RunStatus::running;
    } else if (*status == "clean") {
        state.status = RunStatus::clean;
    } else {
        return std::nullopt;
    }
    if (!optional_member(json, "startedAt", state.started_at) ||
        !optional_member(json, "exitedAt", state.exited_at) ||
        !optional_member(json, "appVersion", state.app_version)) {
        return std::nullopt;
    }
    auto failure = json.find("lastStartupFailure");
    if (failure != json.end() && !failure->is_null()) {
        if (!failure->is_object()) return std::nullopt;
        StartupFailure value;
        auto kind = failure->find("kind");
        auto at = failure->find("at");
        // Unlike message, kind and at are required once a failure object is present, and a fault
        // in either voids the whole record.
        if (kind == failure->end() || !kind->is_string()) return std::nullopt;
        if (at == failure->end() || !at->is_number_unsigned()) return std::nullopt;
        value.kind = kind->get<std::string>();
        value.at = at->get<std::uint64_t>();
        if (!optional_member(*failure, "message", value.message)) return std::nullopt;
        state.last_startup_failure = std::move(value);
    }
    return state;
}

std::optional<RunState> read_run_state(const std::filesystem::path& dir) {
    auto text = common::read_file(dir / file_name);
    // No file, an unreadable file and malformed content all give the same empty answer, so callers
    // cannot tell them apart.
    if (!text) return std::nullopt;
    return parse_run_state(*text);
}

common::status write_run_state(const std::filesystem::path& dir, const RunState& state) {
    const auto target = dir / file_name;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return common::fail("create dir failed: " + error_text(ec));
    const auto tmp = dir / tmp_name;
    std::string bytes;
    // dump throws when a string is not valid UTF-8, which a failure message could be.
    try {
        bytes = run_state_json(state).dump(2);
    } catch (const std::exception& e) {
        return common::fail(std::string("serialize failed: ") + e.what());
    }
    {
        // The text goes to the temporary file first, so a write that fails partway leaves the
        // existing record intact.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check, because buffered bytes may reach the disk only now and an error
        // would show only here.
        out.close();
        if (!out) {
            const int code = errno;
            return common::fail(fmt::format("write tmp failed: {} (os error {})", std::strerror(code), code));
        }
    }
    std::filesystem::rename(tmp, target, ec);
    // In case the existing target stands in the way of the rename, it is removed and the move is
    // tried once more.
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        std::filesystem::rename(tmp, target, ec);
        if (ec) return common::fail("rename failed: " + error_text(ec));
    }
    return {};
}

common::result<bool> init_run_state(const std::filesystem::path& dir, std::string_view version) {
    // Must be read before the write below, which replaces the evidence of how the last run ended.
    const auto previous = read_run_state(dir);
    RunState next;
    next.status = RunStatus::running;
    next.started_at = now_millis();
    next.app_version = std::string(version);
    if (previous) next.last_startup_failure = previous->last_startup_failure;
    if (auto written = write_run_state(dir, next); !written) return common::fail(written.error());
    // A previous running gives true and clean gives false. With no readable record, as on a first
    // start, the answer is false too.
    return previous && previous->status != RunStatus::clean;
}

common::status mark_clean_exit(const std::filesystem::path& dir) {
    const auto previous = read_run_state(dir);
    RunState next;
    next.status = RunStatus::clean;
    next.exited_at = now_millis();
    // The start time and version of this run are kept beside the exit time; without a readable
    // record they stay out and the exit is still written.
    if (previous) {
        next.started_at = previous->started_at;
        next.app_version = previous->app_version;
        next.last_startup_failure = previous->last_startup_failure;
    }
    return write_run_state(dir, next);
}

common::status mark_startup_failure(const std::filesystem::path& dir, const std::string& kind,
                                    std::optional<std::string> message) {
    // An existing record keeps its status and times, and only the failure is replaced, so the
    // latest one wins.
    auto record = read_run_state(dir);
    if (!record) {
        record = RunState{};
        record->started_at = now_millis();
    }
    record->last_startup_failure = StartupFailure{kind, now_millis(), std::move(message)};
    return write_run_state(dir, *record);
}

common::status clear_startup_failure(const std::filesystem::path& dir) {
    auto record = read_run_state(dir);
    // With no readable record there is nothing to clear, so the call succeeds without creating a
    // file.
    if (!record) return {};
    record->last_startup_failure.reset();
    return write_run_state(dir, *record);
}

}  // namespace tarnwick::diagnostics
