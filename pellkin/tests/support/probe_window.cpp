// The probe window: one window over the whole screen with known coloured rectangles. It prints
// one JSON line per event on standard output, and after ctrl+v the text it got for CLIPBOARD.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Patch {
    int x, y, width, height;
    // Used directly as a pixel value with no colormap lookup, so the patches come out red, green
    // and blue on a visual that lays its pixels out as 0xRRGGBB.
    unsigned long colour;
};

// Kept in step with the desktop tests, which look for these colours.
constexpr Patch patches[] = {
    {100, 100, 200, 200, 0xff0000},
    {400, 100, 200, 200, 0x00ff00},
    {700, 100, 200, 200, 0x0000ff},
};
constexpr unsigned long background = 0x808080;

void emit(const nlohmann::json& line) {
    std::printf("%s\n", line.dump().c_str());
    // Standard output is fully buffered when it is a pipe, so without the flush a waiting parent
    // would not see the line in time.
    std::fflush(stdout);
}

}  // namespace

// Creates the window, then handles events in a loop with no exit of its own: the process runs
// until it is killed or the X connection breaks.
int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving, resizing or decorating the window, so window and screen
    // coordinates agree and the patches sit where the table puts them.
    attributes.override_redirect = True;
    attributes.background_pixel = background;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    const Window window = XCreateWindow(
        display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom target_property = XInternAtom(display, "PROBE_PASTE", False);
    XMapRaised(display, window);

    bool ready = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case MapNotify:
                // A window manager does not normally give focus to an override-redirect window, so
                // the probe takes it itself in order to receive keys. It waits for MapNotify
                // because X refuses focus to a window that is not viewable.
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                break;
            case Expose:
                // A count above 0 announces more Expose events to follow, so a run of 2, 1, 0
                // paints once, at the end.
                if (event.xexpose.count != 0) break;
                for (const auto& patch : patches) {
                    XSetForeground(display, gc, patch.colour);
                    XFillRectangle(display, window, gc, patch.x, patch.y, static_cast<unsigned>(patch.width),
                                   static_cast<unsigned>(patch.height));
                }
                // The server has handled the painting before "ready" goes out, so a parent that
                // captures the screen on that line finds the patches. Later exposures repaint
                // without announcing again.
                XSync(display, False);
                if (!ready) {
                    ready = true;
                    emit({{"event", "ready"}});
                }
                break;
            case ButtonPress:
            case ButtonRelease:
                // Root coordinates are reported, the same system in which the tests move and query
                // the pointer.
                emit({{"event", event.type == ButtonPress ? "button_press" : "button_release"},
                      {"button", event.xbutton.button},
                      {"x", event.xbutton.x_root},
                      {"y", event.xbutton.y_root}});
                break;
            case MotionNotify:
                emit({{"event", "motion"}, {"x", event.xmotion.x_root}, {"y", event.xmotion.y_root}});
                break;
            case KeyPress:
            case KeyRelease: {
                KeySym keysym = NoSymbol;
                unsigned consumed = 0;
                // Applies the modifier state to the keycode, so the A key with Shift reports "A"
                // and not "a".
                XkbLookupKeySym(display, static_cast<KeyCode>(event.xkey.keycode), event.xkey.state,
                                &consumed, &keysym);
                // Zeroed so that a key without a character, such as Shift, yields an empty string.
                // Eight bytes hold the longest UTF-8 sequence and its terminator.
                char text[8] = {};
                xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), text, sizeof text);
                const char* name = XKeysymToString(keysym);
                const bool control = event.xkey.state & ControlMask;
                emit({{"event", event.type == KeyPress ? "key_press" : "key_release"},
                      {"keysym", name ? name : ""},
                      {"text", control ? "" : text},
                      {"control", control},
                      {"shift", static_cast<bool>(event.xkey.state & ShiftMask)}});
                // Only asks for the clipboard; the text comes later as a SelectionNotify event.
                // Both cases are accepted because Shift or Caps Lock turns v into V.
                if (event.type == KeyPress && control && (keysym == 'v' || keysym == 'V'))
                    XConvertSelection(display, clipboard, utf8, target_property, window, event.xkey.time);
                break;
            }
            case SelectionNotify: {
                std::string text;
                // A property of None means that no owner delivered the text. The event is still
                // printed with an empty text, so a waiting test gets an answer either way.
                if (event.xselection.property != None) {
                    Atom type;
                    int format;
                    unsigned long count, after;
                    unsigned char* data = nullptr;
                    // The length is counted in 32-bit units, so 1 << 24 allows 64 MiB in one read.
                    // True deletes the property once it has been read to its end.
                    XGetWindowProperty(display, window, target_property, 0, 1 << 24, True, AnyPropertyType,
                                       &type, &format, &count, &after, &data);
                    if (data) {
                        text.assign(reinterpret_cast<char*>(data), count);
                        XFree(data);
                    }
                }
                emit({{"event", "clipboard"}, {"text", text}});
                break;
            }
            default:
                break;
        }
    }
}
