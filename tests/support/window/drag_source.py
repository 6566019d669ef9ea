"""A tiny GTK window that offers the files named on its command line as a
real drag (text/uri-list), as a file manager would, so tests can drop them
on Kelvo's window with xdotool.

    drag_source.py [--quit-after-drop] X Y PATH...

It prints "ready" once shown. With --quit-after-drop it closes itself after
the first drag ends; otherwise it offers the files until it is ended.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main(argv):
    quit_after_drop = argv[:1] == ["--quit-after-drop"]
    if quit_after_drop:
        argv = argv[1:]
    x, y = int(argv[0]), int(argv[1])
    uris = [GLib.filename_to_uri(path, None) for path in argv[2:]]
    window = Gtk.Window(title="kelvo-drag-source")
    window.set_decorated(False)
    window.set_default_size(60, 60)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()
    box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
    if quit_after_drop:
        box.connect("drag-end", lambda *a: GLib.timeout_add(300, Gtk.main_quit))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("ready", flush=True)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
