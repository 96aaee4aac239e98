#!/usr/bin/python3
# An ordinary GTK 3 editor for paste tests: a focused GtkTextView in a window titled "gtk_field". Prints one
# JSON object per line on stdout: {"ready": <X window id, 0 on Wayland>} once the window has the keyboard
# focus, then {"text": <the view's whole text>} after every change. Ends on SIGTERM or when its stdin closes.
# With GDK_BACKEND=wayland it is a Wayland client, whose focus the compositor hands out.
# Run with Debian's /usr/bin/python3, which has python3-gi.
import json
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x11 = "X11" in type(Gdk.Display.get_default()).__name__
if x11:
    gi.require_version("GdkX11", "3.0")
    from gi.repository import GdkX11  # noqa: E402


def emit(line):
    sys.stdout.write(json.dumps(line, ensure_ascii=False) + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="gtk_field")
window.set_default_size(400, 200)
window.move(100, 100)
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()
buffer.connect("changed", lambda b: emit({"text": b.get_text(b.get_start_iter(), b.get_end_iter(), True)}))


def focused():
    if not (window.is_active() and view.has_focus()):
        return True
    emit({"ready": window.get_window().get_xid() if x11 else 0})
    return False


window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
# Without a window manager nobody hands out the focus on X11: take it.
if x11:
    window.get_window().focus(GdkX11.x11_get_server_time(window.get_window()))
GLib.timeout_add(20, focused)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda s, c: bool(s.read(1)) or Gtk.main_quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
Gtk.main()
