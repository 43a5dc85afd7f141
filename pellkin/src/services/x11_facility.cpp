// The X11 facility: XTest for input, XQueryPointer and the default screen for the pointer and
// the size, MIT-SHM (or plain XGetImage) for captures, and a thread of its own that owns the
// CLIPBOARD selection.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/text.hpp"
#include "services/desktop_facility.hpp"
#include "services/x11_errors.hpp"

namespace pellkin::services {

namespace {

using models::Coordinates;
using models::MouseButton;

// The facility's pause after each input call: lets the receiving clients catch up.
constexpr auto input_pause = std::chrono::milliseconds(50);

// X numbers its pointer buttons 1, 2 and 3 for left, middle and right; `scroll` sends 4 and 5,
// which stand for the wheel.
unsigned button_number(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return 1;
        case MouseButton::middle:
            return 2;
        case MouseButton::right:
            return 3;
    }
    // Reached when the value is none of the three enumerators; it then counts as the left button.
    return 1;
}

// Decodes UTF-8; malformed bytes are taken as Latin-1 so that nothing is lost silently.
std::vector<char32_t> code_points(const std::string& text) {
    // The index advances by the length of a decoded sequence, or by one byte when none is found.
    // The bytes C3 A9 give the one point U+00E9, and a lone FF gives U+00FF.
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        if (const auto decoded = common::decode_utf8_at(text, i)) {
            out.push_back(decoded->code_point);
            i += decoded->length;
        } else {
            out.push_back(static_cast<unsigned char>(text[i]));
            ++i;
        }
    }
    return out;
}

// Printable Latin-1 characters have keysyms equal to their code points, so 'A' is 0x41. Other
// characters use X's Unicode range: U+20AC becomes 0x010020AC. Line ends and tabs are mapped to
// their keys first, as they have no printable keysym.
KeySym keysym_for_code_point(char32_t c) {
    if (c == '\n' || c == '\r') return XK_Return;
    if (c == '\t') return XK_Tab;
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 + c);
}

// The names are in lower case because `keysym_for_name` lowers its input before the lookup. The
// table is built on first use and shared afterwards.
const std::map<std::string, KeySym>& named_keys() {
    static const std::map<std::string, KeySym> table = {
        {"ctrl", XK_Control_L},
        {"shift", XK_Shift_L},
        {"alt", XK_Alt_L},
        {"win", XK_Super_L},
        {"command", XK_Super_L},
        {"enter", XK_Return},
        {"esc", XK_Escape},
        {"tab", XK_Tab},
        {"space", XK_space},
        {"backspace", XK_BackSpace},
        {"delete", XK_Delete},
        {"home", XK_Home},
        {"end", XK_End},
        {"pageup", XK_Prior},
        {"pagedown", XK_Next},
        {"up", XK_Up},
        {"down", XK_Down},
        {"left", XK_Left},
        {"right", XK_Right},
        {"insert", XK_Insert},
        {"capslock", XK_Caps_Lock},
    };
    return table;
}

// Resolves a name in three steps: a single character, the table, then a function key. Nothing is
// sent to the server here, so callers can reject a bad name before they press anything.
common::result<KeySym> keysym_for_name(const std::string& name) {
    const auto points = code_points(name);
    // Counts code points, not bytes, so a two-byte character such as U+00E9 is still a single key.
    // This comes before the lowering, which keeps "A" apart from "a".
    if (points.size() == 1) return keysym_for_code_point(points[0]);
    const std::string key = common::ascii_lower(name);
    if (const auto found = named_keys().find(key); found != named_keys().end()) return found->second;
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
        const int number = std::atoi(key.c_str() + 1);
        // Comparing the number written back with the text rejects spellings that `atoi` lets
        // through: "f5" gives F5, while "f05" and "f1x" fail. "f25" fails on the range.
        if (number >= 1 && number <= 24 && std::to_string(number) == key.substr(1))
            return static_cast<KeySym>(XK_F1 + number - 1);
    }
    return common::fail(fmt::format("unknown key name: {}", name));
}

// ---- clipboard owner --------------------------------------------------------------------

// Owns CLIPBOARD from a connection and thread of its own: the application that pastes asks
// for the selection while the companion's loop is held by the paste chord.
class ClipboardOwner {
  public:
    // Stops the thread in a fixed order: set the flag, wake the poll, join, then close the
    // descriptor. Closing it before the join would take it away from a thread that still polls it.
    // Without a started thread there is nothing to stop.
    ~ClipboardOwner() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        wake();
        m_thread.join();
        ::close(m_wake);
    }

    // Hands the text to the clipboard thread and waits until that thread has claimed the selection
    // or failed. The thread and its wake-up descriptor are created on the first call, so a
    // companion that does not paste has neither.
    common::status set(const std::string& text) {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable()) {
            m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            // The thread is not started on this path, so the next call tries to create the
            // descriptor again.
            if (m_wake < 0) return common::fail("cannot create the clipboard wake-up");
            m_thread = std::thread([this] { run(); });
        }
        // The ticket tells this caller which answer to wait for: after two answered requests the
        // third gets ticket 3 and waits until `m_answered` reaches 3. The lock is still held from
        // the start of the thread, so a new thread sees the request already counted.
        const auto ticket = ++m_requested;
        m_pending = text;
        lock.unlock();
        wake();
        lock.lock();
        // The predicate guards against spurious wake-ups and against an answer that came before
        // the wait began. After a time-out the text stays pending, so the thread may still claim
        // the selection with it later.
        if (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_answered >= ticket; }))
            return common::fail("the clipboard did not answer");
        if (!m_error.empty()) return common::fail(m_error);
        return {};
    }

  private:
    // One large paste in progress, sent piece by piece as the requestor deletes the property.
    // `data` is a copy of its own, so a clipboard change in the middle does not alter a running
    // transfer. `finished` means that the empty end chunk has been written and its deletion is
    // awaited.
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::string data;
        std::size_t offset = 0;
        bool finished = false;
    };

    // Adds one to the eventfd's counter, which makes the thread's `poll` return. Several wake-ups
    // before a read add up and are cleared by that one read.
    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    // Publishes the result and the answered count under one lock, so a waiting `set` cannot see
    // the count without its error text. An empty string means success. It takes `m_mutex` itself,
    // so call it without holding that lock.
    void answer(std::string error) {
        std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        m_answered = m_requested;
        m_changed.notify_all();
    }

    // The body of the clipboard thread. The connection and the window are opened, used and closed
    // here, and other threads reach this one through the fields under `m_mutex` and the eventfd.
    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            // Every request is answered with the failure until the companion ends.
            for (;;) {
                {
                    // The stop flag is read before each answer, so a wake-up from the destructor
                    // ends the thread here.
                    std::unique_lock lock(m_mutex);
                    if (m_stop) return;
                }
                answer("cannot open display for the clipboard");
                pollfd wake_fd{m_wake, POLLIN, 0};
                ::poll(&wake_fd, 1, -1);
                // Reading resets the counter; otherwise the next `poll` would return at once and
                // the loop would spin.
                std::uint64_t count;
                (void)!::read(m_wake, &count, sizeof count);
            }
        }
        // A one-pixel window that is not mapped and so stays invisible. X needs a window as the
        // selection's owner, and `take_ownership` also uses it to obtain a server time.
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        // Without this mask the server would send no PropertyNotify for the window, and
        // `take_ownership` would wait forever.
        XSelectInput(display, m_window, PropertyChangeMask);
        m_clipboard = XInternAtom(display, "CLIPBOARD", False);
        m_targets = XInternAtom(display, "TARGETS", False);
        m_utf8 = XInternAtom(display, "UTF8_STRING", False);
        m_plain = XInternAtom(display, "text/plain;charset=utf-8", False);
        m_text = XInternAtom(display, "TEXT", False);
        m_incr = XInternAtom(display, "INCR", False);
        m_stamp = XInternAtom(display, "PELLKIN_TIMESTAMP", False);
        // Room for the request header and property fields within one request.
        m_chunk = static_cast<std::size_t>(XMaxRequestSize(display)) * 4 - 1024;

        const int x_fd = ConnectionNumber(display);
        for (;;) {
            // The queue is emptied before polling because Xlib may already have read events from
            // the socket into its own memory, where `poll` cannot see them. XPending also flushes
            // requests that are still buffered.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(display, event);
            }
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents) {
                std::uint64_t count;
                (void)!::read(m_wake, &count, sizeof count);
                // The text is copied out so that the lock is free during the X round trips and
                // when `answer` takes it again. It stays empty when no request is open.
                std::optional<std::string> text;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stop) break;
                    if (m_answered < m_requested) text = m_pending;
                }
                if (text) answer(take_ownership(display, *text));
            }
        }
        XDestroyWindow(display, m_window);
        XCloseDisplay(display);
    }

    // Claims the selection and returns an empty string on success or the reason for a failure. The
    // new text is stored after the claim is confirmed, so a refused claim leaves the former value
    // and owner state as they were.
    std::string take_ownership(Display* display, const std::string& text) {
        // A real server time: owners that claim with CurrentTime are refused by careful clients.
        XChangeProperty(display, m_window, m_stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        for (;;) {
            // Blocks until the server reports the append above, and takes just this window's
            // property events from the queue; selection requests stay there for `handle`.
            XWindowEvent(display, m_window, PropertyChangeMask, &event);
            if (event.xproperty.atom == m_stamp) break;
        }
        const Time time = event.xproperty.time;
        XSetSelectionOwner(display, m_clipboard, m_window, time);
        // XSetSelectionOwner reports no result, and the server ignores a claim whose time is older
        // than the last change of owner. Asking for the owner is how the claim is confirmed.
        if (XGetSelectionOwner(display, m_clipboard) != m_window) return "could not own the clipboard";
        m_owned = true;
        m_value = text;
        return {};
    }

    // Converts for clients that ask for the old STRING type, which is Latin-1. U+00E9 becomes the
    // byte E9, while U+20AC has no place there and becomes '?'.
    static std::string latin1(const std::string& text) {
        std::string out;
        for (char32_t c : code_points(text)) out.push_back(c <= 0xff ? static_cast<char>(c) : '?');
        return out;
    }

    // A SelectionClear means that another client took the clipboard, so the text is dropped. A
    // deleted property is a requestor's signal that it has read a piece and wants the next.
    void handle(Display* display, XEvent& event) {
        if (event.type == SelectionClear && event.xselectionclear.selection == m_clipboard) {
            m_owned = false;
            m_value.clear();
        } else if (event.type == SelectionRequest) {
            serve(display, event.xselectionrequest);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            continue_transfer(display, event.xproperty.window, event.xproperty.atom);
        }
    }

    // Answers one paste request. The data is written to a property on the requestor's window
    // first, and the SelectionNotify after it says where to look. Refusals are sent too, with the
    // property None, so the requestor need not wait for a time-out.
    void serve(Display* display, const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Clients from before ICCCM 2 name no property: the target then is the property.
        Atom property = request.property != None ? request.property : request.target;

        if (!m_owned || request.selection != m_clipboard) {
            property = None;
        } else if (request.target == m_targets) {
            // Xlib takes format 32 data as an array of C longs, even where a long has 64 bits.
            // Atom is such a type, so the array can be passed as it is.
            Atom offered[] = {m_targets, m_utf8, m_plain, m_text, XA_STRING};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 5);
        } else if (request.target == m_utf8 || request.target == m_plain || request.target == m_text ||
                   request.target == XA_STRING) {
            // TEXT lets the owner choose the encoding, so the reply names UTF8_STRING as the
            // actual type. The other targets are answered under their own type.
            const Atom type = request.target == m_text ? m_utf8 : request.target;
            std::string data = request.target == XA_STRING ? latin1(m_value) : m_value;
            // Text above one chunk would not fit into a single request and goes out by the INCR
            // protocol. With a maximum request of 65535 units of four bytes, the chunk is 262140 -
            // 1024 = 261116 bytes.
            if (data.size() > m_chunk) {
                // Must come before the INCR property is written: the requestor starts the transfer
                // by deleting that property, and a deletion before this selection would go
                // unnoticed.
                XSelectInput(display, request.requestor, PropertyChangeMask);
                // The INCR property carries the total size as a hint. It is a long because the
                // property has format 32.
                long size = static_cast<long>(data.size());
                XChangeProperty(display, request.requestor, property, m_incr, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&size), 1);
                m_transfers.push_back({request.requestor, property, type, std::move(data)});
            } else {
                XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
            }
        } else {
            property = None;
        }
        reply.xselection.property = property;
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    // Sends the next piece of the transfer that matches both window and property; deletions that
    // belong to no transfer are ignored. With a chunk of 261116 bytes, 600000 bytes go out as
    // 261116, 261116, 77768 and 0.
    void continue_transfer(Display* display, Window window, Atom property) {
        for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
            if (it->requestor != window || it->property != property) continue;
            // The requestor has now deleted the empty end chunk too, so its window needs no more
            // watching and the copy of the text can go.
            if (it->finished) {
                XSelectInput(display, window, NoEventMask);
                m_transfers.erase(it);
                return;
            }
            const std::size_t size = std::min(m_chunk, it->data.size() - it->offset);
            XChangeProperty(display, window, property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                            static_cast<int>(size));
            it->offset += size;
            // The empty chunk after the last one ends the transfer.
            if (size == 0) it->finished = true;
            XFlush(display);
            return;
        }
    }

    // Guards the stop flag, the two counters, the pending text and the error, which callers and
    // the clipboard thread share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    int m_wake = -1;
    bool m_stop = false;
    // Counts the calls of `set`; `m_answered` follows it and does not pass it. The thread has work
    // while the two differ.
    std::uint64_t m_requested = 0;
    std::uint64_t m_answered = 0;
    std::string m_pending;
    std::string m_error;

    // Owned by the clipboard thread.
    Window m_window = 0;
    Atom m_clipboard = 0, m_targets = 0, m_utf8 = 0, m_plain = 0, m_text = 0, m_incr = 0, m_stamp = 0;
    std::size_t m_chunk = 0;
    bool m_owned = false;
    std::string m_value;
    std::vector<Transfer> m_transfers;
};

// ---- the facility ------------------------------------------------------------------------

class X11Facility final : public DesktopFacility {
  public:
    // The handler is installed before any connection exists. The display itself is opened by the
    // first call that needs it, so building the facility succeeds without one.
    X11Facility() { install_error_handler(); }
    // The shared image goes first because detaching it needs the open connection. The clipboard
    // owner is a member, so its thread is stopped after this body has run.
    ~X11Facility() override {
        drop_shared_image();
        if (m_display) XCloseDisplay(m_display);
    }

    // XQueryPointer returns false when the pointer is on another screen of the display; the
    // coordinates would then not refer to this root window, so the call fails.
    common::result<Coordinates> pointer_position() override {
        if (auto opened = open(); !opened) return tl::unexpected(opened.error());
        Window root_return, child;
        int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(m_display, m_root, &root_return, &child, &root_x, &root_y, &window_x, &window_y,
                           &mask))
            return common::fail("the pointer is on another screen");
        return Coordinates{root_x, root_y};
    }

    common::result<ScreenSize> screen_size() override {
        if (auto opened = open(); !opened) return tl::unexpected(opened.error());
        return ScreenSize{DisplayWidth(m_display, m_screen), DisplayHeight(m_display, m_screen)};
    }

    common::status move_pointer(Coordinates target) override {
        return input([&]() -> common::status {
            XTestFakeMotionEvent(m_display, m_screen, static_cast<int>(target.x), static_cast<int>(target.y),
                                 CurrentTime);
            return {};
        });
    }

    common::status click(MouseButton button) override {
        return input([&]() -> common::status {
            XTestFakeButtonEvent(m_display, button_number(button), True, CurrentTime);
            XTestFakeButtonEvent(m_display, button_number(button), False, CurrentTime);
            return {};
        });
    }

    common::status button(MouseButton button, bool down) override {
        return input([&]() -> common::status {
            XTestFakeButtonEvent(m_display, button_number(button), down ? True : False, CurrentTime);
            return {};
        });
    }

    common::status scroll(std::int64_t units) override {
        return input([&]() -> common::status {
            // X has no wheel units: every 100 units are one notch.
            const unsigned wheel = units > 0 ? 4 : 5;
            // The division drops the rest: 250 units give two notches, -300 give three in the
            // other direction, and 99 give none. Each notch is a press and a release of the
            // wheel's button.
            for (std::int64_t notch = 0; notch < std::llabs(units) / 100; ++notch) {
                XTestFakeButtonEvent(m_display, wheel, True, CurrentTime);
                XTestFakeButtonEvent(m_display, wheel, False, CurrentTime);
            }
            return {};
        });
    }

    common::status key(const std::string& name, bool down) override {
        return input([&]() -> common::status {
            // An unknown name ends the call here, before any key event is sent.
            auto keysym = keysym_for_name(name);
            if (!keysym) return tl::unexpected(keysym.error());
            return down ? key_down(*keysym) : key_up(*keysym);
        });
    }

    common::status tap(const std::string& name) override {
        return input([&]() -> common::status {
            auto keysym = keysym_for_name(name);
            if (!keysym) return tl::unexpected(keysym.error());
            return tap_keysym(*keysym);
        });
    }

    // Taps the characters one after another. When one fails, those before it are already typed and
    // the rest are left out. `then_pause` lets a caller who sends text in stretches skip the pause
    // after a stretch.
    common::status type(const std::string& text, bool then_pause) override {
        return input(
            [&]() -> common::status {
                for (char32_t c : code_points(text))
                    if (auto typed = tap_keysym(keysym_for_code_point(c)); !typed) return typed;
                return {};
            },
            then_pause);
    }

    common::status chord(const std::vector<std::string>& names) override {
        return input([&]() -> common::status {
            // All names are resolved before the first press, so an unknown name in the middle
            // leaves no key down.
            std::vector<KeySym> keysyms;
            for (const auto& name : names) {
                auto keysym = keysym_for_name(name);
                if (!keysym) return tl::unexpected(keysym.error());
                keysyms.push_back(*keysym);
            }
            // `pressed` counts the keys that went down and so marks where the release starts. For
            // ctrl and v the order is ctrl down, v down, v up, ctrl up; if v fails to go down,
            // ctrl alone is released.
            std::size_t pressed = 0;
            common::status result;
            for (; pressed < keysyms.size(); ++pressed) {
                result = key_down(keysyms[pressed]);
                if (!result) break;
            }
            while (pressed > 0) (void)key_up(keysyms[--pressed]);
            return result;
        });
    }

    // Works without `input`, so held keys and buttons come up even while the pointer sits in a
    // corner. Unknown names are skipped and failures are not reported, so one bad entry does not
    // keep the others held.
    void release(const std::vector<std::string>& names, const std::vector<MouseButton>& buttons) override {
        if (!open()) return;
        for (const auto& name : names) {
            if (auto keysym = keysym_for_name(name)) (void)key_up(*keysym);
        }
        for (auto button : buttons)
            XTestFakeButtonEvent(m_display, button_number(button), False, CurrentTime);
        XSync(m_display, False);
    }

    // Tries the shared segment first and falls back to XGetImage, which sends the pixels through
    // the connection. The result is a copy in either case, so the caller's image outlives the next
    // capture.
    common::result<Image> capture() override {
        if (auto opened = open(); !opened) return tl::unexpected(opened.error());
        const int width = DisplayWidth(m_display, m_screen);
        const int height = DisplayHeight(m_display, m_screen);
        XImage* image = nullptr;
        bool shared = false;
        if (shared_image(width, height)) {
            x11_errors::reset();
            // A failed request can show up as a false return or as a recorded X error, so both are
            // checked. `m_has_shm` is left as it is, and the next capture tries the segment again.
            if (XShmGetImage(m_display, m_root, m_shm_image, 0, 0, AllPlanes) && !x11_errors::take()) {
                image = m_shm_image;
                shared = true;
            }
        }
        if (!image) {
            x11_errors::reset();
            image = XGetImage(m_display, m_root, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
            if (!image) return common::fail("the screen could not be read");
        }
        Image out = convert(*image);
        // The image from XGetImage belongs to this call and is freed here. The shared one is kept
        // for the next capture of the same size.
        if (!shared) XDestroyImage(image);
        return out;
    }

    common::status set_clipboard(const std::string& text) override { return m_clipboard.set(text); }

  private:
    // Connects on first use and keeps the connection. A failed attempt leaves `m_display` null, so
    // the next call tries again, for example once a display has come up.
    common::status open() {
        if (m_display) return {};
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            const char* name = std::getenv("DISPLAY");
            return common::fail(
                fmt::format("cannot open display {}", name && *name ? name : "(DISPLAY not set)"));
        }
        m_screen = DefaultScreen(m_display);
        m_root = RootWindow(m_display, m_screen);
        int event_base, error_base, major, minor;
        m_has_xtest = XTestQueryExtension(m_display, &event_base, &error_base, &major, &minor);
        m_has_shm = XShmQueryExtension(m_display);
        return {};
    }

    // One input call: the corner stop first, then the events, then the server round trip and
    // the pause.
    template <class Events>
    common::status input(Events&& events, bool then_pause = true) {
        if (auto opened = open(); !opened) return opened;
        if (!m_has_xtest) return common::fail("the display has no XTEST extension");
        auto position = pointer_position();
        if (!position) return tl::unexpected(position.error());
        // The last pixel is one less than the size: on a 1920 by 1080 screen the corners are the
        // pairs of 0 or 1919 with 0 or 1079. Both coordinates must match, so the pointer may touch
        // an edge.
        const int right = DisplayWidth(m_display, m_screen) - 1;
        const int bottom = DisplayHeight(m_display, m_screen) - 1;
        if ((position->x == 0 || position->x == right) && (position->y == 0 || position->y == bottom))
            return common::fail(fmt::format("fail-safe triggered: pointer at screen corner ({}, {})",
                                            position->x, position->y));
        common::status result = events();
        // Waits until the server has processed the events, so the pause after it counts from their
        // arrival and not from their buffering. This also happens when `events` reports a failure.
        XSync(m_display, False);
        if (then_pause) std::this_thread::sleep_for(input_pause);
        return result;
    }

    // Where a keysym sits: its keycode and whether Shift reaches it.
    struct Placement {
        KeyCode code = 0;
        bool shifted = false;
    };

    // Looks at the first layout group without and with Shift. On a US layout '1' is found plain
    // and '!' on the same key as shifted. A symbol that sits elsewhere, such as behind AltGr,
    // counts as absent, and the callers then borrow a keycode.
    std::optional<Placement> place(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        if (code == 0) return std::nullopt;
        if (XkbKeycodeToKeysym(m_display, code, 0, 0) == keysym) return Placement{code, false};
        if (XkbKeycodeToKeysym(m_display, code, 0, 1) == keysym) return Placement{code, true};
        return std::nullopt;
    }

    // A keycode without symbols, lent to a character that the layout lacks.
    common::result<KeyCode> borrow(KeySym keysym) {
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(m_display, &min_code, &max_code);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(min_code), max_code - min_code + 1,
                                          &per_code);
        if (!map) return common::fail("the keyboard mapping could not be read");
        int free_code = 0;
        // Searches from the highest code down and stops at the first without symbols. The map is a
        // flat array with `per_code` entries for each code: with a lowest code of 8 and 7 entries,
        // code 10 at level 1 is at (10 - 8) * 7 + 1 = 15.
        for (int code = max_code; code >= min_code && free_code == 0; --code) {
            bool empty = true;
            for (int level = 0; level < per_code; ++level)
                if (map[(code - min_code) * per_code + level] != NoSymbol) empty = false;
            bool lent = false;
            for (const auto& [sym, borrowed] : m_borrowed)
                if (borrowed == code) lent = true;
            if (empty && !lent) free_code = code;
        }
        XFree(map);
        if (free_code == 0) return common::fail("no free keycode for a character outside the layout");
        // The same symbol on both levels makes the result independent of a Shift that happens to
        // be held.
        KeySym pair[2] = {keysym, keysym};
        XChangeKeyboardMapping(m_display, free_code, 2, pair, 1);
        XSync(m_display, False);
        return static_cast<KeyCode>(free_code);
    }

    // Clears the lent keycode again. It costs at least 50 ms each time, so ten tapped characters
    // outside the layout take half a second or more.
    void give_back(KeyCode code) {
        // The receiving client reads the mapping when it handles the key: give it time first.
        XSync(m_display, False);
        std::this_thread::sleep_for(input_pause);
        KeySym pair[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(m_display, code, 2, pair, 1);
        XSync(m_display, False);
    }

    // Leaves the key down, and Shift too when the symbol needs it, until the matching `key_up`.
    // Shift is pressed before the key, as the symbol depends on the modifiers at that moment.
    common::status key_down(KeySym keysym) {
        if (auto placement = place(keysym)) {
            if (placement->shifted)
                XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Shift_L), True, CurrentTime);
            XTestFakeKeyEvent(m_display, placement->code, True, CurrentTime);
            return {};
        }
        auto code = borrow(keysym);
        if (!code) return tl::unexpected(code.error());
        // Remembered so that `key_up` releases this very code and then clears its mapping.
        m_borrowed[keysym] = *code;
        XTestFakeKeyEvent(m_display, *code, True, CurrentTime);
        return {};
    }

    common::status key_up(KeySym keysym) {
        // Borrowed keys are looked up first, because they need their mapping cleared as well as
        // the release. The entry is erased before that, so a second `key_up` does not release the
        // code twice.
        if (const auto found = m_borrowed.find(keysym); found != m_borrowed.end()) {
            const KeyCode code = found->second;
            m_borrowed.erase(found);
            XTestFakeKeyEvent(m_display, code, False, CurrentTime);
            give_back(code);
            return {};
        }
        // Releases in the reverse order of `key_down`: the key first, then Shift. A keysym that is
        // neither lent nor on the layout has nothing to release and counts as success.
        if (auto placement = place(keysym)) {
            XTestFakeKeyEvent(m_display, placement->code, False, CurrentTime);
            if (placement->shifted)
                XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Shift_L), False, CurrentTime);
            return {};
        }
        return {};
    }

    // Presses and releases in one go. A borrowed code is returned before the function ends, so it
    // needs no entry in `m_borrowed`.
    common::status tap_keysym(KeySym keysym) {
        if (auto placement = place(keysym)) {
            const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
            if (placement->shifted) XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
            XTestFakeKeyEvent(m_display, placement->code, True, CurrentTime);
            XTestFakeKeyEvent(m_display, placement->code, False, CurrentTime);
            if (placement->shifted) XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
            return {};
        }
        auto code = borrow(keysym);
        if (!code) return tl::unexpected(code.error());
        XTestFakeKeyEvent(m_display, *code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, *code, False, CurrentTime);
        give_back(*code);
        return {};
    }

    // Makes sure that a shared segment of the given size is attached here and at the server, and
    // tells whether it can be used. An existing one of the same size is kept; a failure to set one
    // up turns shared captures off for the life of this facility.
    bool shared_image(int width, int height) {
        if (!m_has_shm) return false;
        if (m_shm_image && m_shm_image->width == width && m_shm_image->height == height) return true;
        drop_shared_image();
        Visual* visual = DefaultVisual(m_display, m_screen);
        const auto depth = static_cast<unsigned>(DefaultDepth(m_display, m_screen));
        m_shm_image = XShmCreateImage(m_display, visual, depth, ZPixmap, nullptr, &m_shm_info,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!m_shm_image) {
            m_has_shm = false;
            return false;
        }
        // The size uses `bytes_per_line`, not the width times the pixel size, because the server
        // may pad each row.
        m_shm_info.shmid =
            ::shmget(IPC_PRIVATE,
                     static_cast<std::size_t>(m_shm_image->bytes_per_line) * static_cast<std::size_t>(height),
                     IPC_CREAT | 0600);
        if (m_shm_info.shmid < 0) {
            drop_shared_image();
            m_has_shm = false;
            return false;
        }
        m_shm_info.shmaddr = m_shm_image->data = static_cast<char*>(::shmat(m_shm_info.shmid, nullptr, 0));
        m_shm_info.readOnly = False;
        x11_errors::reset();
        // XShmAttach only queues the request, and a refusal arrives later as an X error. XSync
        // forces that answer before the error flag is read, so the order of these three conditions
        // matters.
        const bool attached = m_shm_info.shmaddr != reinterpret_cast<char*>(-1) &&
                              XShmAttach(m_display, &m_shm_info) &&
                              (XSync(m_display, False), !x11_errors::take());
        // Marked for removal now: the segment goes away with the last detach, even after a crash.
        ::shmctl(m_shm_info.shmid, IPC_RMID, nullptr);
        if (!attached) {
            // A server on another machine, or one that refuses: plain reads from now on.
            if (m_shm_info.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(m_shm_info.shmaddr);
            // XDestroyImage would call `free` on the data pointer. This memory came from `shmat`,
            // so the pointer is cleared first.
            m_shm_image->data = nullptr;
            XDestroyImage(m_shm_image);
            m_shm_image = nullptr;
            m_has_shm = false;
            return false;
        }
        m_attached = true;
        return true;
    }

    void drop_shared_image() {
        if (!m_shm_image) return;
        // The server lets go of the segment before this process does, and XSync waits for that. An
        // image whose set-up stopped half-way was not attached and skips these steps.
        if (m_attached) {
            XShmDetach(m_display, &m_shm_info);
            XSync(m_display, False);
            ::shmdt(m_shm_info.shmaddr);
            m_attached = false;
        }
        m_shm_image->data = nullptr;
        XDestroyImage(m_shm_image);
        m_shm_image = nullptr;
    }

    static Image convert(XImage& image) {
        Image out;
        out.width = image.width;
        out.height = image.height;
        // With 32 bits, low byte first and these masks, the bytes in memory are blue, green, red
        // and an unused one. The rows can then be copied in one block, without a look at each
        // pixel.
        const bool plain_bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                                image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                                image.blue_mask == 0xff;
        if (plain_bgrx) {
            out.format = PixelFormat::bgrx;
            // The stride keeps any padding at the end of a row. Without padding, a row of 1920
            // pixels has 7680 bytes and 1080 rows have 8294400.
            out.stride = image.bytes_per_line;
            const auto* data = reinterpret_cast<const std::uint8_t*>(image.data);
            out.pixels.assign(data, data + static_cast<std::size_t>(image.bytes_per_line) *
                                               static_cast<std::size_t>(image.height));
            return out;
        }
        // Any other layout: through the masks, pixel by pixel.
        out.format = PixelFormat::rgb;
        out.stride = image.width * 3;
        out.pixels.resize(static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(image.height));
        // Scales one colour field to 0 to 255. For the mask 0xf800 the shift is 11 and the largest
        // value 31, so 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131. An empty mask gives 0,
        // which also keeps the shift loop from running forever.
        auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
            if (mask == 0) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            const unsigned long max = mask >> shift;
            return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
        };
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const unsigned long pixel = XGetPixel(&image, x, y);
                // Three bytes for each pixel and no padding: in an image 100 pixels wide, the
                // pixel at x = 2, y = 1 starts at 1 * 300 + 2 * 3 = 306.
                auto* target =
                    &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.stride) +
                                static_cast<std::size_t>(x) * 3];
                target[0] = channel(pixel, image.red_mask);
                target[1] = channel(pixel, image.green_mask);
                target[2] = channel(pixel, image.blue_mask);
            }
        }
        return out;
    }

    Display* m_display = nullptr;
    int m_screen = 0;
    Window m_root = 0;
    bool m_has_xtest = false;
    bool m_has_shm = false;
    XImage* m_shm_image = nullptr;
    XShmSegmentInfo m_shm_info{};
    // True while the server and this process both have the segment attached; `drop_shared_image`
    // detaches only then.
    bool m_attached = false;
    // Keycodes lent to keys that are held down, by keysym. An entry lives from `key_down` to
    // `key_up`.
    std::map<KeySym, KeyCode> m_borrowed;
    ClipboardOwner m_clipboard;
};

}  // namespace

// Must run before any other Xlib call in the process. The clipboard thread uses Xlib at the same
// time as the thread that sends input, and Xlib's locks exist only after this call.
void prepare_display_threads() {
    XInitThreads();
}

// Returns without contacting the X server, so a missing display shows up as the error of the first
// call that needs it.
std::unique_ptr<DesktopFacility> make_x11_facility() {
    return std::make_unique<X11Facility>();
}

}  // namespace pellkin::services
