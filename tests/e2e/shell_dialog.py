#!/usr/bin/python3
"""A stand-in for the end-of-session dialog that GNOME's shell shows for
GNOME's session manager, for the logout journeys: it owns the shell's name
on the session bus, prints "open" each time the session manager opens the
dialog, and on SIGUSR1 answers as the dialog's Cancel does ("Canceled"),
the session's own Cancel. It prints "ready" once its name is taken.

    shell_dialog.py        (with DBUS_SESSION_BUS_ADDRESS set)"""

import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.Shell"
PATH = "/org/gnome/SessionManager/EndSessionDialog"
INTERFACE = "org.gnome.SessionManager.EndSessionDialog"
XML = f"""<node><interface name="{INTERFACE}">
  <method name="Open"><arg type="u"/><arg type="u"/><arg type="u"/><arg type="ao"/></method>
  <method name="Close"/>
  <signal name="Canceled"/><signal name="Closed"/><signal name="ConfirmedLogout"/>
  <signal name="ConfirmedReboot"/><signal name="ConfirmedShutdown"/>
</interface></node>"""


def say(line):
    print(line, flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def called(connection, sender, path, iface, method, parameters, invocation):
        if method == "Open":
            say("open inhibitors=%d" % len(parameters.unpack()[3]))
        invocation.return_value(None)

    bus.register_object(PATH, interface, called, None, None)
    loop = GLib.MainLoop()

    def cancel():
        bus.emit_signal(None, PATH, INTERFACE, "Canceled", None)
        bus.flush_sync()
        say("canceled")
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, cancel)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say("ready"), lambda *_: say("lost"))
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
