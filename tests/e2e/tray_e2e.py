"""The menu-bar icon as a desktop's tray host sees it: a fake
StatusNotifierWatcher (tests/support/dbus/sni.py) on a private session bus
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
WATCHER = os.path.join(ROOT, "tests", "support", "dbus", "sni.py")
SERVER = os.path.join(ROOT, "tools", "signaling_server.py")
SET_PASSWORD = os.path.join(ROOT, "tools", "set_access_password.py")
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
        super().__init__("watcher", ["/usr/bin/python3", "-u", WATCHER, "--commands"])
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


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def window_state(wid):
    """"shown", "hidden" (withdrawn by the program) or "minimised"."""
    if "IsViewable" in run("xwininfo", "-id", wid):
        return "shown"
    return "minimised" if "Iconic" in run("xprop", "-id", wid, "WM_STATE") else "hidden"


def until(what, check, timeout=10):
    deadline = time.monotonic() + timeout
    while not (value := check()):
        assert time.monotonic() < deadline, f"timed out after {timeout} s waiting for {what}"
        time.sleep(0.02)
    log("ok:", what)
    return value


def agent_window():
    """The agent's 440 x 700 top-level window (GLFW and GDK make helpers too)."""
    found = subprocess.run(["xdotool", "search", "--name", "^Velmar$"],
                           capture_output=True, text=True).stdout.split()
    for wid in found:
        if "Width: 440" in run("xwininfo", "-id", wid):
            return wid
    return None


def start_agent(args, port):
    return Lines("agent", [args.agent, "--server", f"ws://127.0.0.1:{port}/ws"],
                 stderr=subprocess.DEVNULL)


def start_server():
    server = Lines("server", ["/usr/bin/python3", "-u", SERVER, "--host", "127.0.0.1", "--port", "0"])
    first = server.next(15)
    assert first.startswith("LISTENING 127.0.0.1:"), first
    return server, int(first.rsplit(":", 1)[1])


def close_window(wid):
    """As a user would: the window manager's close key on the focused window."""
    run("xdotool", "windowactivate", "--sync", wid)
    run("xdotool", "key", "--clearmodifiers", "alt+F4")


def check_agent(args):
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    until("window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
          run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
    server, port = start_server()
    # With a permanent-access password stored, closing hides to the menu bar.
    subprocess.run(["/usr/bin/python3", SET_PASSWORD, "kalıcı-Erişim 42"], check=True,
                   stdout=subprocess.DEVNULL)

    # No tray host: closing minimises, so the agent stays reachable.
    agent = start_agent(args, port)
    wid = until("window", agent_window, 30)
    until("window shown", lambda: window_state(wid) == "shown")
    close_window(wid)
    until("window minimised without a tray host", lambda: window_state(wid) == "minimised")
    assert agent.proc.poll() is None
    agent.stop()

    w = Watcher()
    agent = start_agent(args, port)
    # Generous: the agent bakes its fonts before the icon, on a busy machine.
    w.event("registered", 30)
    w.props_until(lambda p: p["Status"] == "Active" and p["Title"] == TITLE)
    wid = until("window", agent_window)
    until("window shown", lambda: window_state(wid) == "shown")
    items = [(i["type"], i["label"]) for i in w.ask({"cmd": "layout"})["items"]]
    assert items == [("standard", SHOW), ("separator", ""), ("standard", QUIT)], items

    close_window(wid)
    until("window hidden to the menu bar", lambda: window_state(wid) == "hidden")
    time.sleep(0.5)
    assert agent.proc.poll() is None, "closing ended the agent"
    w.ask({"cmd": "click", "label": SHOW})
    until("window shown again from the menu", lambda: window_state(wid) == "shown")

    w.ask({"cmd": "click", "label": QUIT})
    status = agent.proc.wait(10)
    assert status == 0, f"quit ended the agent with {status}"
    w.stop()
    server.stop()
    wm.kill()
    log("ok: agent")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--harness")
    p.add_argument("--agent")
    p.add_argument("--work", required=True)
    args = p.parse_args()
    if not os.environ.get("VELMAR_TRAY_BUS"):
        # A private session bus of our own, gone when the test ends.
        env = dict(os.environ, VELMAR_TRAY_BUS="1", NO_AT_BRIDGE="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    if args.harness:
        check_harness(args)
    if args.agent:
        check_agent(args)


if __name__ == "__main__":
    main()
