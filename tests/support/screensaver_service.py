#!/usr/bin/python3
"""A stand-in for the desktop's screen saver on a session bus: org.freedesktop.ScreenSaver.

Owns the name on the bus given by DBUS_SESSION_BUS_ADDRESS, answers Inhibit with a cookie and
UnInhibit with nothing, at every object path (libVLC and desktops differ on the path), and logs
each call as one JSON object a line (member, path, args, sender) to the file given by --log.
Prints "ready" on standard output once the name is owned.

Needs python3-dbus and python3-gi.
"""

import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.ScreenSaver"


class ScreenSaver(dbus.service.FallbackObject):

    def __init__(self, bus, log):
        super().__init__(bus, "/")
        self.log = log
        self.cookie = 0

    def record(self, member, path, sender, args):
        self.log.write(json.dumps({"member": member, "path": path, "sender": sender,
                                   "args": args}) + "\n")
        self.log.flush()

    @dbus.service.method(NAME, in_signature="ss", out_signature="u", path_keyword="path",
                         sender_keyword="sender")
    def Inhibit(self, application, reason, path=None, sender=None):  # noqa: N802 - D-Bus name
        self.cookie += 1
        self.record("Inhibit", path, sender, [str(application), str(reason)])
        return dbus.UInt32(self.cookie)

    @dbus.service.method(NAME, in_signature="u", out_signature="", path_keyword="path",
                         sender_keyword="sender")
    def UnInhibit(self, cookie, path=None, sender=None):  # noqa: N802 - D-Bus name
        self.record("UnInhibit", path, sender, [int(cookie)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    with open(options.log, "a", encoding="utf-8") as log:
        service = ScreenSaver(bus, log)
        name = dbus.service.BusName(NAME, bus, do_not_queue=True)
        print("ready", flush=True)
        loop = GLib.MainLoop()
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
        loop.run()
        del name, service


if __name__ == "__main__":
    sys.exit(main())
