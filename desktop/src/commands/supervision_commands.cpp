/*
 * Registers the IPC commands that start the two child processes, report their URLs, and read,
 * mark, clear or export the run diagnostics. Handlers fetch the shared state first, then any
 * arguments, call the domain function, and turn its result into JSON or a failure text. Start and
 * URL commands meet only in the state objects: a start is handed the ServerState or PellkinState
 * whose url the matching getter reads. The build flavour is fixed at compile time and flows into
 * the engine launch, the companion lookup and the configuration variable resolver.
 */
#include "commands/supervision_commands.hpp"

#include "base/app_paths.hpp"
#include "base/async_runtime.hpp"
#include "common/program_path.hpp"
#include "common/text.hpp"
#include "config/config_manager.hpp"
#include "config/engine_config.hpp"
#include "diagnostics/diagnostics_archive.hpp"
#include "diagnostics/diagnostics_state.hpp"
#include "diagnostics/run_state.hpp"
#include "pellkin_child/start_pellkin.hpp"
#include "platform/child_process.hpp"
#include "sidecar/config_variables.hpp"
#include "sidecar/engine.hpp"

namespace tarnwick::commands {

namespace {

#ifdef TARNWICK_DEVELOPMENT_BUILD
// One macro switches the engine's placeholder context, the variable resolver and the companion
// lookup together, so the three cannot disagree about the flavour.
constexpr bool development_build = true;
#else
constexpr bool development_build = false;
#endif

using Result = common::result<framework::OrderedJson>;

// The error_code overload turns a deleted or unreadable working folder into nullopt instead of an
// exception that would escape the command.
std::optional<std::filesystem::path> working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

// An empty path is how the app handle shows an unknown resource folder. It becomes a failure here
// so that callers do not join names to it, which would give paths relative to the working folder.
common::result<std::filesystem::path> resource_dir(const base::AppHandle& app) {
    if (app.resource_dir().empty()) return common::fail("resource folder not known");
    return app.resource_dir();
}

// All three states are looked up before the launch, so a missing one ends the command with nothing
// started.
Result start_engine(base::CommandArgs& args) {
    auto server = args.state<sidecar::ServerState>("serverState");
    if (!server) return common::fail(server.error());
    auto sidecar_state = args.state<sidecar::SidecarState>("sidecarState");
    if (!sidecar_state) return common::fail(sidecar_state.error());
    auto manager = args.state<config::ConfigManager>("configManager");
    if (!manager) return common::fail(manager.error());
    // The members are filled by position, so this order must match EngineLaunch. The result of
    // resource_dir goes in whole, error included: an unknown resource folder does not end the
    // command here but is left to sidecar::start_engine.
    sidecar::EngineLaunch launch{
        common::program_folder(),   resource_dir(args.app()),
        (*manager)->config_dir(),   sidecar::child_log_dir(),
        &args.app().runtime().io(), sidecar::PlaceholderContext::current(development_build),
    };
    if (auto started = sidecar::start_engine(**server, **sidecar_state, launch); !started) {
        return common::fail(started.error());
    }
    return base::null_value();
}

Result start_pellkin(base::CommandArgs& args) {
    auto state = args.state<pellkin_child::PellkinState>("state");
    if (!state) return common::fail(state.error());
    pellkin_child::PellkinLookup lookup;
    // Unlike a missing state, an unknown resource folder is no error here: the lookup keeps its
    // default for that member and goes on with the rest.
    if (auto dir = resource_dir(args.app())) lookup.resource_dir = *dir;
    lookup.cwd = working_folder();
    lookup.development_build = development_build;
    auto port = pellkin_child::start_pellkin(**state, lookup, sidecar::child_log_dir());
    if (!port) return common::fail(port.error());
    // The answer is the value start_pellkin returned, while get_pellkin_url answers with the URL
    // held in the state.
    return *port;
}

}  // namespace

// The returned callable captures nothing, so it can be kept after this call. The placeholder
// context is taken afresh on each use, not when the resolver is made.
config::ConfigVariableResolver engine_config_variable_resolver() {
    return [](const std::filesystem::path& engine_json, const std::filesystem::path& resources) {
        sidecar::resolve_config_variables(engine_json, resources,
                                          sidecar::PlaceholderContext::current(development_build));
    };
}

void register_supervision_commands(base::CommandTable& table) {
    table.add("start_engine", base::Runs::sync, start_engine);
    table.add("get_server_url", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto state = args.state<sidecar::ServerState>("state");
        if (!state) return common::fail(state.error());
        // The local holds one copy of the optional, so the test and the dereference see the same
        // value even if the state changes in between. An unset URL is answered with null, not with
        // a failure.
        auto url = (*state)->url.get();
        return url ? nlohmann::json(*url) : nlohmann::json(nullptr);
    });
    table.add("start_pellkin", base::Runs::sync, start_pellkin);
    table.add("get_pellkin_url", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto state = args.state<pellkin_child::PellkinState>("state");
        if (!state) return common::fail(state.error());
        const auto url = (*state)->url.get();
        return url ? nlohmann::json(*url) : nlohmann::json(nullptr);
    });

    table.add("get_diagnostics_status", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto state = args.state<diagnostics::DiagnosticsState>("diagnosticsState");
        if (!state) return common::fail(state.error());
        auto status = diagnostics::diagnostics_status(**state);
        if (!status) return common::fail(status.error());
        return *status;
    });
    // The kind is required and the message may be absent. Both are read before the diagnostics
    // folder is touched, so a malformed call leaves the record as it was.
    table.add("diagnostics_mark_startup_failure", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto state = args.state<diagnostics::DiagnosticsState>("diagnosticsState");
        if (!state) return common::fail(state.error());
        auto kind = args.text("kind");
        if (!kind) return common::fail(kind.error());
        // Two layers: a failed result means the argument could not be read, while an empty
        // optional inside a good result means there is no message.
        auto message = args.optional_text("message");
        if (!message) return common::fail(message.error());
        if (auto marked = diagnostics::mark_startup_failure((*state)->folder(), *kind, *message); !marked) {
            return common::fail(marked.error());
        }
        return base::null_value();
    });
    table.add("diagnostics_clear_startup_failure", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto state = args.state<diagnostics::DiagnosticsState>("diagnosticsState");
        if (!state) return common::fail(state.error());
        if (auto cleared = diagnostics::clear_startup_failure((*state)->folder()); !cleared) {
            return common::fail(cleared.error());
        }
        return base::null_value();
    });
    table.add("diagnostics_clear_last_run_abnormal", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto state = args.state<diagnostics::DiagnosticsState>("diagnosticsState");
        if (!state) return common::fail(state.error());
        // Needs the whole state, whereas the two startup-failure commands work on its folder
        // alone.
        if (auto cleared = diagnostics::clear_last_run_abnormal(**state); !cleared) {
            return common::fail(cleared.error());
        }
        return base::null_value();
    });
    table.add("export_diagnostics_tar", base::Runs::sync, [](base::CommandArgs& args) -> Result {
        auto manager = args.state<config::ConfigManager>("manager");
        if (!manager) return common::fail(manager.error());
        auto state = args.state<diagnostics::DiagnosticsState>("diagnosticsState");
        if (!state) return common::fail(state.error());
        // A workspace folder that cannot be provided ends the export, unlike the log folder below.
        auto workspace = config::ensure_workspace_dir(**manager);
        if (!workspace) return common::fail(workspace.error());
        std::optional<std::filesystem::path> log_dir;
        // The log folder is optional: if it cannot be determined, log_dir stays empty and the
        // archive is still attempted.
        if (auto dir = base::app_log_dir()) log_dir = *dir;
        auto path = diagnostics::export_diagnostics_tar(std::filesystem::path(*workspace), (*state)->folder(),
                                                        log_dir);
        if (!path) return common::fail(path.error());
        return *path;
    });
}

}  // namespace tarnwick::commands
