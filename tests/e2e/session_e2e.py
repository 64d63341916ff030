"""Drives one peer session (the C++ harness) against an operator peer and
checks: connection, decoded screen colours, both data channels, keyframes on
PLI and FIR (aiortc), and the end on "bye" or on the peer vanishing."""
import argparse
import asyncio
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = {"red": (255, 0, 0), "blue": (0, 0, 255), "green": (0, 255, 0)}


def log(*a):
    print("[e2e]", *a, file=sys.stderr, flush=True)


def close_to(rgb, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


class Proc:
    def __init__(self, name, proc):
        self.name, self.proc = name, proc
        self.events = asyncio.Queue()

    async def pump(self, sink):
        while True:
            line = await self.proc.stdout.readline()
            if not line:
                await self.events.put(None)
                return
            try:
                msg = json.loads(line)
            except ValueError:
                log(self.name, "noise:", line[:200])
                continue
            await sink(self, msg)

    def send(self, obj):
        try:
            self.proc.stdin.write((json.dumps(obj) + "\n").encode())
        except (BrokenPipeError, ConnectionResetError):
            pass


async def one_exchange(harness_path, messages):
    """Runs a harness, answers its offer with `messages` (callables of the
    offer SDP giving JSON objects) and returns its result line."""
    proc = await asyncio.create_subprocess_exec(
        harness_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    result = None

    async def run():
        nonlocal result
        while True:
            line = await proc.stdout.readline()
            if not line:
                return
            msg = json.loads(line)
            if msg["t"] == "offer":
                for make in messages:
                    proc.stdin.write((json.dumps(make(msg["sdp"])) + "\n").encode())
            elif msg["t"] == "result":
                result = msg

    await asyncio.wait_for(run(), 20)
    await proc.wait()
    return result


def answer_from_offer(offer, mid_suffix=""):
    """A syntactically fine answer that names m-line ids the offer does not have."""
    lines = [l for l in offer.split("\r\n") if l]
    out = []
    for l in lines:
        if l.startswith("a=mid:") or l.startswith("a=group:BUNDLE"):
            l = l.replace(":", ":x" + mid_suffix, 1) if l.startswith("a=mid:") else "a=group:BUNDLE nothing"
        out.append(l.replace("a=setup:actpass", "a=setup:active"))
    return "\r\n".join(out) + "\r\n"


async def without_peer(harness_path):
    bogus_candidate = {"t": "ice", "candidate": {"candidate": "candidate:garbage", "sdpMid": "0",
                                                 "sdpMLineIndex": 0, "usernameFragment": "u"}}
    early_candidate = {"t": "ice", "candidate": {
        "candidate": "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host",
        "sdpMid": "video0", "sdpMLineIndex": 0, "usernameFragment": "abcd"}}
    cases = [
        # The operator ends before answering; candidates that arrive before
        # the answer (and one the stack rejects) change nothing.
        ("end before the answer", [lambda o: early_candidate, lambda o: bogus_candidate,
                                   lambda o: {"t": "bye"}],
         lambda r: r["ok"] and not r["established"]),
        ("unparsable answer", [lambda o: {"t": "answer", "sdp": "this is not SDP"}],
         lambda r: not r["ok"] and not r["established"]
         and not r["error"].startswith("operatör cevabı işlenemedi")),
        ("answer that does not fit the offer", [lambda o: {"t": "answer", "sdp": answer_from_offer(o)}],
         lambda r: not r["ok"] and r["error"].startswith("operatör cevabı işlenemedi: ")),
    ]
    for name, messages, check in cases:
        result = await one_exchange(harness_path, messages)
        log(name, "->", result)
        assert result is not None and check(result), (name, result)
    log("PASS")


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    ap.add_argument("--peer", choices=["aiortc", "chromium", "none"], required=True)
    ap.add_argument("--ending", choices=["bye", "vanish", "errors"], required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if args.peer == "none":
        await without_peer(args.harness)
        return

    subprocess.run(["xsetroot", "-solid", "#ff0000"], check=True)

    harness = Proc("agent", await asyncio.create_subprocess_exec(
        args.harness, stdin=subprocess.PIPE, stdout=subprocess.PIPE))
    if args.peer == "aiortc":
        cmd = ["/usr/bin/python3", os.path.join(HERE, "peer_aiortc.py")]
    else:
        cmd = ["node", os.path.join(HERE, "peer_chromium.js"), os.path.join(args.work, "chromium")]
    peer = Proc("peer", await asyncio.create_subprocess_exec(
        *cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True))

    state = {"states": [], "channels": set(), "frames": [], "idr": 0, "result": None,
             "result_at": None, "candidates_out": 0, "idr_at": 0.0,
             "tracks": []}
    changed = asyncio.Event()

    async def from_agent(_, msg):
        t = msg.get("t")
        if t == "offer":
            state["offer"] = msg["sdp"]
            peer.send({"t": "offer", "sdp": msg["sdp"]})
        elif t == "ice":
            state["candidates_out"] += 1
            peer.send({"t": "ice", "candidate": msg["candidate"]})
        elif t == "result":
            state["result"], state["result_at"] = msg, time.monotonic()
        else:
            log("agent:", msg)
        changed.set()

    async def from_peer(_, msg):
        t = msg.get("t")
        if t == "answer":
            harness.send({"t": "answer", "sdp": msg["sdp"]})
        elif t == "ice":
            harness.send({"t": "ice", "candidate": msg["candidate"]})
        elif t == "state":
            state["states"].append(msg["state"])
        elif t == "channel":
            state["channels"].add(msg["label"])
        elif t == "frame":
            state["frames"].append(msg["rgb"])
        elif t == "track":
            state["tracks"].append(msg)
        elif t == "idr":
            state["idr"], state["idr_at"] = msg["n"], time.monotonic()
        else:
            log("peer:", msg)
        changed.set()

    asyncio.ensure_future(harness.pump(from_agent))
    asyncio.ensure_future(peer.pump(from_peer))

    async def until(what, check, timeout):
        deadline = time.monotonic() + timeout
        while not check():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {what}; state={summary()}")
            changed.clear()
            try:
                await asyncio.wait_for(changed.wait(), min(left, 0.5))
            except asyncio.TimeoutError:
                pass
        log("ok:", what)

    def summary():
        s = dict(state)
        s["frames"] = s["frames"][-5:]
        return s

    def saw_colour(name):
        return lambda: bool(state["frames"]) and close_to(state["frames"][-1], COLOURS[name])

    await until("connected", lambda: "connected" in state["states"], 30)
    await until("both data channels", lambda: {"input", "file"} <= state["channels"], 20)
    await until("red screen decoded", saw_colour("red"), 20)
    subprocess.run(["xsetroot", "-solid", "#0000ff"], check=True)
    await until("blue screen decoded", saw_colour("blue"), 20)
    assert state["candidates_out"] >= 1, "no local candidate was trickled"
    # Stream id "screen" and track id "screen-video", with the video's SSRC.
    ssrc_msid = [l for l in state["offer"].split("\r\n") if l.startswith("a=ssrc:") and " msid:" in l]
    assert ssrc_msid and all(l.endswith(" msid:screen screen-video") for l in ssrc_msid), ssrc_msid
    if args.peer == "chromium":
        # The offer names the media stream, so a page can show event.streams[0].
        assert state["tracks"] and state["tracks"][0]["streams"] == ["screen"], state["tracks"]

    if args.peer == "aiortc":
        # The encoder makes an IDR frame of its own at the earliest 3 s after
        # the last one: ask right after an IDR has arrived, and an IDR within
        # 2.5 s of it can only be the answer. (A wider window than "quiet, then
        # within 1 s" keeps this steady on a busy machine.)
        seen = state["idr"]
        await until("an IDR frame to ask after", lambda: state["idr"] > seen, 10)
        for kind in ("pli", "fir"):
            before, since = state["idr"], state["idr_at"]
            peer.send({"t": kind})
            await until(f"IDR frame after {kind.upper()}", lambda: state["idr"] > before,
                        since + 2.5 - time.monotonic())
        subprocess.run(["xsetroot", "-solid", "#00ff00"], check=True)
        await until("green screen after the keyframes", saw_colour("green"), 20)

    if args.ending == "bye":
        started = time.monotonic()
        harness.send({"t": "bye"})
    else:
        started = time.monotonic()
        os.killpg(peer.proc.pid, signal.SIGKILL)
    await until("session end", lambda: state["result"] is not None, 10)
    took = state["result_at"] - started
    result = state["result"]
    log(f"session ended after {took:.1f} s:", result)
    assert result["ok"] and result["established"], result

    with open(os.path.join(os.environ["HOME"], "Library/Application Support/Velmar/agent.log"),
              encoding="utf-8") as f:
        agent_log = f.read()
    for line in ("Ekran: 1280x720 (0,0), ICE sunucu sayısı 0", "Teklif gönderildi: e2e-session",
                 "Bağlantı kuruldu: e2e-session"):
        assert line in agent_log, (line, agent_log)
    if args.peer == "aiortc":
        assert "Anahtar kare isteği alındı (toplam 1)" in agent_log, agent_log
        assert "Anahtar kare isteği alındı (toplam 2)" in agent_log, agent_log
    assert "EKRAN AKIŞI HATASI" not in agent_log, agent_log

    if args.ending == "bye":
        peer.proc.stdin.close()
    try:
        os.killpg(peer.proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    await harness.proc.wait()
    log("PASS")


try:
    asyncio.run(main())
except AssertionError as e:
    log("FAIL:", e)
    try:
        with open(os.path.join(os.environ["HOME"], "Library/Application Support/Velmar/agent.log"),
                  encoding="utf-8") as f:
            log("agent.log:\n" + f.read())
    except OSError:
        pass
    sys.exit(1)
