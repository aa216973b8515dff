#!/usr/bin/python3
"""Gives a headless mutter's seat a keyboard: a remote-desktop session on the session bus in
DBUS_SESSION_BUS_ADDRESS, started, with one key pressed and released. wl-copy and wl-paste need
it there (without data-control they act only with keyboard focus). Prints "READY" and keeps the
session open until killed."""
import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.gnome.Mutter.RemoteDesktop"

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
path = bus.get_object(SERVICE, "/org/gnome/Mutter/RemoteDesktop").CreateSession(
    dbus_interface=SERVICE)
session = dbus.Interface(bus.get_object(SERVICE, path), SERVICE + ".Session")
session.Start()
SHIFT = dbus.UInt32(42)
session.NotifyKeyboardKeycode(SHIFT, True)
session.NotifyKeyboardKeycode(SHIFT, False)
print("READY", flush=True)
GLib.MainLoop().run()
