"""A fake StatusNotifierWatcher (org.kde.StatusNotifierWatcher) and a small
client for the items that register with it, for tests of menu-bar icons on a
private session bus (the one DBUS_SESSION_BUS_ADDRESS names).

Run as a program it owns the watcher's name and prints one JSON line per event:
{"event": "ready"} once the name is owned, then
{"event": "registered", "service": BUS_NAME, "path": OBJECT_PATH} per item.

Imported, it offers the client side: item properties, the item's menu as a
tree (com.canonical.dbusmenu GetLayout), clicking a menu entry
(Event(id, "clicked", ...)) and the item's activation methods.
"""
import json
import sys
import time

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


def run_watcher():
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    items = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # Items pass either their bus name or their object path.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(f"{service}{obj}")
            _emit(event="registered", service=service, path=obj)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                     Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda c, n: _emit(event="ready"), lambda c, n: sys.exit(3))
    GLib.MainLoop().run()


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

    def click(self, label_or_id):
        ident = label_or_id if isinstance(label_or_id, int) else self.find(label_or_id)["id"]
        self._call(self.menu_path(), MENU_IFACE, "Event",
                   GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0),
                                           int(time.time()) & 0xFFFFFFFF)), None)

    def activate(self, secondary=False):
        self._call(self.path, ITEM_IFACE, "SecondaryActivate" if secondary else "Activate",
                   GLib.Variant("(ii)", (0, 0)), None)


if __name__ == "__main__":
    run_watcher()
