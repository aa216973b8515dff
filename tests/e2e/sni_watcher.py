#!/usr/bin/python3
"""The tray over D-Bus from a test's side (StatusNotifierItem), on the session bus in
DBUS_SESSION_BUS_ADDRESS:

  watch FILE            is org.kde.StatusNotifierWatcher with a host registered: appends
                        "READY", then "ITEM <bus name> <path>" for every item that registers and
                        "GONE <bus name>" when its owner leaves the bus; runs until killed
  item NAME PATH        prints what the item shows: "ICON <w>x<h> <colours>" per image of
                        IconPixmap (colours: distinct ARGB values), "TOOLTIP <title>",
                        "MENU <path>", and "ENTRY <id> <label>" per entry of its menu
  click NAME MENU ID    chooses the menu entry ID (com.canonical.dbusmenu Event "clicked")
"""
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"

# Qt 6.4 reads IsStatusNotifierHostRegistered through an interface that knows only what
# introspection lists: without the properties here it decides that there is no tray.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.log = log
        self.items = {}
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus")

    def write(self, line):
        with open(self.log, "a") as out:
            out.write(line + "\n")

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [f"{name}@{path}" for name, path in self.items.items()], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    # Qt registers with its object path only: the caller is the item's bus name.
    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items[name] = path
        self.write(f"ITEM {name} {path}")
        self.StatusNotifierItemRegistered(f"{name}@{path}")

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER)
    def StatusNotifierHostRegistered(self):
        pass

    def owner_changed(self, name, old, new):
        if name in self.items and not new:
            path = self.items.pop(name)
            self.write(f"GONE {name}")
            self.StatusNotifierItemUnregistered(f"{name}@{path}")


def watch(log):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, log)
    # The host (a panel, here this script) and then the watcher's well-known name, which is what
    # programs look for.
    host = dbus.service.BusName(f"org.kde.StatusNotifierHost-{os.getpid()}", bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher.write("READY")
    GLib.MainLoop().run()
    del host, name


def item(name, path):
    bus = dbus.SessionBus()
    props = dbus.Interface(bus.get_object(name, path), PROPERTIES)
    for width, height, data in props.Get(ITEM, "IconPixmap"):
        pixels = bytes(data)
        colours = {pixels[i:i + 4] for i in range(0, len(pixels), 4)}
        print(f"ICON {int(width)}x{int(height)} {len(colours)}")
    _, _, title, _ = props.Get(ITEM, "ToolTip")
    print(f"TOOLTIP {title}")
    menu = str(props.Get(ITEM, "Menu"))
    print(f"MENU {menu}")
    _, layout = dbus.Interface(bus.get_object(name, menu), MENU).GetLayout(0, -1, [])
    for child_id, properties, _ in layout[2]:
        if properties.get("visible", True):
            print(f"ENTRY {int(child_id)} {properties.get('label', '')}")


def click(name, menu, entry):
    bus = dbus.SessionBus()
    dbus.Interface(bus.get_object(name, menu), MENU).Event(
        dbus.Int32(int(entry)), "clicked", dbus.Int32(0, variant_level=1),
        dbus.UInt32(int(time.time()) & 0xFFFFFFFF))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "watch":
        watch(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "item":
        item(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "click":
        click(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
