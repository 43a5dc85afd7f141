#!/usr/bin/python3
# What the real-shell tests need of an X window beyond xwininfo and xdotool:
#   x11-window.py pixels <id>   prints "<width> <height>" and then the window's pixels as
#                               the X server holds them, as hexadecimal RGB, one row a line;
#   x11-window.py digest <id>   prints a digest of the window's pixels and whether they hold
#                               more than one colour ("drawn" or "blank"), quickly;
#   x11-window.py close <id>    sends it WM_DELETE_WINDOW, as a window manager's close button does.
import ctypes
import hashlib
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402


def shoot(xid: int):
    Gdk.init([])
    display = Gdk.Display.get_default()
    window = GdkX11.X11Window.foreign_new_for_display(display, xid)
    width, height = window.get_width(), window.get_height()
    shot = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
    if shot is None:
        sys.exit("the window's pixels could not be read")
    return width, height, shot


def digest(xid: int) -> None:
    _, _, shot = shoot(xid)
    data = shot.get_pixels()
    channels = shot.get_n_channels()
    colours = {data[i : i + 3] for i in range(0, len(data) - 2, channels * 7)}
    print(hashlib.sha256(data).hexdigest(), "drawn" if len(colours) > 1 else "blank")


def pixels(xid: int) -> None:
    width, height, shot = shoot(xid)
    data = shot.get_pixels()
    stride, channels = shot.get_rowstride(), shot.get_n_channels()
    out = [f"{width} {height}"]
    for y in range(height):
        row = data[y * stride : y * stride + width * channels]
        out.append("".join(row[x * channels : x * channels + 3].hex() for x in range(width)))
    sys.stdout.write("\n".join(out) + "\n")


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class Event(ctypes.Union):
    # XEvent is a union padded to 24 longs.
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close(xid: int) -> None:
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = xid
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, xid, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    commands = {"pixels": pixels, "digest": digest, "close": close}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit("usage: x11-window.py pixels|digest|close <window id>")
    commands[sys.argv[1]](int(sys.argv[2], 0))
