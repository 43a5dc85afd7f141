/*
 * Turns a downloaded file into a running installer and then asks the app to quit. `install` has
 * the path vetted by `checked_installer`, maps the resolved path to a launch description with
 * `installer_launch` and hands that to the launcher callback. A refusal or a failed start returns
 * before the wait and the exit request, so the app stays up to show the error. The launcher, wait
 * and exit steps are injected, which lets the sequence run without a real process or delay.
 */
#include "update/installer_start.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/shell_log.hpp"
#include "common/text.hpp"
#include "platform/installer_start.hpp"

namespace tarnwick::update {

namespace fs = std::filesystem;

namespace {

// Takes the text after the last dot: "Setup.1.2.MSI" gives "msi". A name without a dot gives an
// empty text, which matches neither accepted type.
std::string lower_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return common::ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace

InstallerLaunch installer_launch(const fs::path& path) {
    if (lower_extension(path) == "msi") {
        return {InstallerLaunch::Kind::msi, "msiexec", {"/i", path.string()}, false};
    }
    // No command interpreter: it would parse the file name again.
    return {InstallerLaunch::Kind::exe, path.string(), {}, true};
}

common::result<fs::path> checked_installer(const fs::path& path, const fs::path& downloads) {
    const auto missing = [] { return common::fail("安装包不存在"); };
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    if (error || !fs::is_regular_file(resolved, error) || error) return missing();
    const fs::path folder = fs::canonical(downloads, error);
    // Both sides are resolved before they are compared, so a link that leads out of the folder is
    // refused, and so is a file in a subfolder.
    if (error || resolved.parent_path() != folder) return missing();
    // Uses the resolved name: a link "a.exe" that points to "b.sh" is refused.
    const std::string extension = lower_extension(resolved);
    if (extension != "exe" && extension != "msi") return missing();
    return resolved;
}

UpdateInstaller::UpdateInstaller(Launcher launcher, Wait wait, Exit exit)
    : m_launcher(std::move(launcher)), m_wait(std::move(wait)), m_exit(std::move(exit)) {}

UpdateInstaller UpdateInstaller::standard(Exit exit) {
    return UpdateInstaller(
        [](const InstallerLaunch& launch) {
            return platform::start_installer(launch.program, launch.arguments, launch.open_as_document);
        },
        [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }, std::move(exit));
}

common::status UpdateInstaller::install(const std::string& installer_path, const fs::path& downloads) const {
    auto log = base::module_logger("commands");
    log->info("[更新] 开始安装: {}", installer_path);
    auto installer = checked_installer(installer_path, downloads);
    if (!installer) return common::fail(installer.error());
    const InstallerLaunch launch = installer_launch(*installer);
    if (auto started = m_launcher(launch); !started) {
        const char* prefix =
            launch.kind == InstallerLaunch::Kind::msi ? "启动 MSI 安装程序失败" : "启动 EXE 安装程序失败";
        return common::fail(fmt::format("{}: {}", prefix, started.error()));
    }
    m_wait(exit_delay);
    log->info("[更新] 退出应用以完成更新");
    m_exit(0);
    return {};
}

}  // namespace tarnwick::update
