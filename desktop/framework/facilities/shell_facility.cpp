/*
 * Builds the shell facility from a name, the scope functions and two command handlers, which run
 * on calls already past the permission check. `spawn` maps the requested program to a file of the
 * sidecar folder and answers with its process id. `open` passes one location and the responder to
 * the default handler, and leaves the reply to it.
 */
#include "framework/facilities/shell_facility.hpp"

#include "common/program_path.hpp"
#include "framework/facilities/opener_facility.hpp"
#include "framework/facilities/scope_matchers.hpp"

namespace framework {

std::filesystem::path executable_dir() {
    auto folder = common::program_folder();
    return folder ? *folder : std::filesystem::current_path();
}

Facility make_shell_facility(std::filesystem::path sidecar_dir, std::shared_ptr<SpawnedChildren> children) {
    Facility facility;
    facility.name = "shell";
    facility.scope_matcher = shell_scope_matches;
    facility.scope_argument = shell_scope_argument;
    facility.commands["spawn"] = [sidecar_dir, children](FacilityCall& call) {
        // The scope admitted only sidecars of the "binaries/" folder: the file sits beside the shell.
        auto program = call.args().location("program");
        if (!program) return call.responder->reject(program.error());
        // Only the last path component is used: "binaries/engine" starts "engine" in
        // `sidecar_dir`, while "binaries/" has no file name and is refused.
        const auto name = std::filesystem::path(*program).filename();
        if (name.empty())
            return call.responder->reject(call.args().invalid_args("program", "expected a program name"));
        auto pid = children->start(sidecar_dir / name);
        if (!pid) return call.responder->reject(pid.error());
        call.responder->resolve(*pid);
    };
    facility.commands["open"] = [](FacilityCall& call) {
        auto args = call.args();
        auto path = args.optional_location("path");
        if (!path) return call.responder->reject(path.error());
        auto url = args.optional_location("url");
        if (!url) return call.responder->reject(url.error());
        // The tests above refuse values that do not read; here both are simply absent. When both
        // are given, `path` wins.
        if (!*path && !*url) return call.responder->reject(args.text("path").error());
        open_with_default_handler(path->has_value() ? **path : **url, call.responder);
    };
    return facility;
}

}  // namespace framework
