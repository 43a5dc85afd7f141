/*
 * Starts the companion program on a loopback port, or answers the port of the one already running.
 * start_pellkin first checks the stored URL against the child, then finds the program, picks a
 * port, opens a log and spawns. The new child and URL are stored only after the spawn succeeds, so
 * a failed start leaves no URL pointing at nothing.
 */
#include "pellkin_child/start_pellkin.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "common/decimal.hpp"
#include "common/text.hpp"
#include "sidecar/free_port.hpp"
#include "sidecar/log_records.hpp"
#include "sidecar/sidecar_log.hpp"

namespace tarnwick::pellkin_child {

namespace {

constexpr std::string_view url_prefix = "http://127.0.0.1:";
constexpr std::string_view development_app_folder = "desktop";

}  // namespace

std::vector<std::filesystem::path> pellkin_candidates(const PellkinLookup& lookup) {
    std::vector<std::filesystem::path> candidates;
    if (lookup.resource_dir) candidates.push_back(*lookup.resource_dir / "binaries" / "pellkin" / "pellkin");
    // With /src as the working folder this adds /src/desktop/binaries/pellkin/pellkin, then
    // /src/binaries/pellkin/pellkin, which covers a start from the folder above "desktop" as well
    // as from inside it.
    if (lookup.development_build && lookup.cwd) {
        candidates.push_back(*lookup.cwd / development_app_folder / "binaries" / "pellkin" / "pellkin");
        candidates.push_back(*lookup.cwd / "binaries" / "pellkin" / "pellkin");
    }
    return candidates;
}

std::optional<std::filesystem::path> find_pellkin_program(const PellkinLookup& lookup) {
    for (const auto& candidate : pellkin_candidates(lookup)) {
        std::error_code ec;
        // The error code keeps a missing or unreadable candidate from throwing; the search just
        // moves on. Existence is the whole test here, not file type or execute permission.
        if (std::filesystem::exists(std::filesystem::status(candidate, ec)) && !ec) return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> port_of_stored_url(std::string_view url) {
    if (!url.starts_with(url_prefix)) return std::nullopt;
    url.remove_prefix(url_prefix.size());
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    // 65535 is the largest uint16_t, the limit that the narrowing below relies on.
    const auto port = common::read_unsigned_decimal(url, 65535);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

common::result<std::uint16_t> start_pellkin(PellkinState& state, const PellkinLookup& lookup,
                                            const std::filesystem::path& log_dir) {
    std::optional<std::uint16_t> stored_port;
    if (const auto stored_url = state.url.get()) stored_port = port_of_stored_url(*stored_url);
    if (stored_port) {
        // A stored port is only worth answering while its process still runs.
        const bool running = state.child.with_lock([](auto& child) {
            const bool alive = child && child->is_running();
            if (!alive) child.reset();
            return alive;
        });
        if (running) {
            sidecar::print_out(fmt::format("[tarnwick] Pellkin already running on port {}", *stored_port));
            return *stored_port;
        }
        // The ended child's URL goes too, so if the start below fails the state holds neither and
        // the next call begins afresh.
        state.url.set(std::nullopt);
        sidecar::print_out(
            fmt::format("[tarnwick] Pellkin on port {} has ended, starting a new one", *stored_port));
    }

    const auto program = find_pellkin_program(lookup);
    if (!program) return common::fail("Pellkin binary not found");
    const std::uint16_t port = sidecar::find_free_port();
    const std::string url = fmt::format("{}{}", url_prefix, port);
    sidecar::print_out(fmt::format("[tarnwick] Starting pellkin on port {} from {}...", port,
                                   common::path_to_text(*program)));

    // A log that cannot be opened does not stop the start: the child is then spawned with the
    // default streams of SpawnOptions.
    auto log = sidecar::open_sidecar_log(log_dir, "pellkin");
    sidecar::print_out(fmt::format("[tarnwick] Pellkin log dir: {}", common::path_to_text(log_dir)));

    platform::SpawnOptions options;
    options.program = *program;
    options.args = {"--host", "127.0.0.1", "--port", std::to_string(port)};
    options.env_changes.emplace_back("ALLOWED_ORIGINS", std::string(app_origin));
    // Both streams share the file's one open description (O_APPEND), so their writes never collide.
    if (log) {
        options.out = platform::StdioSpec::file(log->fd());
        options.err = platform::StdioSpec::file(log->fd());
    }
    auto child = platform::ChildProcess::spawn(options);
    if (!child) return common::fail(fmt::format("Failed to spawn pellkin: {}", child.error()));
    sidecar::print_out(fmt::format("[tarnwick] Pellkin process spawned (PID: {})", (*child)->pid()));
    // The child is stored before the URL. A stored URL is what makes a later call look at the
    // child, so the child must already be in place when the URL appears.
    state.child.set(std::move(*child));
    state.url.set(url);
    return port;
}

}  // namespace tarnwick::pellkin_child
