#!/usr/bin/python3
"""A notification server (org.freedesktop.Notifications) for tests, on the
session bus that DBUS_SESSION_BUS_ADDRESS names. Every call is printed to
standard output as one JSON line; "ready" comes first, once the name is owned.

  --no-markup  do not announce "body-markup"
  --hang       take every call and never answer it (a hung server)
"""
import argparse
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def emit(**what):
    print(json.dumps(what, ensure_ascii=False), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--no-markup", action="store_true")
    ap.add_argument("--hang", action="store_true")
    args = ap.parse_args()
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    held = []  # unanswered invocations of a hung server
    next_id = [1]

    def on_call(conn, sender, path, iface, method, params, invocation):
        values = params.unpack()
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = values
            emit(method="Notify", app_name=app, replaces_id=replaces, app_icon=icon,
                 summary=summary, body=body, actions=actions, hints=sorted(hints),
                 expire_timeout=timeout)
        else:
            emit(method=method)
        if args.hang:
            held.append(invocation)
            return
        if method == "GetCapabilities":
            caps = ["body", "actions"] + ([] if args.no_markup else ["body-markup"])
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "Notify":
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
            next_id[0] += 1
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "velmar", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda c, n: emit(event="ready"), lambda c, n: sys.exit(3))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
