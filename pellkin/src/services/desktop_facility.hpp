#pragma once
/// The desktop-automation, clipboard and capture facility the driver works through. The X11
/// implementation is the one that runs; tests give the driver a recording one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "models/computer_actions.hpp"

namespace pellkin::services {

/// Pixel layouts a capture comes in.
enum class PixelFormat {
    bgrx,  ///< four bytes per pixel: blue, green, red, unused
    rgb,   ///< three bytes per pixel
};

/// One screen capture, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    int stride = 0;  ///< bytes per row
    PixelFormat format = PixelFormat::rgb;
    std::vector<std::uint8_t> pixels;
};

struct ScreenSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

using Bytes = std::vector<std::uint8_t>;

/// The facility: every input call is refused while the pointer rests on a screen corner and is
/// followed by the facility's own short pause.
class DesktopFacility {
  public:
    virtual ~DesktopFacility() = default;

    virtual common::result<models::Coordinates> pointer_position() = 0;
    virtual common::result<ScreenSize> screen_size() = 0;

    virtual common::status move_pointer(models::Coordinates target) = 0;
    virtual common::status click(models::MouseButton button) = 0;
    virtual common::status button(models::MouseButton button, bool down) = 0;
    /// Vertical wheel turn; positive units turn it up.
    virtual common::status scroll(std::int64_t units) = 0;
    /// One key down or up, by the facility's key name.
    virtual common::status key(const std::string& name, bool down) = 0;
    /// One key pressed and released.
    virtual common::status tap(const std::string& name) = 0;
    /// Types a text character by character with no interval; the facility's own pause follows
    /// only when `then_pause` (a text typed in several calls pauses once, after its last).
    virtual common::status type(const std::string& text, bool then_pause) = 0;
    /// Presses the keys in order and releases them in reverse order.
    virtual common::status chord(const std::vector<std::string>& names) = 0;
    /// Releases keys and buttons, ignoring failures; not subject to the corner stop, since it
    /// only undoes input.
    virtual void release(const std::vector<std::string>& names,
                         const std::vector<models::MouseButton>& buttons) = 0;

    virtual common::result<Image> capture() = 0;
    /// Puts a text on the clipboard as plain text.
    virtual common::status set_clipboard(const std::string& text) = 0;
};

/// The X11 facility on the display named by `DISPLAY`, opened on first use. Never fails to build.
std::unique_ptr<DesktopFacility> make_x11_facility();

/// Makes display connections safe to use from several threads; first thing in `main`.
void prepare_display_threads();

}  // namespace pellkin::services
