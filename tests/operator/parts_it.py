"""The console's parts around a real GTK window and WebKit view (the test
harness stands in for the shell): notifications seen by a fake notification
server, the menu-bar icon driven through a fake StatusNotifierWatcher, and
the key hook fed by XTest under a window manager. Runs inside sandbox.sh (own
Xvfb, HOME and network namespace) on a private session bus."""
import argparse
import json
import os
import queue
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support", "dbus")
sys.path.insert(0, SUPPORT)

NOTICE_TITLE = "Velmar arka planda"
NOTICE_BODY = ("Yeni talepler için bildirim almaya devam edeceksiniz. Kapatmak için "
               "menü çubuğundaki simgeden Çıkış'ı seçin.")


def log(*a):
    print("[console-parts]", *a, file=sys.stderr, flush=True)


class Lines:
    """A child process whose standard output is read line by line."""

    def __init__(self, name, argv, stdin=False, env=None):
        self.name = name
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     env=env, encoding="utf-8")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def take(self, pred, timeout, what):
        """Waits for a line that satisfies pred; earlier lines are kept in seen."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name}: no {what} within {timeout} s; seen {self.seen[-15:]}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"{self.name} ended before {what}; seen {self.seen[-15:]}")
            self.seen.append(line)
            if pred(line):
                return line

    def quiet(self, pred, seconds):
        """Asserts that no line satisfying pred arrives for a while."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return
            if line is None:
                return
            self.seen.append(line)
            assert not pred(line), f"{self.name}: unexpected {line}"

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Harness(Lines):
    def __init__(self, path, *args):
        env = dict(os.environ, NO_AT_BRIDGE="1", GTK_A11Y="none")
        super().__init__("harness", [path, *args], stdin=True, env=env)
        self.take(lambda l: l == "ready" or l.startswith("setup error"), 60, "ready")
        assert self.seen[-1] == "ready", self.seen[-1]

    def invoke(self, name, args=None):
        started = time.monotonic()
        self.send(f"invoke {name} {json.dumps(args)}" if args is not None else f"invoke {name}")
        line = self.take(lambda l: l.startswith("result "), 5, "result")
        return line, time.monotonic() - started

    def state(self):
        self.send("state")
        line = self.take(lambda l: l.startswith("state "), 5, "state")
        return dict(kv.split("=") for kv in line.split()[1:])

    def until_state(self, key, value, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            s = self.state()
            if s[key] == value:
                return s
            if time.monotonic() > deadline:
                raise AssertionError(f"harness: {key} stayed {s[key]}, wanted {value}")
            time.sleep(0.1)


def start_bus(work):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--print-address=1"], stdout=subprocess.PIPE, text=True)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    return bus


def start_wm():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    for _ in range(100):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        if "window id" in r.stdout:
            return wm
        time.sleep(0.05)
    raise AssertionError("openbox did not start")


def notification_server(*flags):
    server = Lines("notifications", ["/usr/bin/python3", os.path.join(SUPPORT, "fake_notifications.py"), *flags])
    server.take(lambda l: json.loads(l).get("event") == "ready", 10, "ready")
    return server


def is_notify(line, summary=None):
    m = json.loads(line)
    return m.get("method") == "Notify" and (summary is None or m["summary"] == summary)


def case_notifications(args, markup=True):
    start_wm()
    server = notification_server(*([] if markup else ["--no-markup"]))
    h = Harness(args.harness)
    try:
        h.until_state("active", "1")
        # Focused: nothing is shown and no attention is asked for.
        line, _ = h.invoke("notify", {"title": "Yeni talep", "body": "ID 1"})
        assert line == "result ok null", line
        server.quiet(lambda l: True, 0.7)
        assert h.state()["urgent"] == "0"

        # The first close hides the window and says so, once.
        h.send("close")
        h.until_state("visible", "0")
        note = json.loads(server.take(lambda l: is_notify(l), 5, "background notice"))
        assert note["summary"] == NOTICE_TITLE, note
        escaped = NOTICE_BODY.replace("'", "&apos;") if markup else NOTICE_BODY
        assert note["body"] == escaped, note
        assert note["app_name"] == "Velmar", note
        assert note["expire_timeout"] == -1, note
        log("ok: background notice", "escaped" if markup else "plain")

        # Hidden: shown, texts cut and plain, attention asked for.
        title = "<b>" + "ş" * 200
        body = "a < b & 'c' " + "x" * 400
        line, took = h.invoke("notify", {"title": title, "body": body})
        assert line == "result ok null", line
        note = json.loads(server.take(lambda l: is_notify(l), 5, "notification"))
        assert note["summary"] == title[:120], note["summary"]
        cut = body[:300]
        if markup:
            cut = cut.replace("&", "&amp;").replace("<", "&lt;").replace("'", "&apos;")
        assert note["body"] == cut, note["body"]
        assert h.state()["urgent"] == "1"
        log("ok: notification while hidden", f"answered in {took * 1000:.1f} ms")

        # Focus clears the urgency; a second close gives no second notice.
        h.send("show")
        h.until_state("active", "1")
        h.until_state("urgent", "0")
        h.send("close")
        h.until_state("visible", "0")
        server.quiet(lambda l: is_notify(l), 1.0)
        log("ok: no second notice")
    finally:
        h.stop()
        server.stop()


def case_hung_server(args):
    server = notification_server("--hang")
    h = Harness(args.harness, "--minimized")
    try:
        for i in range(5):
            line, took = h.invoke("notify", {"title": f"t{i}", "body": "b"})
            assert line == "result ok null" and took < 0.5, (line, took)
        h.send("close")  # the background notice goes the same way
        t0 = time.monotonic()
        for _ in range(10):
            h.state()
        per = (time.monotonic() - t0) / 10
        assert per < 0.2, per
        server.take(lambda l: json.loads(l).get("method") == "GetCapabilities", 5, "a call")
        log(f"ok: window answers while the server hangs ({per * 1000:.1f} ms a request)")
    finally:
        h.stop()
        server.stop()


def case_tray(args):
    import sni
    watcher = Lines("watcher", ["/usr/bin/python3", os.path.join(SUPPORT, "sni.py")])
    watcher.take(lambda l: json.loads(l).get("event") == "ready", 10, "ready")
    h = Harness(args.harness, "--minimized")
    plist = os.path.join(os.environ["HOME"], "Library", "LaunchAgents", "Velmar Operator.plist")
    desktop = os.path.join(os.environ["HOME"], ".config", "autostart", "Velmar Operator.desktop")
    try:
        reg = json.loads(watcher.take(lambda l: json.loads(l).get("event") == "registered", 20,
                                      "registration"))
        item = sni.Item(reg["service"], reg["path"])
        props = item.properties()
        assert props["Id"] == "main" and props["Title"] == "Velmar Operatör", props
        assert props["Status"] == "Active", props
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

        assert h.state()["visible"] == "0"
        item.click("Paneli aç")
        h.until_state("visible", "1")
        h.send("close")
        h.until_state("visible", "0")
        item.activate(secondary=True)  # the middle click
        h.until_state("visible", "1")
        log("ok: open item and middle click show the window")

        def mark():
            return item.find("Mac açılınca başlat")["props"].get("toggle-state")

        for want in (1, 0):
            item.click("Mac açılınca başlat")
            deadline = time.monotonic() + 5
            while mark() != want and time.monotonic() < deadline:
                time.sleep(0.05)
            assert mark() == want, mark()
            assert os.path.exists(plist) == bool(want) and os.path.exists(desktop) == bool(want)
            if want:
                text = open(desktop, encoding="utf-8").read()
                assert '"--operator" "--minimized"' in text, text
        log("ok: autostart on and off")

        item.click("Paneli yenile")
        h.take(lambda l: l == "loaded", 10, "reload")
        log("ok: reload")

        h.send("close")
        h.until_state("visible", "0")
        item.click("Çıkış")
        h.take(lambda l: l.startswith("exit "), 10, "exit")
        assert h.seen[-1] == "exit 0", h.seen[-1]
        assert h.proc.wait(10) == 0
        log("ok: quit with status 0")
    finally:
        h.stop()
        watcher.stop()


def xdotool(*a):
    subprocess.run(["xdotool", *a], check=True)


def case_keys(args):
    start_wm()
    h = Harness(args.harness)
    try:
        h.until_state("active", "1")
        page = lambda l: l.startswith("page ")  # noqa: E731

        def pressed(keys):
            xdotool("key", "--delay", "30", keys)
            xdotool("key", "--delay", "30", "q")  # a marker the page sees after the keys
            out = []
            while True:
                line = h.take(page, 5, f"page report of {keys}")
                if line == "page dom KeyQ":
                    return out
                out.append(line[5:])

        # Capture off: everything reaches the page.
        assert pressed("ctrl+c") == ["dom ControlLeft", "dom KeyC"], h.seen[-5:]
        line, _ = h.invoke("capture", {"on": True})
        assert line == "result ok null", line
        assert pressed("ctrl+c") == ["dom ControlLeft", "vl KeyC true", "vl KeyC false"]
        assert pressed("ctrl+v") == ["dom ControlLeft", "dom KeyV"]
        assert pressed("c") == ["dom KeyC"]
        assert pressed("shift+c") == ["dom ShiftLeft", "dom KeyC"]
        got = pressed("super+v")
        assert got[-2:] == ["vl KeyV true", "vl KeyV false"], got
        assert pressed("ctrl+F12")[-2:] == ["vl F12 true", "vl F12 false"]
        log("ok: Ctrl+C and Super+V captured; Ctrl+V and plain keys reach the page")

        # A held key gets its release when the window goes away.
        hook = lambda l: l.startswith("page vl ")  # noqa: E731
        xdotool("keydown", "ctrl+z")
        assert h.take(hook, 5, "press") == "page vl KeyZ true", h.seen[-3:]
        h.send("close")
        assert h.take(hook, 5, "release on focus loss") == "page vl KeyZ false", h.seen[-3:]
        xdotool("keyup", "ctrl+z")
        assert h.state()["capture"] == "0"  # closing switched capture off
        h.send("show")
        h.until_state("active", "1")
        assert pressed("ctrl+c") == ["dom ControlLeft", "dom KeyC"]
        log("ok: release on focus loss; capture off after close")
    finally:
        h.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    ap.add_argument("--case", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
    bus = start_bus(args.work)
    try:
        {"notifications": lambda a: case_notifications(a, True),
         "plain_server": lambda a: case_notifications(a, False),
         "hung_server": case_hung_server,
         "tray": case_tray,
         "keys": case_keys}[args.case](args)
    finally:
        bus.kill()


if __name__ == "__main__":
    main()
