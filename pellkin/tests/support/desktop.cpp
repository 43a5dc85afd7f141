/*
 * Drives the X server with synthetic input and reads back its pointer and key state, over one
 * connection opened in the constructor and closed in the destructor. The input methods queue XTest
 * requests and end with XSync, so the server has processed them by the time the call returns. The
 * query methods ask the server afresh instead of remembering what was sent.
 */
#include "support/desktop.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <utility>

namespace test_support {

namespace {
Display* d(void* p) {
    return static_cast<Display*>(p);
}
}  // namespace

TestDisplay::TestDisplay(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {
    if (!m_display) throw std::runtime_error("cannot open " + name);
}

TestDisplay::~TestDisplay() {
    XCloseDisplay(d(m_display));
}

void TestDisplay::move(int x, int y) {
    XTestFakeMotionEvent(d(m_display), DefaultScreen(d(m_display)), x, y, CurrentTime);
    XSync(d(m_display), False);
}

void TestDisplay::button(unsigned number, bool down) {
    XTestFakeButtonEvent(d(m_display), number, down, CurrentTime);
    XSync(d(m_display), False);
}

void TestDisplay::click(unsigned number) {
    button(number, true);
    button(number, false);
}

void TestDisplay::tap(const std::string& keysym) {
    const KeyCode code = XKeysymToKeycode(d(m_display), XStringToKeysym(keysym.c_str()));
    XTestFakeKeyEvent(d(m_display), code, True, CurrentTime);
    XTestFakeKeyEvent(d(m_display), code, False, CurrentTime);
    XSync(d(m_display), False);
}

bool TestDisplay::any_key_down() {
    // One bit for each of the 256 possible keycodes, so a single non-zero byte means a key is
    // held.
    char keys[32];
    XQueryKeymap(d(m_display), keys);
    for (char byte : keys)
        if (byte) return true;
    return false;
}

std::pair<int, int> TestDisplay::pointer() {
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(d(m_display), DefaultRootWindow(d(m_display)), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

bool TestDisplay::any_button_down() {
    Window root, child;
    int x, y, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d(m_display), DefaultRootWindow(d(m_display)), &root, &child, &x, &y, &wx, &wy, &mask);
    // The mask also carries modifiers such as Shift and Control, so only the five button bits
    // count.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

}  // namespace test_support
