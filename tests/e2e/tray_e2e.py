"""The menu-bar icon as a desktop's tray host sees it: a fake
StatusNotifierWatcher (tests/tools/sni_watcher.py) on a private session bus
sees the icon register, reads its properties and its menu, and clicks the
menu's items. Run through sandbox.sh (Xvfb, loopback only)."""
import argparse
import json
import os
import queue
import shutil
import stat
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WATCHER = os.path.join(ROOT, "tests", "tools", "sni_watcher.py")
TITLE = "Velmar: sürekli erişim açık"
SHOW = "Velmar'i aç"
QUIT = "Programı kapat (sürekli erişim durur)"


def log(*a):
    print("[tray-e2e]", *a, file=sys.stderr, flush=True)


class Lines:
    """A child process whose stdout lines are read on a thread."""

    def __init__(self, name, cmd, **kw):
        self.name = name
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, encoding="utf-8", **kw)
        self.lines = queue.Queue()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next(self, timeout=10):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"{self.name}: nothing within {timeout} s")
        assert line is not None, f"{self.name} ended (status {self.proc.wait()})"
        return line

    def until(self, check, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name}: timed out after {timeout} s")
            line = self.next(left)
            value = check(line)
            if value:
                return value

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Watcher(Lines):
    def __init__(self):
        super().__init__("watcher", ["/usr/bin/python3", "-u", WATCHER])
        self.events = []
        self.until(lambda l: json.loads(l).get("event") == "ready")

    def event(self, name, timeout=10):
        return self.until(lambda l: (m := json.loads(l)).get("event") == name and m, timeout)

    def ask(self, cmd, timeout=10):
        self.send(json.dumps(cmd))
        reply = self.until(lambda l: "reply" in (m := json.loads(l)) and m, timeout)
        assert "error" not in reply, f"watcher: {reply}"
        return reply

    def props_until(self, check, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            props = self.ask({"cmd": "props"})["props"]
            if check(props):
                return props
            assert time.monotonic() < deadline, f"item properties stayed {props}"
            time.sleep(0.05)


def check_harness(args):
    harness = [args.harness]

    # No tray host on the bus: the window must be told.
    h = Lines("harness", harness)
    assert h.next() == "HOST no"
    assert h.next() == "ICON yes"
    h.stop()

    w = Watcher()
    h = Lines("harness", harness)
    assert h.next() == "HOST yes"
    assert h.next() == "ICON yes"
    reg = w.event("registered")
    log("registered:", reg)

    props = w.ask({"cmd": "props"})["props"]
    log("properties:", {k: v for k, v in props.items() if k != "IconPixmap"})
    assert props["Id"] == "velmar", props
    assert props["Title"] == TITLE, props
    assert props["Status"] == "Passive", props  # made hidden
    folder = props["IconThemePath"]
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700, oct(os.stat(folder).st_mode)
    png = os.path.join(folder, props["IconName"] + ".png")
    with open(png, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", head
    assert int.from_bytes(head[16:20], "big") == 64 and int.from_bytes(head[20:24], "big") == 64

    h.send("visible 1")
    w.props_until(lambda p: p["Status"] == "Active")
    h.send("visible 0")
    w.props_until(lambda p: p["Status"] == "Passive")
    h.send("visible 1")
    w.props_until(lambda p: p["Status"] == "Active")

    items = w.ask({"cmd": "layout"})["items"]
    log("menu:", items)
    shape = [(i["type"], i["label"], i["enabled"], i["visible"]) for i in items]
    assert shape == [("standard", SHOW, True, True), ("separator", "", True, True),
                     ("standard", QUIT, True, True)], shape

    w.ask({"cmd": "click", "label": SHOW})
    assert h.until(lambda l: l in ("show", "activate") and l) == "show"
    assert h.next() == "activate"

    w.ask({"cmd": "click", "label": QUIT})
    status = h.proc.wait(10)
    assert status == 0, f"quit ended the process with {status}"
    w.event("gone")
    w.stop()
    log("ok: harness")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--harness", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args()
    if not os.environ.get("VELMAR_TRAY_BUS"):
        # A private session bus of our own, gone when the test ends.
        env = dict(os.environ, VELMAR_TRAY_BUS="1", NO_AT_BRIDGE="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    check_harness(args)


if __name__ == "__main__":
    main()
