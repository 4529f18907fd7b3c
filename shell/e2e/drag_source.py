#!/usr/bin/python3
"""A small GTK 3 window that offers files to drag, as a file manager does:
text/uri-list with the given paths. It stands at X, Y (no window manager
places it) and prints "pronto" once shown; it ends when its standard input
closes.

Usage: drag_source.py X Y PATH...
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(p, None) for p in sys.argv[3:]]

window = Gtk.Window(title="origem do arraste")
window.set_default_size(120, 80)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="arraste"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)


def on_data_get(_widget, _context, selection, _info, _time):
    selection.set_uris(uris)


box.connect("drag-data-get", on_data_get)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_IN,
                  lambda *a: Gtk.main_quit())
GLib.idle_add(lambda: print("pronto", flush=True) and False)
Gtk.main()
