"""Ctrl+C pressed on the console's display to the page's __vlKey call (a
measurement, not a test): "velmar --operator" on a local page that turns key
capture on, its window focused under openbox; each C press and release is a
real key event (XTest) while Control is held, and the page notes when its
__vlKey saw it. The path: X server, Qt's event filter (the key hook), the
forwarding thread, the GUI thread's runJavaScript, the renderer. Page and
script clocks are matched over the DevTools endpoint before the presses
(the offset of the quickest of 50 readings). Runs inside the end-to-end
sandbox (own Xvfb, loopback only):

    tests/e2e/sandbox.sh ../../bench/console_key_latency.py --console build/velmar [--presses 300] [--moving]

With --moving the page repaints its whole window at every frame meanwhile, as
while a picture plays: the console's GUI thread is then busy. Prints
p50/p95/p99/max for presses and releases as JSON, with the load average."""
import argparse
import ctypes
import ctypes.util
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import cdp  # noqa: E402
from desktop import focus, serve_pages, start_bus, start_wm, until, windows  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>Tuşlar</title>
<body><p>Tuş ölçümü</p><script>
window.keyTimes = [];
window.__vlKey = (code, down) => keyTimes.push([code, down, performance.timeOrigin + performance.now()]);
window.captureOn = window.velmar.invoke('capture', {on: true}).then(() => true);
if (%(moving)s) {
  // The whole window repainted at every frame, as while the customer's
  // screen plays.
  const c = document.createElement('canvas');
  c.width = innerWidth; c.height = innerHeight;
  c.style = 'position: fixed; left: 0; top: 0';
  document.body.append(c);
  const g = c.getContext('2d');
  const draw = (t) => {
    for (let i = 0; i < 16; i++) {
      g.fillStyle = `hsl(${(t / 4 + i * 22) %% 360}, 80%%, 50%%)`;
      g.fillRect(0, i * c.height / 16, c.width, c.height / 16 + 1);
    }
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
}
</script>"""

XK_CONTROL_L, XK_C = 0xFFE3, 0x63

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def clock_offset(page):
    """The page's wall clock minus this process's, in ms."""
    best = None
    for _ in range(50):
        t0 = time.time() * 1000
        page_now = page.evaluate("performance.timeOrigin + performance.now()")
        t1 = time.time() * 1000
        if best is None or t1 - t0 < best[0]:
            best = (t1 - t0, page_now - (t0 + t1) / 2)
    return best[1], best[0]


def pct(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--presses", type=int, default=300)
    ap.add_argument("--moving", action="store_true",
                    help="the page repaints the whole window at every frame")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    bus = start_bus()
    wm = start_wm()
    page = PAGE % {"moving": "true" if args.moving else "false"}
    server = serve_pages(lambda path: page)
    devtools = cdp.free_port()
    runtime = os.path.join(args.work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, VL_URL=f"http://127.0.0.1:{server.server_address[1]}",
               XDG_RUNTIME_DIR=runtime, QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{devtools}")
    console = subprocess.Popen([os.path.abspath(args.console), "--operator"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        page = cdp.Endpoint(devtools).page(lambda u: u.endswith("/operator"), 60, "the page")
        until(lambda: page.evaluate("window.captureOn || false"), "key capture", 30)
        main_window = until(lambda: windows("main") and windows("main")[0], "the console window")
        focus(main_window)
        time.sleep(0.5)
        offset, rtt = clock_offset(page)

        d = x11.XOpenDisplay(None)
        control = x11.XKeysymToKeycode(d, XK_CONTROL_L)
        c = x11.XKeysymToKeycode(d, XK_C)

        def key(code, down):
            t = time.time() * 1000
            xtst.XTestFakeKeyEvent(d, code, down, 0)
            x11.XFlush(d)
            return t

        pressed, released = [], []
        for _ in range(args.presses):
            key(control, True)
            time.sleep(0.02)
            pressed.append(key(c, True))
            time.sleep(random.uniform(0.03, 0.06))
            released.append(key(c, False))
            time.sleep(0.02)
            key(control, False)
            time.sleep(random.uniform(0.03, 0.06))
        time.sleep(1)
        seen = page.evaluate("keyTimes")
        downs = [t for code, down, t in seen if code == "KeyC" and down]
        ups = [t for code, down, t in seen if code == "KeyC" and not down]
        if len(downs) != len(pressed) or len(ups) != len(released):
            raise SystemExit(f"{len(pressed)} presses and {len(released)} releases, "
                             f"__vlKey saw {len(downs)} and {len(ups)}: {seen[:6]}")

        def figures(sent, got):
            lat = [g - offset - s for s, g in zip(sent, got)]
            return {"p50_ms": round(pct(lat, 50), 2), "p95_ms": round(pct(lat, 95), 2),
                    "p99_ms": round(pct(lat, 99), 2), "max_ms": round(max(lat), 2)}

        print(json.dumps({"presses": args.presses, "moving": args.moving, "press": figures(pressed, downs),
                          "release": figures(released, ups),
                          "clock_offset_ms": round(offset, 2), "clock_rtt_ms": round(rtt, 2),
                          "load_avg": [round(v, 2) for v in os.getloadavg()]}), flush=True)
    finally:
        console.kill()
        console.wait()
        server.shutdown()
        wm.terminate()
        bus.kill()


if __name__ == "__main__":
    main()
