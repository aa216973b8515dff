#!/usr/bin/python3
"""logind as a program sees it on the system bus (DBUS_SYSTEM_BUS_ADDRESS), for machines where
logind cannot run: org.freedesktop.login1 with the Manager's GetSession, GetSessionByPID and
ActivateSession, and one Session object per session given, with its properties through
org.freedesktop.DBus.Properties and PropertiesChanged when Active changes, as logind sends it
(the new value in the changed properties).

  logind_standin.py READYFILE ID:UID ID:UID ...

All sessions are on seat0, and the first is its active one. ActivateSession(ID) makes that one
active and the others not, as logind does when the user switches. Writes "READY" to READYFILE
once the name is owned, then runs until killed.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/login1"
SEAT = ROOT + "/seat/seat0"


def escape(text):
    """logind's object path label: every character but letters and (not leading) digits as _xx."""
    out = []
    for i, c in enumerate(text):
        if c.isascii() and (c.isalpha() or (c.isdigit() and i > 0)):
            out.append(c)
        else:
            out.append("_%02x" % ord(c))
    return "".join(out)


class NoSuchSession(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.login1.NoSuchSession"


class NoSessionForPID(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.login1.NoSessionForPID"


class UnknownProperty(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownProperty"


class Session(dbus.service.Object):
    def __init__(self, bus, session_id, uid, active):
        self.path = ROOT + "/session/" + escape(session_id)
        super().__init__(bus, self.path)
        self.session_id = session_id
        self.uid = uid
        self.active = active

    def properties(self):
        return {
            "Id": dbus.String(self.session_id),
            "User": dbus.Struct((dbus.UInt32(self.uid), dbus.ObjectPath(
                ROOT + "/user/_%d" % self.uid)), signature="uo"),
            "Name": dbus.String("user%d" % self.uid),
            "Seat": dbus.Struct(("seat0", dbus.ObjectPath(SEAT)), signature="so"),
            "Type": dbus.String("x11"),
            "Class": dbus.String("user"),
            "Remote": dbus.Boolean(False),
            "Active": dbus.Boolean(self.active),
            "State": dbus.String("active" if self.active else "online"),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self.properties()
        if interface != SESSION or name not in props:
            raise UnknownProperty(f"Unknown property {interface}.{name}")
        return props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == SESSION else {}

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def set_active(self, active):
        if active == self.active:
            return
        self.active = active
        props = self.properties()
        self.PropertiesChanged(SESSION, {"Active": props["Active"], "State": props["State"]},
                               dbus.Array([], signature="s"))


class Manager(dbus.service.Object):
    def __init__(self, bus, sessions):
        super().__init__(bus, ROOT)
        self.sessions = sessions

    def find(self, session_id):
        for session in self.sessions:
            if session.session_id == session_id:
                return session
        raise NoSuchSession(f"No session '{session_id}' known")

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, session_id):
        return dbus.ObjectPath(self.find(session_id).path)

    # logind looks at the process's cgroup; here a process belongs to its user's session.
    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        try:
            with open(f"/proc/{int(pid)}/status") as status:
                uid = next(int(line.split()[1]) for line in status if line.startswith("Uid:"))
        except (OSError, StopIteration):
            raise NoSessionForPID(f"PID {pid} does not belong to any known session")
        for session in self.sessions:
            if session.uid == uid:
                return dbus.ObjectPath(session.path)
        raise NoSessionForPID(f"PID {pid} does not belong to any known session")

    # The one going to the back is told first, as on a seat, where only one session is active.
    @dbus.service.method(MANAGER, in_signature="s")
    def ActivateSession(self, session_id):
        target = self.find(session_id)
        for session in self.sessions:
            if session is not target:
                session.set_active(False)
        target.set_active(True)


def main(ready, given):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    sessions = []
    for i, entry in enumerate(given):
        session_id, uid = entry.split(":")
        sessions.append(Session(bus, session_id, int(uid), i == 0))
    manager = Manager(bus, sessions)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    with open(ready, "a") as out:
        out.write("READY\n")
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
