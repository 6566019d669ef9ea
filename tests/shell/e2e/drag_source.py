"""A tiny GTK window at the right edge of the screen that offers the paths
given on its command line as a file drag (text/uri-list), like a file manager.
Used by the drop test together with xdotool."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

paths = sys.argv[1:]
uris = [GLib.filename_to_uri(p, None) for p in paths]

window = Gtk.Window(title="kelvo-drag-source")
window.set_default_size(60, 60)
window.move(1210, 10)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(widget, context, selection, info, time):
    selection.set_uris(uris)


box.connect("drag-data-get", on_get)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
