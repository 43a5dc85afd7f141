#include "computer_use/applications.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "log_setup.hpp"
#include "system/processes.hpp"

namespace pellkin::computer_use {

namespace {

using models::ApplicationName;

std::shared_ptr<spdlog::logger> log() {
    static const auto instance = logger("computer_use.service");
    return instance;
}

struct Entry {
    const char* program;
    const char* window_class;
};

Entry entry_of(ApplicationName application) {
    switch (application) {
        case ApplicationName::firefox:
            return {"firefox-esr", "Navigator.firefox-esr"};
        case ApplicationName::onepassword:
            return {"1password", "1password.1Password"};
        case ApplicationName::thunderbird:
            return {"thunderbird", "Mail.thunderbird"};
        case ApplicationName::vscode:
            return {"code", "code.Code"};
        case ApplicationName::terminal:
            return {"xfce4-terminal", "xfce4-terminal.Xfce4-Terminal"};
        case ApplicationName::directory:
            return {"thunar", "Thunar"};
        case ApplicationName::desktop:
            break;
    }
    return {nullptr, nullptr};
}

// Launched programs always go to the local desktop's display.
void spawn_and_forget(const std::vector<std::string>& argv) {
    auto started = system::spawn_detached(argv, {{"DISPLAY", ":0.0"}});
    if (!started) log()->warn("Failed to spawn process: {}", started.error());
}

common::result<bool> is_application_open(const char* window_class) {
    auto listing = system::run_collected({"wmctrl", "-lx"}, std::chrono::seconds(5));
    if (!listing) {
        if (listing.error().kind == system::RunFailure::timed_out) return false;
        return common::fail(listing.error().text);
    }
    return listing->out.find(window_class) != std::string::npos;
}

}  // namespace

common::status open_application(ApplicationName application) {
    const std::string name(models::to_text(application));
    if (application == ApplicationName::desktop) {
        spawn_and_forget({"wmctrl", "-k", "on"});
        return {};
    }
    const Entry entry = entry_of(application);
    auto open = is_application_open(entry.window_class);
    if (!open) return tl::unexpected(open.error());
    if (*open) {
        log()->info("Application {} is already open", name);
        spawn_and_forget({"wmctrl", "-x", "-a", entry.window_class});
        spawn_and_forget(
            {"wmctrl", "-x", "-r", entry.window_class, "-b", "add,maximized_vert,maximized_horz"});
    } else {
        spawn_and_forget({"nohup", entry.program});
        log()->info("Application {} launched", name);
    }
    return {};
}

}  // namespace pellkin::computer_use
