"""The console's parts in the real program: "velmar --operator" under Xvfb
with openbox and a private session bus, on a test page served here on
loopback and driven over the web engine's DevTools endpoint, with a fake
notification server and a fake menu-bar watcher. One console start covers:
- the key hook: Ctrl+C reaches __vlKey as "KeyC" true then false and not the
  page; Ctrl+V, plain and shifted letters reach the page; Super+V and
  Ctrl+F12 are taken; keys another client sends pass; a held key is released
  when the window loses focus; closing switches capture off;
- notifications: none while the main window has focus; shown, with a request
  for attention, while another window is in front; the background notice on
  the first close only; texts cut and escaped for a markup server;
- the menu-bar icon: its tooltip and menu, "open", a left and a middle click,
  the login item on and off, reload, and quit with status 0."""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "support", "dbus"))
import cdp  # noqa: E402
import sni  # noqa: E402
from desktop import (NOTICE_BODY, NOTICE_TITLE, focus, is_notify, log, net_wm_state,  # noqa: E402
                     notification_server, send_key, serve_pages, start_bus, start_wm,
                     tray_watcher, until, windows)

PAGE = """<!doctype html><meta charset="utf-8"><title>Test paneli</title>
<body><input id="field" autofocus><script>
window.keys = [];
window.__vlKey = (name, down) => keys.push(`key ${name} ${down}`);
document.addEventListener('keydown', (e) => keys.push(`dom ${e.code}`));
window.call = async (name, args) => {
  try {
    return {ok: true, value: await window.velmar.invoke(name, args)};
  } catch (e) {
    return {ok: false, error: String(e && e.message)};
  }
};
sessionStorage.loads = Number(sessionStorage.loads || 0) + 1;
</script>"""


class Console:
    def __init__(self, page):
        self.page = page

    def loaded(self):
        try:
            return self.page.evaluate("document.readyState === 'complete' && Number(sessionStorage.loads)")
        except cdp.Error:
            return 0  # between documents

    def call(self, name, args=None):
        return self.page.evaluate(f"call({json.dumps(name)}, {json.dumps(args)})")

    def keys(self, *xdotool):
        """Presses keys (`xdotool key ARGS`, XTest unless told otherwise),
        then a plain marker key; what the page saw in between."""
        self.page.evaluate("keys.length = 0")
        subprocess.run(["xdotool", "key", "--delay", "30", *xdotool], check=True)
        subprocess.run(["xdotool", "key", "q"], check=True)
        got = until(lambda: (k := self.page.evaluate("keys")) and "dom KeyQ" in k and k,
                    f"the page to see {xdotool}", 10, 0.05)
        return got[:got.index("dom KeyQ")]

    def wait_for_keys(self):
        """The engine drops input until the page's first frame is on the
        screen: press a key until the page sees one."""
        def seen():
            self.page.evaluate("keys.length = 0")
            subprocess.run(["xdotool", "key", "q"], check=True)
            time.sleep(0.2)
            return "dom KeyQ" in self.page.evaluate("keys")
        until(seen, "the page to take keys", 20, 0)

    def taken(self):
        return [k for k in self.page.evaluate("keys") if k.startswith("key ")]


def main_window():
    found = windows("main")
    return found[0] if found else None


def close_main():
    """The window manager's close (WM_DELETE_WINDOW), as the title bar's button does."""
    focus(main_window())
    subprocess.run(["xdotool", "key", "alt+F4"], check=True)
    until(lambda: main_window() is None, "the main window to hide")


def check_keys(console):
    focus(main_window())
    console.wait_for_keys()
    got = console.keys("ctrl+c")
    assert got == ["dom ControlLeft", "dom KeyC"], f"capture off: {got}"
    assert console.call("capture", {"on": True}) == {"ok": True, "value": None}
    cases = [(("ctrl+c",), ["dom ControlLeft", "key KeyC true", "key KeyC false"]),
             (("ctrl+v",), ["dom ControlLeft", "dom KeyV"]),
             (("c",), ["dom KeyC"]),
             (("shift+c",), ["dom ShiftLeft", "dom KeyC"]),
             (("super+v",), ["key KeyV true", "key KeyV false"]),
             (("ctrl+F12",), ["dom ControlLeft", "key F12 true", "key F12 false"])]
    for combo, want in cases:
        got = console.keys(*combo)
        if combo == ("super+v",):
            assert got[-2:] == want, f"{combo}: {got}"  # Super itself may reach the page
        else:
            assert got == want, f"{combo}: {got}"
    # Sent by another client (XSendEvent): not the user's keys.
    console.page.evaluate("keys.length = 0")
    send_key(main_window(), 54, 1 << 2)  # C with Control
    subprocess.run(["xdotool", "key", "q"], check=True)
    until(lambda: "dom KeyQ" in console.page.evaluate("keys"), "the marker key")
    assert not console.taken(), console.taken()
    log("ok: Ctrl+C, Super+V and Ctrl+F12 taken; Ctrl+V, letters and sent keys reach the page")


def check_focus_loss(endpoint, console, notes):
    """A held key is released when another window takes the focus; a
    notification shows while that window is in front."""
    console.page.evaluate("keys.length = 0; window.open('/popup'); 1")
    popup_window = until(lambda: windows("sayfa-0") and windows("sayfa-0")[0], "the pop-up")
    focus(main_window())
    subprocess.run(["xdotool", "keydown", "ctrl+z"], check=True)
    until(lambda: console.taken() == ["key KeyZ true"], "Ctrl+Z taken", 5)
    focus(popup_window)
    until(lambda: console.taken() == ["key KeyZ true", "key KeyZ false"],
          "the release when focus moves to the pop-up", 5)
    subprocess.run(["xdotool", "keyup", "ctrl+z"], check=True)
    time.sleep(0.3)
    assert console.taken() == ["key KeyZ true", "key KeyZ false"], console.taken()
    log("ok: a held key is released on focus loss, once")

    r = console.call("notify", {"title": "Yeni talep", "body": "ID 7"})
    assert r == {"ok": True, "value": None}, r
    note = json.loads(notes.take(lambda l: is_notify(l), 10, "notification"))
    assert (note["summary"], note["body"]) == ("Yeni talep", "ID 7"), note
    until(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in net_wm_state(main_window()),
          "the main window to ask for attention", 5)
    log("ok: notification and attention while another window is in front")

    popup = endpoint.page(lambda u: u.endswith("/popup"), what="the pop-up's page")
    popup.evaluate("window.close(); 1")
    until(lambda: not windows("sayfa-0"), "the pop-up to close")
    focus(main_window())
    until(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" not in net_wm_state(main_window()),
          "the request for attention to end with focus", 5)


def check_notifications(console, notes):
    r = console.call("notify", {"title": "Yeni talep", "body": "ID 8"})
    assert r == {"ok": True, "value": None}, r
    notes.quiet(lambda l: is_notify(l), 1.0)
    log("ok: no notification while the main window has focus")

    close_main()
    note = json.loads(notes.take(lambda l: is_notify(l), 10, "background notice"))
    assert (note["summary"], note["body"]) == (NOTICE_TITLE, NOTICE_BODY.replace("'", "&apos;")), note
    assert note["app_name"] == "Velmar" and note["expire_timeout"] == -1, note
    title = "<b>" + "ş" * 200
    body = "a < b & 'c' " + "x" * 400
    r = console.call("notify", {"title": title, "body": body})
    assert r == {"ok": True, "value": None}, r
    note = json.loads(notes.take(lambda l: is_notify(l), 10, "notification"))
    cut = body[:300].replace("&", "&amp;").replace("<", "&lt;").replace("'", "&apos;")
    assert (note["summary"], note["body"]) == (title[:120], cut), note
    log("ok: background notice, then a notification while hidden, cut and escaped")


def check_tray(console, watcher, notes, program):
    reg = json.loads(watcher.take(lambda l: json.loads(l).get("event") == "registered", 20,
                                  "menu-bar icon"))
    item = sni.Item(reg["service"], reg["path"])
    props = item.properties()
    log("icon:", {k: props.get(k) for k in ("Id", "Title", "Category")})
    assert props["Status"] == "Active", props
    assert props["ToolTip"][2] == "Velmar Operatör", props["ToolTip"]
    entries = item.entries()
    shown = [(e["props"].get("type", "standard"), e["props"].get("label")) for e in entries
             if e["props"].get("visible", True)]
    assert shown == [("standard", "Paneli aç"), ("standard", "Paneli yenile"),
                     ("standard", "Mac açılınca başlat"), ("separator", None),
                     ("standard", "Çıkış")], shown
    auto = item.find("Mac açılınca başlat")["props"]
    assert auto.get("toggle-type") == "checkmark" and auto.get("toggle-state") == 0, auto
    assert all(e["props"].get("enabled", True) for e in entries)
    log("ok: icon and menu")

    item.click("Paneli aç")
    until(main_window, "the window to come back")
    focus(main_window())
    got = console.keys("ctrl+c")
    assert got == ["dom ControlLeft", "dom KeyC"], f"capture stays off after a close: {got}"
    close_main()
    notes.quiet(lambda l: is_notify(l), 1.0)
    for secondary in (False, True):  # the left click, the middle click
        item.activate(secondary=secondary)
        until(main_window, "the window to come back")
        close_main()
    log("ok: the open item, a left and a middle click show the window; no second notice")

    plist = os.path.join(os.environ["HOME"], "Library", "LaunchAgents", "Velmar Operator.plist")
    desktop = os.path.join(os.environ["HOME"], ".config", "autostart", "Velmar Operator.desktop")

    def mark():
        return item.find("Mac açılınca başlat")["props"].get("toggle-state")

    item.click("Mac açılınca başlat")
    until(lambda: os.path.exists(plist) and os.path.exists(desktop), "the login item")
    text = open(desktop, encoding="utf-8").read()
    assert f'Exec="{os.path.realpath(program)}" "--operator" "--minimized"\n' in text, text
    until(lambda: mark() == 1, "the mark")
    item.click("Mac açılınca başlat")
    until(lambda: not os.path.exists(plist) and not os.path.exists(desktop), "no login item")
    until(lambda: mark() == 0, "no mark")
    log("ok: autostart on and off")

    before = console.loaded()
    item.click("Paneli yenile")
    until(lambda: console.loaded() == before + 1, "the page to load again")
    log("ok: reload")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    bus = start_bus()
    start_wm()
    notes = notification_server()
    # Qt looks for a tray host once, when the icon is made.
    watcher = tray_watcher()
    server = serve_pages(
        lambda path: PAGE if path == "/operator" else "<!doctype html><title>Açılır</title>")
    runtime = os.path.join(args.work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    devtools = cdp.free_port()
    env = dict(os.environ, VL_URL=f"http://localhost:{server.server_address[1]}/",
               XDG_RUNTIME_DIR=runtime, QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{devtools}")
    program = subprocess.Popen([args.console, "--operator"], env=env)
    endpoint = cdp.Endpoint(devtools)
    try:
        console = Console(endpoint.page(lambda u: u.endswith("/operator"), 60, "the console's page"))
        until(console.loaded, "the page to load", 30)
        until(main_window, "the main window")
        check_keys(console)
        check_focus_loss(endpoint, console, notes)
        check_notifications(console, notes)
        check_tray(console, watcher, notes, args.console)

        item = sni.Item(*(lambda r: (r["service"], r["path"]))(json.loads(
            [l for l in watcher.seen if json.loads(l).get("event") == "registered"][-1])))
        item.click("Çıkış", wait=False)
        status = program.wait(15)
        assert status == 0, status
        log("ok: quit with status 0")
        log("PASS")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        notes.stop()
        watcher.stop()
        bus.kill()
        server.shutdown()


if __name__ == "__main__":
    main()
