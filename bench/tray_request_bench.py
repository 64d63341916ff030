"""How long a connection request takes to reach the screen while the agent is
hidden to the menu bar: from the operator's "connect" (asked with the session
password, so the customer must answer) to the request screen visible on the
display. Run through the end-to-end sandbox:

    tests/e2e/sandbox.sh ../../bench/tray_request_bench.py --agent build/velmar [--runs N]

Prints each run and the median; the goal is under 500 ms (the watcher looks
every 400 ms)."""
import argparse
import asyncio
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import tray_e2e as t  # noqa: E402

import gi  # noqa: E402
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

# Window points: the password cell's copy button on the main screen, and the
# request screen's two buttons.
PASSWORD_COPY = (301, 117)
ACCEPT = (310, 300)
REJECT = (131, 300)
ORANGE = (0xF3, 0x75, 0x1E)


def pixel(x, y):
    pb = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(pb.get_pixels()[:3]) if pb else None


def request_on_screen(wid, probe):
    return t.window_state(wid) == "shown" and pixel(*probe) == ORANGE


def operator_connect(port, agent_id, password, sent):
    """Connects as an operator and keeps the connection until `done` is set."""
    import websockets

    done = threading.Event()

    async def go():
        async with websockets.connect(f"ws://127.0.0.1:{port}/operator") as ws:
            sent.append(time.monotonic())
            await ws.send(json.dumps({"op": "connect", "id": agent_id, "password": password,
                                      "operator": "Destek personeli"}))
            while not done.is_set():
                await asyncio.sleep(0.05)
    threading.Thread(target=lambda: asyncio.run(go()), daemon=True).start()
    return done


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agent", required=True)
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--work", required=True)
    args = p.parse_args()
    if not os.environ.get("VELMAR_TRAY_BUS"):
        env = dict(os.environ, VELMAR_TRAY_BUS="1", NO_AT_BRIDGE="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)

    subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    t.until("window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
            t.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
    server, port = t.start_server()
    subprocess.run(["/usr/bin/python3", t.SET_PASSWORD, "kalıcı-Erişim 42"], check=True,
                   stdout=subprocess.DEVNULL)
    w = t.Watcher()
    agent = t.start_agent(args, port)
    w.event("registered", 30)
    agent_id = server.until(lambda l: '"t":"registered"' in l and l.split()[1])
    wid = t.until("window", t.agent_window)
    t.until("window shown", lambda: t.window_state(wid) == "shown")
    time.sleep(0.5)
    t.run("xdotool", "mousemove", "--window", wid, *map(str, PASSWORD_COPY), "click", "1")
    password = t.until("session password copied", lambda: subprocess.run(
        ["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True).stdout.strip())
    log_geometry = t.run("xwininfo", "-id", wid)
    left = int(log_geometry.split("Absolute upper-left X:")[1].split()[0])
    top = int(log_geometry.split("Absolute upper-left Y:")[1].split()[0])

    times = []
    probe = (left + ACCEPT[0], top + ACCEPT[1])
    for n in range(args.runs):
        t.close_window(wid)
        t.until("hidden", lambda: t.window_state(wid) == "hidden")
        time.sleep(random.uniform(0, 0.4))  # any point of the watcher's 400 ms
        sent = []
        done = operator_connect(port, agent_id, password, sent)
        t.until("request on the display", lambda: request_on_screen(wid, probe), 5)
        times.append((time.monotonic() - sent[0]) * 1000)
        print(f"run {n}: {times[-1]:.0f} ms", flush=True)
        if n == 0 and os.environ.get("VELMAR_BENCH_SHOT"):
            subprocess.run(["import", "-window", "root", os.environ["VELMAR_BENCH_SHOT"]])
        # The customer refuses, so that the next request is asked again.
        t.run("xdotool", "mousemove", "--window", wid, *map(str, REJECT), "click", "1")
        t.until("request gone", lambda: pixel(*probe) != ORANGE)
        done.set()
    print(f"median {statistics.median(times):.0f} ms, max {max(times):.0f} ms over {len(times)} runs",
          flush=True)
    agent.stop()
    server.stop()
    w.stop()


if __name__ == "__main__":
    main()
