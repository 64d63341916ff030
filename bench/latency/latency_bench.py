"""Screen-to-display latency of the video stream, measured from outside: this
Xvfb screen is streamed to an operator; a patch of the screen changes colour
at known instants and the operator's page reports when it handed the frame
that carries the change to its compositor (requestVideoFrameCallback's
presentationTime; the screen shows it at the next refresh, at most 16.7 ms
later). Three set-ups:
  --harness   the session harness (the real peer session, capture and
              encoder) streams to headless Chromium, signaling on JSON lines;
  --agent VELMAR --operator console
              the real agent, against the stand-in signaling server, streams
              to "velmar --operator" on the stand-in's operator page (on an
              Xvfb of its own, driven over its DevTools endpoint); the
              customer accepts in the agent's window;
  --agent VELMAR --operator chromium
              the same with the stand-in's page in headless Chromium
              (tests/e2e/operator_chromium.js): the console's engine against
              Debian's Chromium on the same path.
The frame watcher (frames.js) is the same in all three. Run inside
tests/e2e/sandbox.sh (loopback-only namespace, own Xvfb of VELMAR_E2E_SCREEN
size, the screen that is streamed).

Prints one line per case with p50/p95 of change -> presented and a breakdown:
  to_receive  change -> last packet of the frame received (capture wake-up,
              grab, conversion, encode, appsrc/payloader, network)
  to_present  received -> presented (jitter buffer, decode, render queue)
and, for comparison, expected_display_p50/p95 from the callback's
expectedDisplayTime. In Debian's Chromium that one is only an estimate: when
the stream asks for frames to be shown at once (playout delay zero), on a
screen that changes now and then it lands up to one frame interval (hundreds
of milliseconds) before or after the frame's hand-over, and even before the
frame was received; the console's engine (Chromium 102) gives the same value
as presentationTime. Then the browser's own per-frame averages from getStats
(jitter buffer delay and target, decode time; null where the browser does
not report one), the frame rate, the agent's CPU and the operator's (its
whole process tree; shares of one core) over the run, whether the answer
took the playout-delay extension, and the page's wall clock against this
script's (with the round trip of the reading; the times above are not
corrected by it). --detail adds one line per change on
standard error, with the media time since the frame shown before and the
jitter buffer's target."""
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
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xpaint  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "bench"))
import console_bench  # noqa: E402

PLAYOUT_DELAY = "rtp-hdrext/playout-delay"
PATCH = (60, 60, 160, 160)
CONSOLE_SCREEN = "1600x1000x24"
# The stand-in page's answers without the playout-delay extension (the page
# sends the answer it set).
WITHOUT_PLAYOUT_DELAY = """(() => {
  const create = RTCPeerConnection.prototype.createAnswer;
  RTCPeerConnection.prototype.createAnswer = async function (...a) {
    const d = await create.apply(this, a);
    const sdp = d.sdp.split('\\r\\n').filter((l) => !l.includes('%s')).join('\\r\\n');
    return {type: d.type, sdp};
  };
  return 1;
})()""" % PLAYOUT_DELAY

COLOURS = [(255, 0, 0), (0, 0, 255), (0, 200, 0), (255, 255, 0), (255, 0, 255), (0, 255, 255)]


def log(*a):
    print("[latency]", *a, file=sys.stderr, flush=True)


def close_to(rgb, want, tol=60):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


def pct(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = (len(values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(pid):
    """CPU time of the process and its descendants alive now."""
    total = 0.0
    for p in console_bench.tree(pid):
        try:
            total += cpu_seconds(p)
        except OSError:
            pass
    return total


class Lines:
    def __init__(self, proc, name):
        self.proc, self.name = proc, name

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())


class HarnessAndChromium:
    """The session harness in the agent's place, headless Chromium as the
    operator; their signaling passes through here as JSON lines."""

    async def start(self, args):
        self.agent = await asyncio.create_subprocess_exec(
            args.harness, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.peer = await asyncio.create_subprocess_exec(
            "node", os.path.join(HERE, "latency_peer.js"), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE)
        self.pid = self.agent.pid
        self.operator_pid = self.peer.pid
        to_agent, self.to_peer = Lines(self.agent, "agent"), Lines(self.peer, "peer")
        self.shown = asyncio.Queue()
        self._stats = asyncio.Queue()
        self._clock = asyncio.Queue()
        self.playout_delay = None
        connected = asyncio.Event()

        async def pump_agent():
            while line := await self.agent.stdout.readline():
                msg = json.loads(line)
                if msg.get("t") in ("offer", "ice"):
                    self.to_peer.send(msg)

        async def pump_peer():
            while line := await self.peer.stdout.readline():
                msg = json.loads(line)
                t = msg.get("t")
                if t == "answer" and args.without_playout_delay:
                    msg["sdp"] = "".join(
                        line for line in msg["sdp"].splitlines(keepends=True)
                        if PLAYOUT_DELAY not in line)
                if t == "answer":
                    self.playout_delay = PLAYOUT_DELAY in msg["sdp"]
                if t in ("answer", "ice"):
                    to_agent.send(msg)
                elif t == "state" and msg["state"] == "connected":
                    connected.set()
                elif t == "shown":
                    await self.shown.put(msg)
                elif t == "stats":
                    await self._stats.put(msg["stats"])
                elif t == "clock":
                    await self._clock.put(msg["now"])

        asyncio.ensure_future(pump_agent())
        asyncio.ensure_future(pump_peer())
        await asyncio.wait_for(connected.wait(), 30)
        self.to_peer.send({"t": "probe", "at": [PATCH[0] + PATCH[2] // 2,
                                                PATCH[1] + PATCH[3] // 2]})

    async def stats(self):
        self.to_peer.send({"t": "stats"})
        return await asyncio.wait_for(self._stats.get(), 10)

    async def page_clock(self):
        self.to_peer.send({"t": "clock"})
        return await asyncio.wait_for(self._clock.get(), 10)

    async def stop(self):
        self.agent.stdin.write(b'{"t":"bye"}\n')
        try:
            await asyncio.wait_for(self.agent.wait(), 10)
        except asyncio.TimeoutError:
            self.agent.kill()
        self.peer.kill()


class AgentAndStandIn:
    """The real agent on this display against the stand-in signaling server,
    and the stand-in's operator page in `host`: "velmar --operator" on an
    Xvfb of its own, driven over its DevTools endpoint ("console"), or
    headless Chromium driven by the end-to-end tests' operator_chromium.js
    ("chromium"). The customer accepts in the agent's window. The set-up is
    synchronous (the end-to-end tests' tools), before the measurement's
    event loop runs."""

    def __init__(self, args, host):
        import desktop
        import window_e2e

        class Customer(window_e2e.Test):
            # The agent's desktop is the sandbox's screen, the one streamed.
            def start_display(self):
                self.procs.append(desktop.start_wm())

        self.host = host
        self.bus = desktop.start_bus()
        self.customer = Customer(argparse.Namespace(
            agent=os.path.abspath(args.agent), work=args.work,
            artifacts=os.path.join(args.work, "shots")))
        self.console = self.console_xvfb = None
        try:
            self._set_up(args, desktop)
        except BaseException:
            self.stop_now()
            raise

    def _set_up(self, args, desktop):
        agent, agent_id, port = self.customer.start_agent()
        self.pid = agent.pid
        password = self.customer.copy_password()
        if self.host == "console":
            self.evaluate_now = self._console_page(args, desktop, port)
        else:
            self.customer.start_operator(port)
            self.operator_lines = self.customer.operator
            self.operator_pid = self.operator_lines.proc.pid
            self.evaluate_now = self._chromium_evaluate
        if args.without_playout_delay:
            self.evaluate_now(WITHOUT_PLAYOUT_DELAY)
        if self.host == "console":
            self.evaluate_now(f"""document.getElementById('agent').value = {json.dumps(agent_id)};
              document.getElementById('password').value = {json.dumps(password)};
              document.getElementById('connect').click(); 1""")
        else:
            self.operator_lines.send({"t": "connect", "id": agent_id, "password": password})
        x0, y0, x1, y1 = desktop.until(self.customer.shot_is_request,
                                       "the request in the customer's window", 20, 0.3)
        self.customer.click((x0 + x1) // 2, (y0 + y1) // 2)
        desktop.until(lambda: self.evaluate_now("standIn.state") == "connected", "the session",
                      30, 0.2)
        desktop.until(lambda: self.evaluate_now(
            "document.getElementById('video').readyState >= 2"), "the picture", 20)
        self.playout_delay = self.evaluate_now(
            f"standIn.pc.localDescription.sdp.includes({json.dumps(PLAYOUT_DELAY)})")

    def _start_console_xvfb(self, args):
        """The console's own display; its name."""
        xvfb_log = os.path.join(args.work, "console-xvfb.log")
        for _ in range(3):
            r, w = os.pipe()
            with open(xvfb_log, "ab") as err:
                self.console_xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(w), "-screen", "0", CONSOLE_SCREEN, "-nolisten",
                     "tcp", "-noreset"], pass_fds=(w,), stderr=err)
            os.close(w)
            number = os.read(r, 16).decode().strip()
            os.close(r)
            if number:
                return ":" + number
            # Seen now and then: Xvfb ended without a display.
            self.console_xvfb.wait()
            with open(xvfb_log, errors="replace") as f:
                log("the console's Xvfb did not start:\n" + f.read()[-2000:])
        raise RuntimeError("no display for the console")

    def _console_page(self, args, desktop, port):
        import cdp

        console_display = self._start_console_xvfb(args)
        devtools = cdp.free_port()
        runtime = os.path.join(args.work, "console-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, DISPLAY=console_display, VL_URL=f"http://127.0.0.1:{port}",
                   XDG_RUNTIME_DIR=runtime,
                   QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{devtools}",
                   # The namespace has nothing but loopback.
                   QTWEBENGINE_CHROMIUM_FLAGS="--allow-loopback-in-peer-connection "
                                              "--disable-features=WebRtcHideLocalIpsWithMdns")
        console_log = os.path.join(args.work, "console.log")
        with open(console_log, "wb") as out:
            self.console = subprocess.Popen([os.path.abspath(args.agent), "--operator"],
                                            env=env, stdout=out, stderr=subprocess.STDOUT)
        self.operator_pid = self.console.pid
        try:
            page = cdp.Endpoint(devtools).page(lambda u: "/operator" in u, 60,
                                               "the operator page")
        except cdp.Error:
            with open(console_log, errors="replace") as f:
                log(f"the console ({'running' if self.console.poll() is None else 'ended'}):\n"
                    + f.read()[-3000:])
            raise
        self.page = page

        def evaluate(expression):
            try:
                return page.evaluate(expression)
            except cdp.Error:
                return None

        desktop.until(lambda: evaluate("!!(window.standIn && window.velmar)"),
                      "the stand-in page in the console", 30)
        return page.evaluate

    def _chromium_send_eval(self, expression):
        """Asks operator_chromium.js for the value; gives where its answer
        will be among the lines."""
        start = len(self.operator_lines.lines)
        self.operator_lines.send({"t": "eval", "js": expression})
        return start

    def _chromium_answer(self, start):
        for _, line in self.operator_lines.lines[start:]:
            try:
                m = json.loads(line)
            except ValueError:
                continue
            if m.get("t") == "done" and m.get("cmd") == "eval":
                return True, m.get("value")
        return False, None

    def _chromium_evaluate(self, expression):
        start = self._chromium_send_eval(expression)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done, value = self._chromium_answer(start)
            if done:
                return value
            time.sleep(0.01)
        raise TimeoutError(expression)

    async def evaluate(self, expression):
        if self.host == "console":
            return await self.session.evaluate(expression)
        start = self._chromium_send_eval(expression)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done, value = self._chromium_answer(start)
            if done:
                return value
            await asyncio.sleep(0.005)
        raise TimeoutError(expression)

    async def start(self, args):
        self.shown = asyncio.Queue()
        with open(os.path.join(HERE, "frames.js")) as f:
            frames = f.read()
        probe = json.dumps([PATCH[0] + PATCH[2] // 2, PATCH[1] + PATCH[3] // 2])
        if self.host == "console":
            import cdp
            self.session = await cdp.Session(self.page.ws).open()
            await self.session.binding("vlLatency")
            report = "(o) => vlLatency(JSON.stringify(o))"

            async def pump():
                while True:
                    await self.shown.put(json.loads(await self.session.next_call("vlLatency")))
        else:
            # The page's report() comes out as a line of operator_chromium.js.
            report = "report"
            seen = len(self.operator_lines.lines)

            async def pump():
                nonlocal seen
                while True:
                    lines = self.operator_lines.lines
                    for _, line in lines[seen:]:
                        if line.startswith('{"t":"shown"'):
                            await self.shown.put(json.loads(line))
                    seen = len(lines)
                    await asyncio.sleep(0.005)

        await self.evaluate(frames + "; 1")
        await self.evaluate(f"""window.latencyPc = standIn.pc; window.probe = {probe};
          watchFrames(document.getElementById('video'), {report}); 1""")
        asyncio.ensure_future(pump())

    async def stats(self):
        return await self.evaluate("inboundStats()")

    async def page_clock(self):
        return await self.evaluate("performance.timeOrigin + performance.now()")

    async def stop(self):
        if self.host == "console":
            await self.session.close()
        self.stop_now()

    def stop_now(self):
        for p in (self.console, self.console_xvfb):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        self.customer.stop()
        self.bus.kill()


def paint_screen(args):
    """The still picture with its white patch; with --moving, a band of
    stripes below that moves at about 30 frames per second."""
    screen = xpaint.Painter()
    screen.fill((40, 40, 40))
    screen.fill((255, 255, 255), PATCH)
    screen.sync()
    stop_moving = threading.Event()
    if args.moving:
        band = (0, screen.h // 2, screen.w, screen.h // 2)

        def animate():
            mover = xpaint.Painter(band)
            phase = 0
            while not stop_moving.is_set():
                mover.stripes(phase, (0, 0, mover.w, mover.h))
                mover.sync()
                phase += 1
                time.sleep(1 / 30)

        threading.Thread(target=animate, daemon=True).start()
    return screen, stop_moving


async def clock_offset(operator):
    """The page's wall clock minus this process's (ms), from the quickest of
    20 readings, and that reading's round trip: the page's times are taken
    as they come, and this says how far off that could be."""
    best = None
    for _ in range(20):
        t0 = time.time() * 1000
        now = await operator.page_clock()
        t1 = time.time() * 1000
        if best is None or t1 - t0 < best[1]:
            best = (now - (t0 + t1) / 2, t1 - t0)
    return best


async def measure(args, operator, screen, stop_moving):
    await operator.start(args)
    offset, offset_rtt = await clock_offset(operator)
    shown = operator.shown

    async def wait_for(colour, deadline):
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                msg = await asyncio.wait_for(shown.get(), left)
            except asyncio.TimeoutError:
                return None
            if close_to(msg["rgb"], colour):
                return msg

    # The first picture, then a quiet second so the stream is steady.
    await wait_for((255, 255, 255), time.monotonic() + 15)
    await asyncio.sleep(1.5)
    totals, expected, to_receive, to_present, missed = [], [], [], [], 0
    cpu0, t0 = cpu_seconds(operator.pid), time.monotonic()
    operator_cpu0 = tree_cpu_seconds(operator.operator_pid)
    stats0 = await operator.stats()
    for i in range(args.changes):
        colour = COLOURS[i % len(COLOURS)]
        while not shown.empty():
            shown.get_nowait()
        screen.fill(colour, PATCH)
        screen.sync()
        changed = time.time() * 1000
        msg = await wait_for(colour, time.monotonic() + 3)
        if msg is None:
            missed += 1
        else:
            totals.append(msg["presented"] - changed)
            expected.append(msg["display"] - changed)
            if msg["receive"] is not None:
                to_receive.append(msg["receive"] - changed)
                to_present.append(msg["presented"] - msg["receive"])
            if args.detail:
                log(json.dumps({
                    "total": round(msg["presented"] - changed, 1),
                    "to_receive": msg["receive"] and round(msg["receive"] - changed, 1),
                    "to_present": msg["receive"] and round(msg["presented"] - msg["receive"], 1),
                    "expected_display": round(msg["display"] - changed, 1),
                    "callback": round(msg["called"] - changed, 1),
                    "gap_ms": msg.get("gap") and round(msg["gap"], 1),
                    "target_ms": msg.get("target") and round(msg["target"], 1),
                    "keyframes": msg.get("keys")}))
        await asyncio.sleep(random.uniform(0.3, 0.6))
    stats1 = await operator.stats()
    elapsed = time.monotonic() - t0
    cpu = (cpu_seconds(operator.pid) - cpu0) / elapsed
    operator_cpu = (tree_cpu_seconds(operator.operator_pid) - operator_cpu0) / elapsed
    stop_moving.set()

    def per_frame(key, count_key):
        # None where the browser does not report the figure.
        if key not in stats1 or count_key not in stats1:
            return None
        n = (stats1.get(count_key, 0) or 0) - (stats0.get(count_key, 0) or 0)
        v = (stats1.get(key, 0) or 0) - (stats0.get(key, 0) or 0)
        return 1000 * v / n if n else float("nan")

    def rounded(v, digits=1):
        return None if v is None else round(v, digits)

    frames = (stats1.get("framesDecoded", 0) - stats0.get("framesDecoded", 0))
    seconds = (stats1["timestamp"] - stats0["timestamp"]) / 1000
    print(json.dumps({
        "operator": args.operator,
        "agent": "harness" if args.harness else "agent",
        "screen": f"{screen.screen_w}x{screen.screen_h}",
        "rest": "moving" if args.moving else "still",
        "changes": args.changes, "missed": missed,
        "p50": round(pct(totals, 50), 1), "p95": round(pct(totals, 95), 1),
        "to_receive_p50": round(pct(to_receive, 50), 1),
        "to_receive_p95": round(pct(to_receive, 95), 1),
        "to_present_p50": round(pct(to_present, 50), 1),
        "to_present_p95": round(pct(to_present, 95), 1),
        "expected_display_p50": round(pct(expected, 50), 1),
        "expected_display_p95": round(pct(expected, 95), 1),
        "jitter_buffer_ms": rounded(per_frame("jitterBufferDelay", "jitterBufferEmittedCount")),
        "jitter_target_ms": rounded(per_frame("jitterBufferTargetDelay",
                                              "jitterBufferEmittedCount")),
        "decode_ms": rounded(per_frame("totalDecodeTime", "framesDecoded"), 2),
        "fps": round(frames / seconds, 1) if seconds else None,
        "agent_cpu_percent": round(100 * cpu, 1),
        "operator_cpu_percent": round(100 * operator_cpu, 1),
        "playout_delay": operator.playout_delay,
        "clock_offset_ms": round(offset, 2), "clock_offset_rtt_ms": round(offset_rtt, 2),
        "load_avg_1m": os.getloadavg()[0],
    }), flush=True)
    await operator.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", help="the session harness in the agent's place "
                    "(with headless Chromium as the operator)")
    ap.add_argument("--agent", metavar="VELMAR",
                    help="the agent, through the stand-in server to --operator")
    ap.add_argument("--operator", choices=["console", "chromium"], default="chromium",
                    help="with --agent: the stand-in's operator page in \"VELMAR --operator\" "
                    "or in headless Chromium")
    ap.add_argument("--changes", type=int, default=25)
    ap.add_argument("--moving", action="store_true")
    ap.add_argument("--without-playout-delay", action="store_true",
                    help="drop the playout-delay extension from the browser's answer, "
                    "so that the agent does not send it (the stream as before it)")
    ap.add_argument("--detail", action="store_true",
                    help="one line per change on standard error")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if bool(args.harness) == bool(args.agent):
        ap.error("one of --harness and --agent")
    if args.harness and args.operator != "chromium":
        ap.error("--harness streams to headless Chromium")
    if args.agent:
        # The session is set up before the screen is painted over the
        # customer's window, where it is accepted.
        operator = AgentAndStandIn(args, args.operator)
        try:
            screen, stop_moving = paint_screen(args)
        except BaseException:
            operator.stop_now()
            raise
    else:
        screen, stop_moving = paint_screen(args)
        operator = HarnessAndChromium()
    asyncio.run(measure(args, operator, screen, stop_moving))


if __name__ == "__main__":
    main()
