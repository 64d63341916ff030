"""The agent's own start, several builds against each other (a measurement,
not a test): from the exec to the MapNotify of its 440x700 window, and its
memory 2 s later (RSS and PSS of the agent's process tree). Each build runs
against the stand-in signaling server with a tray host on a private session
bus, its own HOME kept across its runs (one start before the measured ones
makes its files and warms the caches); the builds take turns, run after run.
No window manager, so the window is a child of the root window and its
MapNotify is seen there. Run inside the end-to-end sandbox (own Xvfb,
loopback only):

    tests/e2e/sandbox.sh ../../bench/agent_start.py \\
        --agent before=/work/wt/baseline/velmar --agent after=build/velmar [--runs 5]

Prints one line per run and the medians as JSON, with the load average."""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)
from console_bench import memory  # noqa: E402
from desktop import Lines, start_bus  # noqa: E402

SERVER = os.path.join(ROOT, "tools", "signaling_server.py")
TRAY_HOST = os.path.join(ROOT, "tests", "support", "dbus", "sni.py")
W, H = 440, 700
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XPending.argtypes = [ctypes.c_void_p]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", XMapEvent), ("pad", ctypes.c_long * 24)]


class MapWatch:
    """MapNotify of the root window's children, read as they come."""

    def __init__(self):
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no display")
        x.XSelectInput(self.d, x.XDefaultRootWindow(self.d), SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self.d, 0)
        self.fd = x.XConnectionNumber(self.d)

    def drain(self):
        event = XEvent()
        while x.XPending(self.d):
            x.XNextEvent(self.d, ctypes.byref(event))

    def size(self, window):
        root = ctypes.c_ulong()
        xy = [ctypes.c_int() for _ in range(2)]
        whbd = [ctypes.c_uint() for _ in range(4)]
        if not x.XGetGeometry(self.d, window, ctypes.byref(root), *map(ctypes.byref, xy),
                              *map(ctypes.byref, whbd)):
            return None
        return whbd[0].value, whbd[1].value

    def wait_map(self, size, timeout):
        """The instant (monotonic) a window of `size` was mapped."""
        deadline = time.monotonic() + timeout
        event = XEvent()
        while True:
            while x.XPending(self.d):
                x.XNextEvent(self.d, ctypes.byref(event))
                if event.type == MAP_NOTIFY:
                    seen = time.monotonic()
                    if self.size(event.map.window) == size:
                        return seen
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no window mapped")
            select.select([self.fd], [], [], left)


def stop(p):
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def one_start(path, home, server, watch, log_path):
    watch.drain()
    env = dict(os.environ, HOME=home)
    with open(log_path, "ab") as out:
        t0 = time.monotonic()
        agent = subprocess.Popen([path, "--server", server], env=env, stdout=out,
                                 stderr=subprocess.STDOUT, start_new_session=True)
    try:
        mapped = watch.wait_map((W, H), 30)
        time.sleep(2.0)
        rss, pss = memory(agent.pid)
        return {"start_ms": (mapped - t0) * 1000, "rss_mib": rss, "pss_mib": pss}
    finally:
        stop(agent)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", action="append", required=True, metavar="NAME=PATH")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    agents = {}
    for a in args.agent:
        name, _, path = a.partition("=")
        agents[name] = os.path.abspath(path)

    bus = start_bus()
    host = Lines("tray host", ["/usr/bin/python3", "-u", TRAY_HOST])
    host.take(lambda l: '"ready"' in l, 10, "the tray host")
    server = Lines("server", ["/usr/bin/python3", "-u", SERVER, "--host", "127.0.0.1",
                              "--port", "0"])
    line = server.take(lambda l: l.startswith("LISTENING "), 15, "the server")
    port = re.fullmatch(r"LISTENING 127\.0\.0\.1:(\d+)", line).group(1)
    url = f"ws://127.0.0.1:{port}/ws"
    watch = MapWatch()
    results = {name: [] for name in agents}
    try:
        homes = {}
        for name, path in agents.items():
            homes[name] = os.path.join(args.work, "home-" + name)
            os.makedirs(homes[name])
            one_start(path, homes[name], url, watch, os.path.join(args.work, name + ".log"))
        for i in range(args.runs):
            for name, path in agents.items():
                r = one_start(path, homes[name], url, watch, os.path.join(args.work, name + ".log"))
                results[name].append(r)
                print(f"run {i + 1} {name:8s} " + "  ".join(f"{k}={v:.1f}" for k, v in r.items()),
                      flush=True)
    finally:
        server.stop()
        host.stop()
        bus.kill()
    summary = {name: {k: round(statistics.median(r[k] for r in runs), 1) for k in runs[0]}
               for name, runs in results.items()}
    print(json.dumps({"runs": args.runs, "median": summary,
                      "load_avg": [round(v, 2) for v in os.getloadavg()]}), flush=True)


if __name__ == "__main__":
    main()
