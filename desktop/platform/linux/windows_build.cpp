#include "platform/windows_build.hpp"

namespace platform {

// This system has no registry build number and runs the engine: it answers as a current build.
bool windows_build_supported() {
    return true;
}

}  // namespace platform
