"""A fake StatusNotifierWatcher (org.kde.StatusNotifierWatcher), standing in
for a desktop's tray host, and a small client for the items (menu-bar icons)
that register with it, for tests on a private session bus (the one
DBUS_SESSION_BUS_ADDRESS names, e.g. under dbus-run-session).

Run as a program it owns the watcher's name and prints one JSON object per line:
    {"event": "ready"}                                 the name is owned
    {"event": "registered", "service": S, "path": P}   an item registered
    {"event": "gone", "service": S}                    its connection ended
    {"event": "signal", "name": N, "service": S, "args": [...]}
                                                       an item's signal

With --commands it also reads one JSON object per line on stdin (and ends at
its end), answering each with one line {"reply": CMD, ...} about the last
registered item, or {"reply": CMD, "error": TEXT}:
    {"cmd": "props"}       -> "props": the item's properties
    {"cmd": "layout"}      -> "items": the menu's top-level entries in order,
                              each {"id", "type", "label", "enabled", "visible"}
    {"cmd": "click", "label": L} or {"cmd": "click", "id": N}
                           -> "id": the clicked entry (Event "clicked")

Imported, it offers the client side: item properties, the item's menu as a
tree (com.canonical.dbusmenu GetLayout), clicking a menu entry and the item's
activation methods.
"""
import json
import os
import sys
import time

os.environ.setdefault("NO_AT_BRIDGE", "1")

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def _emit(**what):
    print(json.dumps(what, ensure_ascii=False), flush=True)


def _plain(value):
    """GVariant-unpacked values as JSON-friendly ones."""
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, bytes):
        return value.hex()
    return value


def run_watcher(commands=False):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    loop = GLib.MainLoop()
    items = []  # (service, path), newest last

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # Items pass either their bus name or their object path.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append((service, obj))
            _emit(event="registered", service=service, path=obj)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + obj,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s + p for s, p in items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_item_signal(conn, sender, path, iface, name, params):
        _emit(event="signal", name=name, service=sender, args=_plain(params.unpack()))

    def on_owner_changed(conn, sender, path, iface, name, params):
        owned, _, new = params.unpack()
        if not new and any(s == owned for s, _ in items):
            items[:] = [(s, p) for s, p in items if s != owned]
            _emit(event="gone", service=owned)

    def answer(cmd):
        if not items:
            raise LookupError("no item registered")
        item = Item(*items[-1], bus=bus)
        name = cmd.get("cmd")
        if name == "props":
            return {"props": _plain(item.properties())}
        if name == "layout":
            return {"items": [{"id": e["id"], "type": e["props"].get("type", "standard"),
                               "label": e["props"].get("label", ""),
                               "enabled": e["props"].get("enabled", True),
                               "visible": e["props"].get("visible", True)}
                              for e in item.entries()]}
        if name == "click":
            # The item may end its process on this click: no waiting for a reply.
            return {"id": item.click(cmd["id"] if "id" in cmd else cmd["label"], wait=False)}
        raise LookupError(f"unknown command {name!r}")

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            cmd = json.loads(line)
        except ValueError:
            _emit(reply=None, error="not JSON")
            return True
        try:
            _emit(reply=cmd.get("cmd"), **answer(cmd))
        except (GLib.Error, LookupError, KeyError) as e:
            _emit(reply=cmd.get("cmd"), error=str(e))
        return True

    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    bus.signal_subscribe(None, ITEM_IFACE, None, None, None, Gio.DBusSignalFlags.NONE, on_item_signal)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: _emit(event="ready"), lambda c, n: sys.exit(3))
    if commands:
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_stdin)
    loop.run()


class Item:
    """One registered item, reached over the session bus."""

    def __init__(self, service, path, bus=None):
        self.bus = bus or Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service = service
        self.path = path

    def _call(self, path, iface, method, args, reply):
        v = self.bus.call_sync(self.service, path, iface, method, args,
                               GLib.VariantType(reply) if reply else None,
                               Gio.DBusCallFlags.NONE, 5000, None)
        return v.unpack() if v is not None else None

    def properties(self):
        (props,) = self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
        return props

    def menu_path(self):
        return self.properties()["Menu"]

    def layout(self):
        """The menu as nested dicts: {"id", "props", "children"}."""
        try:  # hosts ask before they show the menu
            self._call(self.menu_path(), MENU_IFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        except GLib.Error:
            pass
        _, root = self._call(self.menu_path(), MENU_IFACE, "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")

        def node(t):
            ident, props, children = t
            return {"id": ident, "props": props, "children": [node(c) for c in children]}

        return node(root)

    def entries(self):
        """The top-level menu entries (visible or not), in order."""
        return self.layout()["children"]

    def find(self, label):
        for e in self.entries():
            if e["props"].get("label") == label:
                return e
        raise KeyError(label)

    def click(self, label_or_id, wait=True):
        ident = label_or_id if isinstance(label_or_id, int) else self.find(label_or_id)["id"]
        args = GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0),
                                       int(time.time()) & 0xFFFFFFFF))
        if wait:
            self._call(self.menu_path(), MENU_IFACE, "Event", args, None)
        else:
            self.bus.call(self.service, self.menu_path(), MENU_IFACE, "Event", args, None,
                          Gio.DBusCallFlags.NONE, 5000, None, None, None)
        return ident

    def activate(self, secondary=False):
        self._call(self.path, ITEM_IFACE, "SecondaryActivate" if secondary else "Activate",
                   GLib.Variant("(ii)", (0, 0)), None)


if __name__ == "__main__":
    run_watcher(commands="--commands" in sys.argv[1:])
