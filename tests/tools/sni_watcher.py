#!/usr/bin/python3
"""A small stand-in for a desktop's tray host: it owns
org.kde.StatusNotifierWatcher on the session bus (run it on a private bus,
e.g. under dbus-run-session), sees menu-bar icons (StatusNotifierItems)
register, reads their properties and their menu (com.canonical.dbusmenu) and
clicks menu items, as a panel would.

One JSON object per line on stdout:
    {"event": "ready"}                                 the name is owned
    {"event": "registered", "service": S, "path": P}   an item registered
    {"event": "gone", "service": S}                    its connection ended
    {"event": "signal", "name": N, "args": [...]}      an item's signal

Commands, one JSON object per line on stdin, each answered with one line
{"reply": CMD, ...} about the last registered item (or {"reply": CMD,
"error": TEXT}):
    {"cmd": "props"}       -> "props": the item's properties (Id, Title,
                              Status, IconName, IconThemePath, Menu, ...)
    {"cmd": "layout"}      -> "items": the menu's top-level entries in order,
                              each {"id", "type", "label", "enabled", "visible"}
    {"cmd": "click", "label": L} or {"cmd": "click", "id": N}
                           -> "id": the clicked entry (Event "clicked")
"""
import json
import os
import sys
import time

os.environ.setdefault("NO_AT_BRIDGE", "1")

from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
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


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def plain(value):
    """GVariant-unpacked values as JSON-friendly ones."""
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, bytes):
        return value.hex()
    return value


class Watcher:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []  # (service, path), newest last
        self.loop = GLib.MainLoop()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_get, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: emit({"event": "ready"}),
                                       lambda *a: self.fail("name lost"))
        self.bus.signal_subscribe(None, ITEM_IFACE, None, None, None,
                                  Gio.DBusSignalFlags.NONE, self.on_item_signal)
        self.bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus",
                                  "NameOwnerChanged", "/org/freedesktop/DBus", None,
                                  Gio.DBusSignalFlags.NONE, self.on_owner_changed)
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          self.on_stdin)

    def fail(self, text):
        emit({"event": "error", "text": text})
        self.loop.quit()

    # ---- the watcher's own interface ----

    def on_call(self, bus, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            self.items.append((service, item_path))
            emit({"event": "registered", "service": service, "path": item_path})
            bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                            "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + item_path,)))
        invocation.return_value(None)

    def on_get(self, bus, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s + p for s, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_item_signal(self, bus, sender, path, iface, name, params):
        emit({"event": "signal", "name": name, "service": sender, "args": plain(params.unpack())})

    def on_owner_changed(self, bus, sender, path, iface, name, params):
        owned, old, new = params.unpack()
        if not new and any(s == owned for s, _ in self.items):
            self.items = [(s, p) for s, p in self.items if s != owned]
            emit({"event": "gone", "service": owned})

    # ---- commands ----

    def call(self, service, path, iface, method, args, reply_type):
        return self.bus.call_sync(service, path, iface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def props(self):
        service, path = self.items[-1]
        reply = self.call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
        return plain(reply.unpack()[0])

    def menu(self):
        service, _ = self.items[-1]
        return service, self.props()["Menu"]

    def layout(self):
        service, path = self.menu()
        try:  # hosts ask before they show the menu
            self.call(service, path, MENU_IFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        except GLib.Error:
            pass
        reply = self.call(service, path, MENU_IFACE, "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _, (_, _, children) = reply.unpack()
        items = []
        for child in children:
            cid, props, _ = child
            items.append({"id": cid, "type": props.get("type", "standard"),
                          "label": props.get("label", ""),
                          "enabled": props.get("enabled", True),
                          "visible": props.get("visible", True)})
        return items

    def click(self, cmd):
        if "id" in cmd:
            target = cmd["id"]
        else:
            found = [i["id"] for i in self.layout() if i["label"] == cmd["label"]]
            if not found:
                raise LookupError(f"no menu entry {cmd['label']!r}")
            target = found[0]
        service, path = self.menu()
        # The item may end its process on this click: do not wait for a reply.
        self.bus.call(service, path, MENU_IFACE, "Event",
                      GLib.Variant("(isvu)", (target, "clicked", GLib.Variant("i", 0),
                                              int(time.time()) & 0xFFFFFFFF)),
                      None, Gio.DBusCallFlags.NONE, 5000, None, None, None)
        return {"id": target}

    def on_stdin(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            self.loop.quit()
            return False
        try:
            cmd = json.loads(line)
        except ValueError:
            emit({"reply": None, "error": "not JSON"})
            return True
        name = cmd.get("cmd")
        try:
            if not self.items:
                raise LookupError("no item registered")
            if name == "props":
                out = {"props": self.props()}
            elif name == "layout":
                out = {"items": self.layout()}
            elif name == "click":
                out = self.click(cmd)
            else:
                raise LookupError(f"unknown command {name!r}")
            emit({"reply": name, **out})
        except (GLib.Error, LookupError, KeyError) as e:
            emit({"reply": name, "error": str(e)})
        return True


if __name__ == "__main__":
    w = Watcher()
    w.loop.run()
