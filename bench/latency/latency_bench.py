"""Screen-to-display latency of the video stream, measured from outside: the
session harness (the real peer session, capture and encoder) streams this
Xvfb screen to headless Chromium; a patch of the screen changes colour at
known instants and the browser reports when it handed the frame that carries
the change to its compositor (requestVideoFrameCallback's presentationTime;
the screen shows it at the next refresh, at most 16.7 ms later). Run inside
tests/e2e/sandbox.sh (loopback-only namespace, own Xvfb of VELMAR_E2E_SCREEN
size).

Prints one line per case with p50/p95 of change -> presented and a breakdown:
  to_receive  change -> last packet of the frame received (capture wake-up,
              grab, conversion, encode, appsrc/payloader, network)
  to_present  received -> presented (jitter buffer, decode, render queue)
and, for comparison, expected_display_p50/p95 from the callback's
expectedDisplayTime. That one is only an estimate: when the stream asks for
frames to be shown at once (playout delay zero), on a screen that changes now
and then it lands up to one frame interval (hundreds of milliseconds) before
or after the frame's hand-over, and even before the frame was received. Then the browser's own per-frame averages from getStats (jitter buffer delay
and target, decode time), the frame rate, and the agent's CPU (share of one
core) over the run. --detail adds one line per change on standard error, with
the media time since the frame shown before and the jitter buffer's target."""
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
sys.path.insert(0, HERE)
import xpaint  # noqa: E402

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


class Lines:
    def __init__(self, proc, name):
        self.proc, self.name = proc, name

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    ap.add_argument("--changes", type=int, default=25)
    ap.add_argument("--moving", action="store_true")
    ap.add_argument("--without-playout-delay", action="store_true",
                    help="drop the playout-delay extension from the browser's answer, "
                    "so that the agent does not send it (the stream as before it)")
    ap.add_argument("--detail", action="store_true",
                    help="one line per change on standard error")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    screen = xpaint.Painter()
    screen.fill((40, 40, 40))
    patch = (60, 60, 160, 160)
    screen.fill((255, 255, 255), patch)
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

    agent = await asyncio.create_subprocess_exec(
        args.harness, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    peer = await asyncio.create_subprocess_exec(
        "node", os.path.join(HERE, "latency_peer.js"), stdin=subprocess.PIPE,
        stdout=subprocess.PIPE)
    to_agent, to_peer = Lines(agent, "agent"), Lines(peer, "peer")
    shown = asyncio.Queue()
    connected = asyncio.Event()
    stats = asyncio.Queue()

    async def pump_agent():
        while line := await agent.stdout.readline():
            msg = json.loads(line)
            if msg.get("t") in ("offer", "ice"):
                to_peer.send(msg)

    async def pump_peer():
        while line := await peer.stdout.readline():
            msg = json.loads(line)
            t = msg.get("t")
            if t == "answer" and args.without_playout_delay:
                msg["sdp"] = "".join(
                    line for line in msg["sdp"].splitlines(keepends=True)
                    if "rtp-hdrext/playout-delay" not in line)
            if t in ("answer", "ice"):
                to_agent.send(msg)
            elif t == "state" and msg["state"] == "connected":
                connected.set()
            elif t == "shown":
                await shown.put(msg)
            elif t == "stats":
                await stats.put(msg["stats"])

    asyncio.ensure_future(pump_agent())
    asyncio.ensure_future(pump_peer())
    await asyncio.wait_for(connected.wait(), 30)
    to_peer.send({"t": "probe", "at": [patch[0] + patch[2] // 2, patch[1] + patch[3] // 2]})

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
    cpu0, t0 = cpu_seconds(agent.pid), time.monotonic()
    to_peer.send({"t": "stats"})
    stats0 = await asyncio.wait_for(stats.get(), 10)
    for i in range(args.changes):
        colour = COLOURS[i % len(COLOURS)]
        while not shown.empty():
            shown.get_nowait()
        screen.fill(colour, patch)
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
    to_peer.send({"t": "stats"})
    stats1 = await asyncio.wait_for(stats.get(), 10)
    cpu = (cpu_seconds(agent.pid) - cpu0) / (time.monotonic() - t0)
    stop_moving.set()

    def per_frame(key, count_key):
        n = (stats1.get(count_key, 0) or 0) - (stats0.get(count_key, 0) or 0)
        v = (stats1.get(key, 0) or 0) - (stats0.get(key, 0) or 0)
        return 1000 * v / n if n else float("nan")

    frames = (stats1.get("framesDecoded", 0) - stats0.get("framesDecoded", 0))
    seconds = (stats1["timestamp"] - stats0["timestamp"]) / 1000
    print(json.dumps({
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
        "jitter_buffer_ms": round(per_frame("jitterBufferDelay", "jitterBufferEmittedCount"), 1),
        "jitter_target_ms": round(per_frame("jitterBufferTargetDelay", "jitterBufferEmittedCount"), 1),
        "decode_ms": round(per_frame("totalDecodeTime", "framesDecoded"), 2),
        "fps": round(frames / seconds, 1) if seconds else None,
        "agent_cpu_percent": round(100 * cpu, 1),
    }), flush=True)
    agent.stdin.write(b'{"t":"bye"}\n')
    try:
        await asyncio.wait_for(agent.wait(), 10)
    except asyncio.TimeoutError:
        agent.kill()
    peer.kill()


if __name__ == "__main__":
    asyncio.run(main())
