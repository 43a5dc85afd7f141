#include "platform/installer_start.hpp"

namespace platform {

// The packages are Windows programs. Handing one to whatever the desktop associates with it and
// then quitting would leave the user without the app and with nothing installed.
common::status start_installer(const std::string&, const std::vector<std::string>&, bool) {
    return common::fail("此系统无法运行 Windows 安装程序");
}

}  // namespace platform
