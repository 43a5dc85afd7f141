#pragma once
// What a window manager sees of another process's windows, through a connection of our own.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace test_support {

class X11Windows {
  public:
    // Other processes' windows can vanish between the tree query and a property read; Xlib's
    // default handler would end the test process on that BadWindow, so errors read as "not found".
    X11Windows() : m_previous_handler(XSetErrorHandler(ignore_error)), m_display(XOpenDisplay(nullptr)) {}
    ~X11Windows() {
        if (m_display != nullptr) XCloseDisplay(m_display);
        XSetErrorHandler(m_previous_handler);
    }
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    /// The top-level window of process `pid` titled `title`.
    std::optional<Window> find(int pid, const std::string& title) {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root_return, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (pid_of(children[i]) == pid && title_of(children[i]) == title) found = children[i];
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    bool mapped(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    /// Asks the window to close, as a window manager's close button does.
    void send_delete(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

  private:
    static int ignore_error(Display*, XErrorEvent*) { return 0; }

    long pid_of(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        const Atom property = XInternAtom(m_display, "_NET_WM_PID", False);
        if (XGetWindowProperty(m_display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && items == 1) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data != nullptr) XFree(data);
        return pid;
    }

    std::string title_of(Window window) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(m_display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }

    XErrorHandler m_previous_handler;
    Display* m_display;
};

}  // namespace test_support
