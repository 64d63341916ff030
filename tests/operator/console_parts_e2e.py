"""The console's parts in the real program: "velmar --operator" under Xvfb
with openbox and a private session bus, on a test page served here on
loopback, with a fake notification server and a fake menu-bar watcher.
Checks the key hook (Ctrl+C reaches __vlKey as "KeyC" true then false; Ctrl+V
and plain letters reach the page), notifications (none while the main window
has focus, shown while it is hidden, the background notice on the first close
only) and the menu (open, autostart on and off, quit with status 0)."""
import argparse
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support", "dbus"))
from parts_it import (Lines, NOTICE_BODY, NOTICE_TITLE, is_notify, log,  # noqa: E402
                      notification_server, start_bus, start_wm)
import sni  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>Test paneli</title>
<body><input autofocus><script>
const report = (kind, data) =>
  fetch('/report', {method: 'POST', body: JSON.stringify({kind, data})});
window.__vlKey = (name, down) => report('key', [name, down]);
document.addEventListener('keydown', (e) => report('dom', e.code));
async function run(cmd) {
  try {
    report('result', {ok: true, value: await window.velmar.invoke(cmd.name, cmd.args)});
  } catch (e) {
    report('result', {ok: false, error: String(e && e.message)});
  }
}
setInterval(() => fetch('/poll').then(r => r.json()).then(c => { if (c) run(c); }), 50);
window.addEventListener('load', () => report('loaded', location.href));
</script>"""


def serve():
    reports = queue.Queue()
    commands = queue.Queue()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def send(self, body, kind):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/operator":
                self.send(PAGE, "text/html; charset=utf-8")
            elif path == "/poll":
                try:
                    self.send(json.dumps(commands.get_nowait()), "application/json")
                except queue.Empty:
                    self.send("null", "application/json")
            else:
                self.send("", "text/plain")

        def do_POST(self):
            msg = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
            reports.put((msg["kind"], msg["data"]))
            self.send("ok", "text/plain")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, reports, commands


class Page:
    def __init__(self, reports, commands):
        self.reports = reports
        self.commands = commands

    def next(self, kinds, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no page report of {kinds} within {timeout} s")
            try:
                kind, data = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if kind in kinds:
                return kind, data

    def invoke(self, name, args):
        self.commands.put({"name": name, "args": args})
        return self.next(("result",))[1]

    def keys(self, combo):
        """Presses `combo` (xdotool, through XTest), then a marker key; the
        page's reports in between."""
        subprocess.run(["xdotool", "key", "--delay", "30", combo], check=True)
        subprocess.run(["xdotool", "key", "q"], check=True)
        out = []
        while True:
            kind, data = self.next(("key", "dom"))
            if (kind, data) == ("dom", "KeyQ"):
                return out
            out.append(f"{kind} {data[0]} {str(data[1]).lower()}" if kind == "key" else f"dom {data}")


def main_window():
    """The shown main window (WM_WINDOW_ROLE "main") among the window
    manager's clients; None while it is hidden."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True,
                         text=True).stdout
    for w in out.split("#", 1)[1].replace(",", " ").split() if "#" in out else []:
        prop = subprocess.run(["xprop", "-id", w, "WM_WINDOW_ROLE"], capture_output=True,
                              text=True).stdout
        if prop.strip().endswith('= "main"'):
            return w
    return None


def until(pred, what, timeout=15):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def focused_main():
    w = main_window()
    if not w:
        return False
    active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout
    return active.strip().isdigit() and int(active) == int(w, 16)


def close_main():
    """The window manager's close (WM_DELETE_WINDOW), as the title bar's button does."""
    w = main_window()
    subprocess.run(["xdotool", "windowactivate", "--sync", w], check=False)
    subprocess.run(["xdotool", "key", "alt+F4"], check=True)
    until(lambda: main_window() is None, "the main window to hide")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
    bus = start_bus(args.work)
    start_wm()
    notes = notification_server()
    watcher = Lines("watcher", ["/usr/bin/python3", os.path.join(HERE, "..", "support", "dbus", "sni.py")])
    watcher.take(lambda l: json.loads(l).get("event") == "ready", 10, "watcher")
    server, reports, commands = serve()
    page = Page(reports, commands)
    runtime = os.path.join(args.work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, VL_URL=f"http://localhost:{server.server_address[1]}/",
               XDG_RUNTIME_DIR=runtime)
    console = subprocess.Popen([args.console, "--operator"], env=env)
    try:
        page.next(("loaded",), 30)
        until(lambda: main_window() is not None, "the main window")
        subprocess.run(["xdotool", "windowactivate", "--sync", main_window()], check=False)
        until(focused_main, "the main window to have focus")

        # Keys: capture is off until the page asks for it.
        assert page.keys("ctrl+c") == ["dom ControlLeft", "dom KeyC"]
        assert page.invoke("capture", {"on": True}) == {"ok": True, "value": None}
        got = page.keys("ctrl+c")
        assert got == ["dom ControlLeft", "key KeyC true", "key KeyC false"], got
        got = page.keys("ctrl+v")
        assert got == ["dom ControlLeft", "dom KeyV"], got
        got = page.keys("c")
        assert got == ["dom KeyC"], got
        log("ok: Ctrl+C reaches __vlKey; Ctrl+V and a plain letter reach the page")

        # Notifications: none while the window has focus.
        r = page.invoke("notify", {"title": "Yeni talep", "body": "ID 7"})
        assert r == {"ok": True, "value": None}, r
        notes.quiet(lambda l: is_notify(l), 1.0)
        log("ok: no notification while focused")

        close_main()
        note = json.loads(notes.take(lambda l: is_notify(l), 10, "background notice"))
        assert note["summary"] == NOTICE_TITLE, note
        assert note["body"] == NOTICE_BODY.replace("'", "&apos;"), note
        r = page.invoke("notify", {"title": "Yeni talep <1>", "body": "ID 7 & 8"})
        assert r == {"ok": True, "value": None}, r
        note = json.loads(notes.take(lambda l: is_notify(l), 10, "notification"))
        assert (note["summary"], note["body"]) == ("Yeni talep <1>", "ID 7 &amp; 8"), note
        log("ok: background notice, then a notification while hidden")

        reg = json.loads(watcher.take(lambda l: json.loads(l).get("event") == "registered", 20,
                                      "menu-bar icon"))
        item = sni.Item(reg["service"], reg["path"])
        item.click("Paneli aç")
        until(lambda: main_window() is not None, "the window to come back")
        until(focused_main, "focus on the shown window")
        assert page.keys("ctrl+c") == ["dom ControlLeft", "dom KeyC"], "capture stays off after a close"
        close_main()
        notes.quiet(lambda l: is_notify(l), 1.0)
        log("ok: the menu opens the window; no second notice")

        plist = os.path.join(os.environ["HOME"], "Library", "LaunchAgents", "Velmar Operator.plist")
        desktop = os.path.join(os.environ["HOME"], ".config", "autostart", "Velmar Operator.desktop")
        item.click("Mac açılınca başlat")
        until(lambda: os.path.exists(plist) and os.path.exists(desktop), "the login item")
        text = open(desktop, encoding="utf-8").read()
        assert f'Exec="{os.path.realpath(args.console)}" "--operator" "--minimized"\n' in text, text
        until(lambda: item.find("Mac açılınca başlat")["props"].get("toggle-state") == 1, "the mark")
        item.click("Mac açılınca başlat")
        until(lambda: not os.path.exists(plist) and not os.path.exists(desktop), "no login item")
        until(lambda: item.find("Mac açılınca başlat")["props"].get("toggle-state") == 0, "no mark")
        log("ok: autostart on and off")

        item.click("Çıkış")
        status = console.wait(10)
        assert status == 0, status
        log("ok: quit with status 0")
        log("PASS")
    finally:
        if console.poll() is None:
            console.kill()
            console.wait()
        notes.stop()
        watcher.stop()
        bus.kill()
        server.shutdown()


if __name__ == "__main__":
    main()
