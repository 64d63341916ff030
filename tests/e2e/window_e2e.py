"""The customer window as a person uses it: the real agent against the
stand-in signaling server, the operator in headless Chromium, the window on
its own Xvfb under openbox, driven with xdotool. Screenshots of the main,
settings, request and session screens are kept; "Kabul et" starts a session,
"Reddet" refuses one, and with a permanent-access password stored and a tray
host on a private session bus, closing hides the window and a request brings
it back. Run through sandbox.sh (loopback only)."""
import argparse
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SERVER = os.path.join(ROOT, "tools", "signaling_server.py")
SET_PASSWORD = os.path.join(ROOT, "tools", "set_access_password.py")
OPERATOR = os.path.join(HERE, "operator_chromium.js")
TRAY_HOST = os.path.join(ROOT, "tests", "support", "dbus", "sni.py")
W, H = 440, 700
ORANGE = (0xF3, 0x75, 0x1E)


def log(*a):
    print("[window-e2e]", *a, file=sys.stderr, flush=True)


def until(what, check, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


class Lines:
    """A child whose stdout lines are collected on a thread."""

    def __init__(self, cmd, **kw):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, encoding="utf-8", start_new_session=True, **kw)
        self.lines = []
        self.fresh = queue.Queue()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))
            self.fresh.put(None)

    def send(self, obj):
        self.proc.stdin.write(json.dumps(obj) + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


class Test:
    def __init__(self, args):
        self.args = args
        self.procs = []
        os.makedirs(args.artifacts, exist_ok=True)

    # ---- the desktop ----

    def start_display(self):
        # A screen taller than the window with its title bar.
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x900x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                                stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        num = os.read(r, 16).decode().strip()
        os.environ["DISPLAY"] = f":{num}"
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        until("window manager", lambda: "_NET_SUPPORTING_WM_CHECK" in subprocess.run(
            ["xprop", "-root"], capture_output=True, text=True).stdout, 10)

    def window(self):
        # The 440 x 700 one: xdotool matches names without case, and the
        # menu-bar icon's toolkit has a hidden "velmar" window of its own.
        for w in subprocess.run(["xdotool", "search", "--name", "^Velmar$"], capture_output=True,
                                text=True).stdout.split():
            geo = subprocess.run(["xdotool", "getwindowgeometry", w], capture_output=True,
                                 text=True).stdout
            if f"Geometry: {W}x{H}" in geo:
                return w
        return None

    def info(self):
        return subprocess.run(["xwininfo", "-id", self.win], capture_output=True, text=True).stdout

    def origin(self):
        text = self.info()
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", text).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", text).group(1))
        return x, y

    def viewable(self):
        return "IsViewable" in self.info()

    def click(self, x, y):
        ox, oy = self.origin()
        subprocess.run(["xdotool", "mousemove", str(ox + x), str(oy + y)], check=True)
        time.sleep(0.15)
        subprocess.run(["xdotool", "click", "1"], check=True)
        time.sleep(0.3)

    def shot(self, name):
        path = os.path.join(self.args.artifacts, name + ".png")
        x, y = self.origin()
        subprocess.run(["import", "-window", "root", "-crop", f"{W}x{H}+{x}+{y}", "+repage", path],
                       check=True)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        assert len(raw) == W * H * 3, f"{name}: window is not {W} x {H}"
        log("screenshot", path)
        return raw

    @staticmethod
    def orange_button(raw):
        """The bounding box of the filled orange button (long orange runs that
        are not a card's border line)."""
        box = None
        for y in range(H):
            run = 0
            for x in range(W + 1):
                i = (y * W + x) * 3
                hit = x < W and tuple(raw[i:i + 3]) == ORANGE
                if hit:
                    run += 1
                    continue
                if 60 <= run <= 300:
                    x0, x1 = x - run, x - 1
                    box = (min(box[0], x0), min(box[1], y), max(box[2], x1), max(box[3], y)) \
                        if box else (x0, y, x1, y)
                run = 0
        return box

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                              text=True).stdout

    # ---- the agent's side ----

    def agent_says(self, t, sid=None):
        out = []
        for at, line in list(self.server.lines):
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[0] == "AGENT-IN":
                try:
                    m = json.loads(parts[2])
                except ValueError:
                    continue
                if m.get("t") == t and (sid is None or m.get("sid") == sid):
                    out.append((at, m))
        return out

    def to_agent(self, t):
        return [json.loads(l.split(" ", 2)[2]) for _, l in list(self.server.lines)
                if l.startswith("AGENT-OUT ") and f'"t":"{t}"' in l]

    def page(self, t):
        out = []
        for _, line in list(self.operator.lines):
            try:
                m = json.loads(line)
            except ValueError:
                continue
            if m.get("t") == t:
                out.append(m)
        return out

    def copy_password(self):
        # The password cell's copy button; the digits go on the clipboard
        # without the space.
        self.click(301, 117)
        pw = until("password on the clipboard",
                   lambda: re.fullmatch(r"\d{6}", self.clipboard()) and self.clipboard(), 5)
        return pw

    def shot_is_request(self, name="request-probe"):
        """The request screen: its orange "Kabul et" sits in the right column."""
        box = self.orange_button(self.shot(name))
        return box and box[0] > W // 2 and box

    def ask(self, agent_id, password):
        before = len(self.agent_says("ask"))
        self.connect_sent = time.monotonic()
        self.operator.send({"t": "connect", "id": agent_id, "password": password})
        at, msg = until("ask", lambda: len(self.agent_says("ask")) > before
                        and self.agent_says("ask")[-1], 15)
        return at, msg["sid"]

    def start_agent(self):
        """The desktop, a tray host, the stand-in server and the agent with a
        permanent-access password; returns the agent, its ID and the port."""
        self.start_display()
        host = Lines(["/usr/bin/python3", "-u", TRAY_HOST])
        self.procs.append(host.proc)
        until("tray host", lambda: any('"ready"' in l for _, l in host.lines), 10)

        subprocess.run(["/usr/bin/python3", SET_PASSWORD, "kalıcı-Erişim 42"], check=True,
                       stdout=subprocess.DEVNULL)
        self.server = Lines(["/usr/bin/python3", "-u", SERVER, "--host", "127.0.0.1", "--port", "0"])
        self.procs.append(self.server.proc)
        port = until("server", lambda: [m.group(1) for _, l in self.server.lines
                                        if (m := re.fullmatch(r"LISTENING 127\.0\.0\.1:(\d+)", l))], 15)[0]
        out = open(os.path.join(self.args.work, "agent.out"), "wb")
        agent = subprocess.Popen([self.args.agent, "--server", f"ws://127.0.0.1:{port}/ws"],
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(agent)
        agent_id = until("registered", lambda: self.to_agent("registered"), 20)[0]["id"]
        self.win = until("window", self.window, 10)
        until("window shown", self.viewable, 10)
        # The first frame follows the fonts and the menu-bar icon.
        until("main screen drawn", lambda: self.orange_button(self.shot("main")), 20, step=0.5)
        return agent, agent_id, port

    def start_operator(self, port):
        self.operator = Lines(["node", OPERATOR, f"http://127.0.0.1:{port}/"])
        self.procs.append(self.operator.proc)
        until("operator page", lambda: self.page("ready"), 60)

    def run(self):
        agent, agent_id, port = self.start_agent()

        password = self.copy_password()
        log("session password from the copy button:", password)

        self.click(167, 561)  # "Ayarla"
        self.shot("settings")
        self.click(40, 98)  # "← Geri"
        self.shot("main-again")

        self.start_operator(port)

        # Accept.
        _, sid = self.ask(agent_id, password)
        time.sleep(0.5)
        x0, y0, x1, y1 = until("request screen", lambda: self.orange_button(self.shot("request")), 5)
        assert x0 > W // 2, f"'Kabul et' not in the right column: {(x0, y0, x1, y1)}"
        self.click((x0 + x1) // 2, (y0 + y1) // 2)
        until("session connected", lambda: [s for s in self.page("state")
                                            if s.get("sid") == sid and s["state"] == "connected"], 30)
        time.sleep(0.8)
        self.shot("session")
        self.operator.send({"t": "hangup"})
        until("session over", lambda: self.agent_says("bye", sid), 15)
        time.sleep(0.8)

        # Reject: the left column, mirrored.
        password = self.copy_password()
        _, sid = self.ask(agent_id, password)
        time.sleep(0.5)
        x0, y0, x1, y1 = until("request screen", lambda: self.orange_button(self.shot("request-2")), 5)
        self.click(W - (x0 + x1) // 2, (y0 + y1) // 2)
        until("reject", lambda: self.agent_says("reject", sid), 10)
        assert not self.page("state") or not [s for s in self.page("state")
                                              if s.get("sid") == sid and s["state"] == "connected"]
        time.sleep(0.5)

        # Closing hides to the tray host; a request brings the window back.
        password = self.copy_password()
        subprocess.run(["xdotool", "windowactivate", "--sync", self.win, "key", "alt+F4"], check=True)
        until("window hidden", lambda: not self.viewable(), 5)
        time.sleep(1.0)
        assert agent.poll() is None, "closing with a stored password ended the agent"
        asked_at, sid = self.ask(agent_id, password)
        until("window back", self.viewable, 5, step=0.01)
        back = time.monotonic() - asked_at
        log(f"window back {back * 1000:.0f} ms after the agent's ask")
        assert back < 1.5, f"the hidden window came back only after {back:.2f} s"
        time.sleep(0.5)
        x0, y0, x1, y1 = until("request screen",
                               lambda: self.orange_button(self.shot("request-from-tray")), 5)
        self.click(W - (x0 + x1) // 2, (y0 + y1) // 2)
        until("reject", lambda: self.agent_says("reject", sid), 10)

        os.killpg(agent.pid, signal.SIGTERM)
        assert agent.wait(10) == 0, f"agent exit status {agent.returncode}"
        log("PASS")

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    p.kill()
                p.wait()


def main(kind=None, add_arguments=None):
    """Runs `kind` (a Test), whose own options `add_arguments` adds."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--artifacts", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "shots"))
    ap.add_argument("--work", required=True)
    if add_arguments:
        add_arguments(ap)
    args = ap.parse_args()
    if not os.environ.get("VELMAR_WINDOW_BUS"):
        # A private session bus for the tray host, gone when the test ends.
        env = dict(os.environ, VELMAR_WINDOW_BUS="1", NO_AT_BRIDGE="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    test = (kind or Test)(args)
    try:
        test.run()
        return 0
    except (AssertionError, subprocess.SubprocessError) as e:
        log("FAIL:", e)
        try:
            with open(os.path.join(args.work, "agent.out"), encoding="utf-8", errors="replace") as f:
                log("agent output:\n" + f.read()[-3000:])
        except OSError:
            pass
        return 1
    finally:
        test.stop()


if __name__ == "__main__":
    sys.exit(main())
