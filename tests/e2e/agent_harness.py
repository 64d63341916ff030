"""What the whole-agent end-to-end drivers share: the agent, the stand-in
signaling server and the operator page in headless Chromium as processes,
waits on what they report, and one admitted session up to a decoded screen."""
import asyncio
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SERVER = os.path.join(ROOT, "tools", "signaling_server.py")
SET_PASSWORD = os.path.join(ROOT, "tools", "set_access_password.py")
OPERATOR = os.path.join(HERE, "operator_chromium.js")
ACCESS_PASSWORD = "kalıcı-Erişim 42"
COLOURS = {"red": (255, 0, 0), "blue": (0, 0, 255), "green": (0, 255, 0)}
TAG = "[e2e]"


def log(*a):
    print(TAG, *a, file=sys.stderr, flush=True)


def close_to(rgb, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


def app_dir():
    return os.path.join(os.environ["HOME"], "Library", "Application Support", "Velmar")


def agent_log():
    try:
        with open(os.path.join(app_dir(), "agent.log"), encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def write_identity():
    """A permanent-access credential, stored with the trial tool."""
    subprocess.run(["/usr/bin/python3", SET_PASSWORD, ACCESS_PASSWORD], check=True,
                   stdout=subprocess.DEVNULL)


class AgentRun:
    """One run of the agent against the stand-in and the operator page."""

    def __init__(self, args):
        self.args = args
        self.changed = asyncio.Event()
        self.server_lines = []  # (kind, id, message or text)
        self.operator = None
        self.page = {}  # the current operator page's reports
        self.procs = []
        self.agent = None

    def note(self):
        self.changed.set()

    async def until(self, what, check, timeout):
        deadline = time.monotonic() + timeout
        while True:
            value = check()
            if value:
                log("ok:", what)
                return value
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}; "
                                     f"page={self.summary()}")
            self.changed.clear()
            try:
                await asyncio.wait_for(self.changed.wait(), min(left, 0.5))
            except asyncio.TimeoutError:
                pass

    def summary(self):
        s = {k: v for k, v in self.page.items() if k not in ("input", "file", "agent")}
        s["agent"] = [m.get("t") for m in self.page.get("agent", [])]
        s["frames"] = s.get("frames", [])[-3:]
        s["input"] = [m for m in self.page.get("input", []) if m.get("t") != "clip"][-5:]
        s["file"] = self.page.get("file", [])[-5:]
        return s

    # ---- processes ----

    async def start(self, name, *cmd, **kw):
        proc = await asyncio.create_subprocess_exec(*cmd, start_new_session=True, **kw)
        self.procs.append((name, proc))
        return proc

    async def start_server(self, operator_bye=True):
        cmd = ["/usr/bin/python3", "-u", SERVER, "--host", "127.0.0.1", "--port", "0"]
        if not operator_bye:
            cmd.append("--no-operator-bye")
        proc = await self.start("server", *cmd, stdout=subprocess.PIPE)
        first = await asyncio.wait_for(proc.stdout.readline(), 15)
        m = re.fullmatch(rb"LISTENING 127\.0\.0\.1:(\d+)\n", first)
        assert m, f"stand-in server did not start: {first!r}"
        asyncio.ensure_future(self.pump_server(proc))
        return int(m.group(1))

    async def pump_server(self, proc):
        while line := await proc.stdout.readline():
            text = line.decode("utf-8", "replace").rstrip("\n")
            parts = text.split(" ", 2)
            if len(parts) == 3 and parts[0] in ("AGENT-IN", "AGENT-OUT"):
                try:
                    msg = json.loads(parts[2])
                except (ValueError, RecursionError):  # Python's reader has a depth limit too
                    msg = parts[2]
                self.server_lines.append((parts[0], parts[1], msg))
            else:
                self.server_lines.append((text, None, None))
            self.note()

    def from_agent(self, t, sid=None):
        return [m for kind, _, m in self.server_lines if kind == "AGENT-IN"
                and isinstance(m, dict) and m.get("t") == t and (sid is None or m.get("sid") == sid)]

    def to_agent(self, t, sid=None):
        return [m for kind, _, m in self.server_lines if kind == "AGENT-OUT"
                and isinstance(m, dict) and m.get("t") == t and (sid is None or m.get("sid") == sid)]

    async def start_agent(self, port, window_away=False):
        """Starts the agent; with `window_away` its window is moved off the
        screen once it shows, so that it covers neither the screen the tests read nor their
        own windows (no window manager runs here to place it)."""
        env = dict(os.environ)
        env.pop("XDG_CONFIG_HOME", None)  # the launch entry goes under the test's HOME
        out = open(os.path.join(self.args.work, "agent.out"), "wb")
        self.agent = await self.start("agent", self.args.agent, "--server",
                                      f"ws://127.0.0.1:{port}/ws", env=env, stdout=out,
                                      stderr=subprocess.STDOUT)
        await self.until("agent registered", lambda: self.to_agent("registered"), 20)
        if window_away:
            await self.move_window_away()
        return self.to_agent("registered")[-1]["id"]

    async def move_window_away(self):
        # The window places itself once it has drawn: move it until it stays.
        deadline, stayed = time.monotonic() + 20, 0
        while stayed < 3:
            assert time.monotonic() < deadline, "agent window did not move off the screen"
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.agent.pid)], capture_output=True, text=True)
            for wid in found.stdout.split():
                subprocess.run(["xdotool", "windowmove", wid, "4000", "4000"],
                               capture_output=True)
            geometry = [subprocess.run(["xdotool", "getwindowgeometry", wid],
                                       capture_output=True, text=True).stdout
                        for wid in found.stdout.split()]
            stayed = stayed + 1 if geometry and all("4000,4000" in g for g in geometry) else 0
            await asyncio.sleep(0.3)

    async def start_operator(self, url, downloads=None, console_stub=False):
        cmd = ["node", OPERATOR, url] + ([downloads] if downloads else []) + \
            (["--console-stub"] if console_stub else [])
        proc = await self.start("operator", *cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.operator = proc
        page = self.page = {"states": [], "frames": [], "agent": [], "ready": False,
                            "input": [], "file": [], "attrs": {}, "done": [], "downloads": []}

        async def pump():
            while line := await proc.stdout.readline():
                try:
                    msg = json.loads(line)
                except ValueError:
                    log("operator noise:", line[:200])
                    continue
                t = msg.get("t")
                if t == "ready":
                    page["ready"] = True
                elif t == "state":
                    page["states"].append(msg["state"])
                    page["sid"] = msg.get("sid")
                elif t == "frame":
                    page["frames"].append((msg["sid"], msg["rgb"]))
                elif t == "agent":
                    page["agent"].append(msg["msg"])
                elif t in ("input", "file"):
                    page[t].append(msg["msg"])
                elif t == "attrs":
                    page["attrs"] = msg["attrs"]
                elif t == "done":
                    page["done"].append(msg)
                elif t == "download":
                    page["downloads"].append(msg)
                elif t == "error":
                    log("operator driver error:", msg.get("text"))
                    page["error"] = msg.get("text")
                self.note()
            page["gone"] = True
            self.note()

        asyncio.ensure_future(pump())
        await self.until("operator page loaded", lambda: page["ready"] or page.get("gone"), 60)
        assert page["ready"], "the operator's browser driver ended before the page loaded"
        # playwright starts the browser in a process group of its own.
        with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
            page["browser"] = [int(pid) for pid in f.read().split()]

    def tell_operator(self, obj):
        self.operator.stdin.write((json.dumps(obj) + "\n").encode())

    async def operator_does(self, obj, timeout=30):
        """Sends one command to the page driver and waits until it is carried out."""
        before = len(self.page["done"])
        self.tell_operator(obj)
        await self.until(f"operator {obj['t']}", lambda: len(self.page["done"]) > before
                         or self.page.get("error") or self.page.get("gone"), timeout)
        assert not self.page.get("error"), self.page["error"]
        return self.page["done"][before]

    def kill_operator(self):
        """The browser goes at once, without a word to anyone."""
        for pid in self.page["browser"] + [self.operator.pid]:
            try:
                os.killpg(os.getpgid(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass

    async def stop_all(self):
        for name, proc in reversed(self.procs):
            if proc.returncode is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM if name == "agent" else signal.SIGKILL)
                except ProcessLookupError:
                    continue
                try:
                    await asyncio.wait_for(proc.wait(), 10)
                except asyncio.TimeoutError:
                    log(name, "did not end on its signal; killing it")
                    os.killpg(proc.pid, signal.SIGKILL)
                    await proc.wait()

    # ---- steps ----

    def saw_colour(self, sid, name):
        return lambda: any(s == sid for s, _ in self.page["frames"][-1:]) and \
            close_to(self.page["frames"][-1][1], COLOURS[name])

    async def connect(self, agent_id, colour, password=ACCESS_PASSWORD):
        """One admitted session up to a decoded screen; returns its sid."""
        self.tell_operator({"t": "connect", "id": agent_id, "password": password})
        before = len(self.to_agent("connect"))
        await self.until("connect relayed to the agent", lambda: len(self.to_agent("connect")) > before, 10)
        sid = self.to_agent("connect")[-1]["sid"]
        await self.until("page connected", lambda: self.page.get("sid") == sid
                         and self.page["states"][-1:] == ["connected"], 30)
        line = f"Sürekli erişim parolasıyla bağlantı: Destek personeli, oturum {sid}"
        assert line in agent_log(), f"agent did not log {line!r}:\n{agent_log()}"
        assert not self.from_agent("ask", sid), "agent asked though the permanent password was given"
        assert not self.from_agent("reject", sid), "agent rejected the permanent password"
        assert self.from_agent("offer", sid), "no offer seen at the stand-in"
        await self.until(f"{colour} screen decoded", self.saw_colour(sid, colour), 20)
        return sid

    async def ended(self, sid, within, relayed_bye):
        started = time.monotonic()
        await self.until(f"agent's bye for {sid}", lambda: self.from_agent("bye", sid), within)
        took = time.monotonic() - started
        log(f"session {sid} ended {took:.1f} s after the operator left")
        line = f"Oturum bitti: {sid} (kuruldu: true)"
        await self.until("end of session logged", lambda: line in agent_log(), 5)
        bye = self.from_agent("bye", sid)[0]
        assert "reason" not in bye, f"session ended with an error: {bye}"
        assert bool(self.to_agent("bye", sid)) == relayed_bye, \
            f"stand-in relayed bye: {self.to_agent('bye', sid)}; expected {relayed_bye}"

    async def stop_agent(self):
        """The agent ends cleanly on SIGTERM, having logged no stream or session error."""
        text = agent_log()
        for bad in ("EKRAN AKIŞI HATASI", "OTURUM HATASI"):
            assert bad not in text, f"{bad!r} in agent.log:\n{text}"
        assert self.agent.returncode is None, "agent ended by itself"
        os.killpg(self.agent.pid, signal.SIGTERM)
        try:
            await asyncio.wait_for(self.agent.wait(), 10)
        except asyncio.TimeoutError:
            raise AssertionError("agent did not end on SIGTERM")
        assert self.agent.returncode == 0, f"agent exit status {self.agent.returncode}"


    def dump(self):
        """What helps after a failure: the exchange, the agent's log and output."""
        log("stand-in:\n" + "\n".join(f"{k} {i or ''} {m if m is not None else ''}"[:400]
                                       for k, i, m in self.server_lines if m is None or
                                       not (isinstance(m, dict) and m.get("t") == "ice")))
        log("agent.log:\n" + agent_log())
        try:
            with open(os.path.join(self.args.work, "agent.out"), encoding="utf-8",
                      errors="replace") as f:
                log("agent output:\n" + f.read()[-4000:])
        except OSError:
            pass


def run(test, scenario):
    """Runs the coroutine function `scenario` and exits with the driver's status."""
    async def main():
        try:
            await scenario()
            log("PASS")
            return 0
        except (AssertionError, asyncio.TimeoutError) as e:
            log("FAIL:", e or type(e).__name__)
            test.dump()
            return 1
        finally:
            await test.stop_all()

    sys.exit(asyncio.run(main()))
