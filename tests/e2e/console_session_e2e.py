"""A whole support session run from the operator console: the stand-in
signaling server, the agent on one X display (the customer's, with a window
that records the keys reaching it) and "velmar --operator" on the stand-in's
operator page on a second display. The operator connects from the console's
page and the customer accepts in the agent's window; then
- the customer's screen plays in the console;
- Ctrl+C pressed in the console window (real key events on its display)
  arrives on the customer's display as Control+C;
- with the console hidden, a notification the page raises arrives.
Run through sandbox.sh (loopback only); the console's display is the
sandbox's Xvfb, the customer's is started here."""
import argparse
import contextlib
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import cdp  # noqa: E402
import window_e2e  # noqa: E402
from desktop import (Lines, client_origin, focus, is_notify, log, notification_server,  # noqa: E402
                     start_bus, start_wm, until, windows)

# The recording window on the customer's display, clear of the agent's window.
RECORDER = (800, 760, 200, 100)
CONTROL_L, KEY_C = 0xFFE3, 0x63


@contextlib.contextmanager
def on(display):
    """X commands of the block go to `display`."""
    saved = os.environ["DISPLAY"]
    os.environ["DISPLAY"] = display
    try:
        yield
    finally:
        os.environ["DISPLAY"] = saved


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    args.artifacts = os.path.join(args.work, "shots")
    bus = start_bus()
    console_display = os.environ["DISPLAY"]
    wm = start_wm()
    notes = notification_server()

    # The customer: the agent and its window on a display of their own.
    customer = window_e2e.Test(args)
    procs = []
    console = None
    try:
        _, agent_id, port = customer.start_agent()
        customer_display = os.environ["DISPLAY"]
        recorder = Lines("desktop", [args.desktop, "--record", ",".join(map(str, RECORDER))],
                         stdin=True)
        procs.append(recorder)
        recorder.take(lambda l: json.loads(l)["t"] == "ready", 10, "the recording window")
        password = customer.copy_password()

        # The operator: the console on the stand-in's page.
        devtools = cdp.free_port()
        runtime = os.path.join(args.work, "console-runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DISPLAY=console_display, VL_URL=f"http://127.0.0.1:{port}",
                   XDG_RUNTIME_DIR=runtime,
                   QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{devtools}",
                   # The namespace has nothing but loopback.
                   QTWEBENGINE_CHROMIUM_FLAGS="--allow-loopback-in-peer-connection "
                                              "--disable-features=WebRtcHideLocalIpsWithMdns")
        console = subprocess.Popen([args.agent, "--operator"], env=env)
        page = cdp.Endpoint(devtools).page(lambda u: "/operator" in u, 60, "the operator page")

        def ready():
            try:
                return page.evaluate("!!(window.standIn && window.velmar && window.__vlKey)")
            except cdp.Error:
                return False

        until(ready, "the stand-in page in the console", 30)
        page.evaluate(f"""document.getElementById('agent').value = {json.dumps(agent_id)};
          document.getElementById('password').value = {json.dumps(password)};
          document.getElementById('connect').click(); 1""")

        # The customer accepts.
        box = until(customer.shot_is_request, "the request in the customer's window", 20, 0.3)
        x0, y0, x1, y1 = box
        customer.click((x0 + x1) // 2, (y0 + y1) // 2)
        until(lambda: page.evaluate("standIn.state") == "connected", "the session", 30, 0.2)

        playing = """(() => {
          const v = document.getElementById('video');
          return [v.videoWidth, v.videoHeight, v.paused, v.readyState, v.currentTime];
        })()"""
        first = until(lambda: (p := page.evaluate(playing)) and p[0] > 0 and p[3] >= 2 and p,
                      "the customer's screen in the console", 20)
        time.sleep(1)
        later = page.evaluate(playing)
        assert not later[2] and later[4] > first[4], (first, later)
        log(f"ok: the customer's screen plays in the console ({later[0]}x{later[1]})")

        # Ctrl+C on the console's display, with the picture focused.
        with on(console_display):
            main = until(lambda: windows("main") and windows("main")[0], "the console window")
            focus(main)
            x, y = page.evaluate("""(() => {
              const r = document.getElementById('video').getBoundingClientRect();
              return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
            })()""")
            ox, oy = client_origin(main)
            subprocess.run(["xdotool", "mousemove", "--sync", str(ox + x), str(oy + y), "click", "1"],
                           check=True)
            until(lambda: page.evaluate("document.activeElement.id") == "video", "the picture's focus")
            time.sleep(0.5)  # the page switches capture on when the picture gets the focus
            recorder.quiet(lambda l: False, 0.3)  # what came before
            # Which way the keys take: the hook hands C to __vlKey; the page
            # sees only what the hook lets through.
            page.evaluate("""window.domKeys = []; window.hookKeys = [];
              addEventListener('keydown', (e) => domKeys.push(e.code), true);
              const handOn = window.__vlKey;
              window.__vlKey = (code, down) => { hookKeys.push([code, down]); handOn(code, down); };
              1""")
            subprocess.run(["xdotool", "key", "--delay", "50", "ctrl+c"], check=True)
        keys = []
        while len(keys) < 4:
            m = json.loads(recorder.take(lambda l: json.loads(l)["t"] == "key", 10,
                                         "keys on the customer's display"))
            keys.append(m)
        recorder.quiet(lambda l: json.loads(l)["t"] == "key", 0.5)
        # C goes down while Control is held, and both come up. (The caught C
        # travels through the console's hook, Control straight through the
        # page: their releases may arrive in either order.)
        presses = [m for m in keys if m["d"]]
        assert [m["keysym"] for m in presses] == [CONTROL_L, KEY_C], keys
        assert presses[1]["state"] & 4, keys  # ControlMask
        assert sorted(m["keysym"] for m in keys if not m["d"]) == [KEY_C, CONTROL_L], keys
        hooked = page.evaluate("[hookKeys, domKeys]")
        assert hooked == [[["KeyC", True], ["KeyC", False]], ["ControlLeft"]], hooked
        log("ok: Ctrl+C in the console, caught by its hook, arrives on the customer's display as Control+C")

        # Hidden, the page's timers run on and its notifications show.
        page.evaluate("""setTimeout(() => velmar.invoke('notify',
          {title: 'Yeni talep', body: 'Oturum sürüyor'}), 1500); 1""")
        with on(console_display):
            focus(main)
            subprocess.run(["xdotool", "key", "alt+F4"], check=True)
            until(lambda: not windows("main"), "the console to hide")
        hidden_at = time.monotonic()
        notice = json.loads(notes.take(lambda l: is_notify(l), 10, "the background notice"))
        assert notice["summary"] == "Velmar arka planda", notice
        note = json.loads(notes.take(lambda l: is_notify(l), 10, "the page's notification"))
        assert (note["summary"], note["body"]) == ("Yeni talep", "Oturum sürüyor"), note
        with on(console_display):
            assert not windows("main"), "the console is still hidden"
        assert page.evaluate("standIn.state") == "connected"
        log(f"ok: a notification arrives {time.monotonic() - hidden_at:.1f} s after the console hid")
        log("PASS")
    finally:
        if console and console.poll() is None:
            console.kill()
            console.wait()
        for p in procs:
            p.stop()
        customer.stop()
        notes.stop()
        wm.terminate()
        bus.kill()


if __name__ == "__main__":
    main()
