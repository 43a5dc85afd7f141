#include "framework/facilities/shell_facility.hpp"

#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/facilities/opener_facility.hpp"
#include "framework/facilities/scope_matchers.hpp"

namespace framework {

namespace {

// A child in its own process group that dies with the shell; its exit is reaped on a thread.
common::result<pid_t> start_child(const std::filesystem::path& program) {
    const pid_t parent = ::getpid();
    const std::string path = program.string();
    const pid_t pid = ::fork();
    if (pid < 0) return common::fail(std::string("cannot start ") + path + ": " + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

}  // namespace

std::filesystem::path executable_dir() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

Facility make_shell_facility(std::filesystem::path sidecar_dir) {
    Facility facility;
    facility.name = "shell";
    facility.scope_matcher = shell_scope_matches;
    facility.scope_argument = shell_scope_argument;
    facility.commands["spawn"] = [sidecar_dir](FacilityCall& call) {
        // The scope admitted only sidecars of the "binaries/" folder: the file sits beside the shell.
        auto program = call.args().text("program");
        if (!program) return call.responder->reject(program.error());
        const auto name = std::filesystem::path(*program).filename();
        if (name.empty())
            return call.responder->reject(call.args().invalid_args("program", "expected a program name"));
        auto pid = start_child(sidecar_dir / name);
        if (!pid) return call.responder->reject(pid.error());
        call.responder->resolve(*pid);
    };
    facility.commands["open"] = [](FacilityCall& call) {
        auto args = call.args();
        auto path = args.optional_text("path");
        if (!path) return call.responder->reject(path.error());
        auto url = args.optional_text("url");
        if (!url) return call.responder->reject(url.error());
        if (!*path && !*url) return call.responder->reject(args.text("path").error());
        open_with_default_handler(path->has_value() ? **path : **url, call.responder);
    };
    return facility;
}

}  // namespace framework
