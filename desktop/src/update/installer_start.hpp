#pragma once
/// Starting a downloaded installer and ending the app so that it can replace it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::update {

/// How an installer is started.
struct InstallerLaunch {
    enum class Kind { msi, exe };
    Kind kind = Kind::exe;
    std::string program;
    std::vector<std::string> arguments;
    /// Opened by the desktop as a file (no interpreter), rather than executed with arguments.
    bool open_as_document = false;
};

/// A package (".msi", any case) goes to `msiexec /i <path>`; anything else is the file itself.
InstallerLaunch installer_launch(const std::filesystem::path& path);

/// The path with links resolved when it is a regular ".exe" or ".msi" (any case) directly
/// inside `downloads` (also resolved); otherwise "安装包不存在".
common::result<std::filesystem::path> checked_installer(const std::filesystem::path& path,
                                                        const std::filesystem::path& downloads);

/// Starts installers and then asks the app to exit.
class UpdateInstaller {
  public:
    using Launcher = std::function<common::status(const InstallerLaunch&)>;
    using Wait = std::function<void(std::chrono::milliseconds)>;
    using Exit = std::function<void(int code)>;

    /// The time the installer gets before the app exits.
    static constexpr std::chrono::milliseconds exit_delay{3000};

    UpdateInstaller(Launcher launcher, Wait wait, Exit exit);
    /// The product's form: the platform's installer start, a sleep, and `exit`.
    static UpdateInstaller standard(Exit exit);

    /// Checks and starts the installer, waits, then requests exit 0. The rejection texts are the
    /// install command's.
    common::status install(const std::string& installer_path, const std::filesystem::path& downloads) const;

  private:
    Launcher m_launcher;
    Wait m_wait;
    Exit m_exit;
};

}  // namespace tarnwick::update
