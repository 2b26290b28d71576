#!/usr/bin/python3
"""A stand-in freedesktop notification server for the notification layer's smoke test.

Run inside a private session bus (dbus-run-session): it takes the name
org.freedesktop.Notifications, then runs the test program given after "--" with
HEARTHWALL_FAKE_NOTIFICATION_SERVER=1 in its environment, and exits with the program's status.
Every Notify call is recorded; the test reads the record, and sets the capabilities the server
announces, through the com.velm.Hearthwall.Testing.Recorder interface. Exit status 77 (a skip for
CTest) when python3-dbus or GLib's bindings are missing.
"""
import json
import os
import subprocess
import sys

try:
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
except ImportError as missing:
    print(f"notification-server: {missing}; install python3-dbus and python3-gi", file=sys.stderr)
    sys.exit(77)

NOTIFICATIONS = "org.freedesktop.Notifications"
RECORDER = "com.velm.Hearthwall.Testing.Recorder"


def plain(value):
    """A D-Bus value as a plain JSON value."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Array):
        return [plain(v) for v in value]
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.capabilities = ["body", "sound"]
        self.calls = []

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.calls.append({
            "app_name": str(app_name), "replaces_id": int(replaces_id), "app_icon": str(app_icon),
            "summary": str(summary), "body": str(body), "actions": plain(actions), "hints": plain(hints),
            "expire_timeout": int(expire_timeout),
        })
        return len(self.calls)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("Recorder", "Hearthwall tests", "1.0", "1.2")

    @dbus.service.method(RECORDER, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(RECORDER, in_signature="as", out_signature="")
    def SetCapabilities(self, capabilities):
        self.capabilities = [str(c) for c in capabilities]


def main():
    if "--" not in sys.argv:
        print("usage: notification-server.py -- PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    program = sys.argv[sys.argv.index("--") + 1:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
    server = Server(bus)
    loop = GLib.MainLoop()
    child = subprocess.Popen(program, env=dict(os.environ, HEARTHWALL_FAKE_NOTIFICATION_SERVER="1"))
    status = {}

    def finished(pid, code):
        status["code"] = os.waitstatus_to_exitcode(code)
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, finished)
    loop.run()
    del name, server
    return status["code"]


if __name__ == "__main__":
    sys.exit(main())
