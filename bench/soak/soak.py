"""Soak runs of the real agent (not a test): run inside tests/e2e/sandbox.sh
(loopback-only namespace, own Xvfb), through bench/soak/run.sh.

  sessions  N sessions in a row with aiortc (tests/e2e/peer_aiortc.py) as the
            operator, through the stand-in server's operator WebSocket: connect
            with the permanent-access password, wait for a decoded frame of the
            screen's current colour, hang up with "bye"; every tenth session
            the operator vanishes instead (peer killed, its WebSocket dropped,
            no "bye": the stand-in runs with --no-operator-bye).
  drops     N drops of the agent's signaling connection by a TCP relay in front
            of the stand-in: in turn a WebSocket close frame, a plain TCP close
            (FIN) and a reset (RST). The agent must register again, with the
            same ID, each time.
  kills     N SIGKILLs of the agent at random instants while it stores new
            identities ("registered" messages sent through the stand-in), each
            followed by a look at agent.json with the agent's own reader
            (identity_read): it must hold the old or a new identity, with the
            permanent-access credential kept.

For sessions and drops the agent's open file descriptors, threads and RSS
are printed at the start, after the first 10 rounds and at the end, and one
final JSON line ("SOAK-RESULT ...") sums up."""
import argparse
import asyncio
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import agent_harness as h  # noqa: E402
from agent_harness import AgentRun, agent_log  # noqa: E402

import websockets  # noqa: E402

h.TAG = "[soak]"
log = h.log
PEER = os.path.join(ROOT, "tests", "e2e", "peer_aiortc.py")
COLOUR_CYCLE = ["red", "blue", "green"]
HEX = {"red": "#ff0000", "blue": "#0000ff", "green": "#00ff00"}


def resources(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return {"fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": len(os.listdir(f"/proc/{pid}/task")), "rss_kib": rss}


class Figures:
    """Resource samples at named points, and the time since the start."""

    def __init__(self, pid):
        self.pid, self.samples, self.started = pid, {}, time.monotonic()

    def take(self, name):
        sample = resources(self.pid)
        sample["t_s"] = round(time.monotonic() - self.started, 1)
        self.samples[name] = sample
        log(f"resources {name}: {sample}")

    def every(self, done, total, every=25):
        if done in (10, total):
            self.take("after_10" if done == 10 else "end")
        elif done % every == 0:
            self.take(f"after_{done}")


# ---- sessions ----

class Operator:
    """One operator session: the stand-in's operator WebSocket on one side,
    the aiortc peer on the other."""

    def __init__(self, port, agent_id):
        self.port, self.agent_id = port, agent_id
        self.changed = asyncio.Event()
        self.sid = None
        self.frames = []
        self.agent_msgs = []
        self.errors = []

    async def open(self):
        self.ws = await websockets.connect(f"ws://127.0.0.1:{self.port}/operator")
        self.peer = await asyncio.create_subprocess_exec(
            "/usr/bin/python3", PEER, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            start_new_session=True)
        self.tasks = [asyncio.ensure_future(self.from_server()),
                      asyncio.ensure_future(self.from_peer())]

    def to_peer(self, obj):
        try:
            self.peer.stdin.write((json.dumps(obj) + "\n").encode())
        except (BrokenPipeError, ConnectionResetError):
            pass

    async def from_server(self):
        try:
            async for frame in self.ws:
                msg = json.loads(frame)
                if msg.get("op") == "session":
                    self.sid = msg["sid"]
                elif msg.get("op") == "agent":
                    m = msg["msg"]
                    self.agent_msgs.append(m)
                    if m.get("t") == "offer":
                        self.to_peer({"t": "offer", "sdp": m["sdp"]})
                    elif m.get("t") == "ice":
                        self.to_peer({"t": "ice", "candidate": m["candidate"]})
                elif msg.get("op") == "error":
                    self.errors.append(msg.get("text"))
                self.changed.set()
        except websockets.ConnectionClosed:
            pass

    async def from_peer(self):
        while line := await self.peer.stdout.readline():
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            t = msg.get("t")
            try:
                if t == "answer":
                    await self.ws.send(json.dumps({"op": "answer", "sdp": msg["sdp"]}))
                elif t == "ice":
                    await self.ws.send(json.dumps({"op": "ice", "candidate": msg["candidate"]}))
                elif t == "frame":
                    self.frames.append(msg["rgb"])
            except websockets.ConnectionClosed:
                pass
            self.changed.set()

    async def until(self, what, check, timeout):
        deadline = time.monotonic() + timeout
        while not check():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}; "
                                     f"sid={self.sid} agent={[m.get('t') for m in self.agent_msgs]} "
                                     f"errors={self.errors} frames={self.frames[-3:]}")
            self.changed.clear()
            try:
                await asyncio.wait_for(self.changed.wait(), min(left, 0.5))
            except asyncio.TimeoutError:
                pass

    async def connect(self):
        await self.ws.send(json.dumps({"op": "connect", "id": self.agent_id,
                                       "password": h.ACCESS_PASSWORD, "operator": "Soak"}))

    def rejected(self):
        return [m for m in self.agent_msgs if m.get("t") == "reject"]

    async def close(self, vanish):
        if vanish:
            os.killpg(self.peer.pid, signal.SIGKILL)
            self.ws.transport.abort()
        else:
            self.peer.stdin.close()
            await self.ws.close()
        try:
            await asyncio.wait_for(self.peer.wait(), 10)
        except asyncio.TimeoutError:
            os.killpg(self.peer.pid, signal.SIGKILL)
            await self.peer.wait()
        for task in self.tasks:
            task.cancel()


async def one_session(test, port, agent_id, n, vanish, stats):
    colour = COLOUR_CYCLE[n % len(COLOUR_CYCLE)]
    subprocess.run(["xsetroot", "-solid", HEX[colour]], check=True)
    op = Operator(port, agent_id)
    await op.open()
    try:
        for attempt in range(20):
            await op.connect()
            await op.until("the agent's offer or refusal",
                           lambda: any(m.get("t") in ("offer", "reject") for m in op.agent_msgs)
                           or op.errors, 20)
            assert not op.errors, op.errors
            refusal = op.rejected()
            if not refusal:
                break
            # The previous session's end may not have reached the core yet.
            assert refusal[0].get("reason") == "busy", refusal
            stats["busy_retries"] += 1
            log(f"session {n}: agent still busy, asking again")
            op.agent_msgs.clear()
            await asyncio.sleep(0.5)
        sid = op.sid
        await op.until(f"{colour} frame decoded", lambda: op.frames and h.close_to(
            op.frames[-1], h.COLOURS[colour]), 30)
        started = time.monotonic()
        if vanish:
            await op.close(vanish=True)
        else:
            await op.ws.send(json.dumps({"op": "bye"}))
        await test.until(f"agent's bye for {sid}", lambda: test.from_agent("bye", sid), 30)
        took = time.monotonic() - started
        bye = test.from_agent("bye", sid)[0]
        assert "reason" not in bye, f"session {n} ended with an error: {bye}"
        line = f"Oturum bitti: {sid} (kuruldu: true)"
        await test.until("end of session logged", lambda: line in agent_log(), 5)
        stats["end_s"].append(took)
    finally:
        if not vanish:
            await op.close(vanish=False)
        elif op.peer.returncode is None:
            await op.close(vanish=True)


async def sessions(test):
    args = test.args
    h.write_identity()
    port = await test.start_server(operator_bye=False)
    agent_id = await test.start_agent(port, window_away=True)
    figures = Figures(test.agent.pid)
    figures.take("start")
    stats = {"busy_retries": 0, "end_s": []}
    for n in range(1, args.count + 1):
        vanish = n % 10 == 0
        await one_session(test, port, agent_id, n, vanish, stats)
        if n % 10 == 0 or n <= 3:
            log(f"session {n} done ({'vanished' if vanish else 'bye'}), "
                f"{time.monotonic() - figures.started:.0f} s")
        # Let the session's threads and sockets wind down before sampling.
        if n in (10, args.count) or n % 25 == 0:
            await asyncio.sleep(2)
        figures.every(n, args.count)
    text = agent_log()
    for bad in ("EKRAN AKIŞI HATASI", "OTURUM HATASI"):
        assert bad not in text, f"{bad!r} in agent.log"
    ends = sorted(stats["end_s"])
    result = {"mode": "sessions", "count": args.count, "samples": figures.samples,
              "busy_retries": stats["busy_retries"],
              "end_after_operator_left_s": {"median": round(ends[len(ends) // 2], 2),
                                            "max": round(ends[-1], 2)}}
    print("SOAK-RESULT", json.dumps(result), flush=True)
    await test.stop_agent()


# ---- signaling drops ----

class Relay:
    """A TCP relay between the agent and the stand-in that can drop the
    agent's connection in three ways."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.links = []  # (agent side writer, server side writer)

    async def start(self):
        self.server = await asyncio.start_server(self.accept, "127.0.0.1", 0)
        return self.server.sockets[0].getsockname()[1]

    async def accept(self, reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.upstream)
        except OSError:
            writer.transport.abort()
            return
        self.links.append((writer, up_writer))
        await asyncio.gather(self.pipe(reader, up_writer), self.pipe(up_reader, writer))

    @staticmethod
    async def pipe(reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    async def drop(self, how):
        agent_side, server_side = self.links[-1]
        if how == "ws-close":
            # A server's close frame (unmasked, status 1000), then the end.
            agent_side.write(b"\x88\x02\x03\xe8")
            await asyncio.sleep(0.05)
            agent_side.close()
        elif how == "fin":
            agent_side.close()
        else:
            sock = agent_side.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            agent_side.transport.abort()
        server_side.transport.abort()


async def drops(test):
    args = test.args
    port = await test.start_server()
    relay = Relay(port)
    relay_port = await relay.start()
    agent_id = await test.start_agent(relay_port)
    figures = Figures(test.agent.pid)
    figures.take("start")
    kinds = ["ws-close", "fin", "rst"]
    gaps = []
    for n in range(1, args.count + 1):
        before = len(test.to_agent("registered"))
        dropped = time.monotonic()
        await relay.drop(kinds[n % 3])
        await test.until(f"registration after drop {n}",
                         lambda: len(test.to_agent("registered")) > before, 30)
        gaps.append(time.monotonic() - dropped)
        again = test.to_agent("registered")[-1]["id"]
        assert again == agent_id, f"drop {n}: the agent came back as {again}, not {agent_id}"
        register = test.from_agent("register")[-1]
        assert register.get("id") == agent_id, register
        if n % 50 == 0:
            log(f"drop {n} done, {time.monotonic() - figures.started:.0f} s")
        figures.every(n, args.count, every=100)
    gaps.sort()
    result = {"mode": "drops", "count": args.count, "samples": figures.samples,
              "drop_to_registered_s": {"median": round(gaps[len(gaps) // 2], 2),
                                       "min": round(gaps[0], 2), "max": round(gaps[-1], 2)}}
    print("SOAK-RESULT", json.dumps(result), flush=True)
    await test.stop_agent()


# ---- kills while storing the identity ----

def read_identity(reader):
    path = os.path.join(h.app_dir(), "agent.json")
    out = subprocess.run([reader, path], capture_output=True, text=True, check=True).stdout.strip()
    return out if out in ("MISSING", "DAMAGED") else json.loads(out)


async def kills(test):
    args = test.args
    rng = random.Random(args.seed)
    h.write_identity()
    port = await test.start_server()
    first = read_identity(args.identity_reader)
    assert isinstance(first, dict) and first.get("access_hash"), first
    credential = (first["access_salt"], first["access_hash"])
    operator = await websockets.connect(f"ws://127.0.0.1:{port}/operator")
    started = time.monotonic()
    current = first
    counts = {"in_startup": 0, "in_burst": 0, "unchanged": 0, "changed": 0,
              "most_temp_files_seen": 0}
    for n in range(1, args.count + 1):
        offered = len(test.to_agent("registered"))
        if n % 4 == 0:
            # Anywhere in start-up and the first registration's store.
            await test.start("agent", args.agent, "--server", f"ws://127.0.0.1:{port}/ws",
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            proc = test.procs[-1][1]
            await asyncio.sleep(rng.uniform(0, args.startup_window))
            counts["in_startup"] += 1
        else:
            # During a burst of new identities, once the agent is registered.
            await test.start("agent", args.agent, "--server", f"ws://127.0.0.1:{port}/ws",
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            proc = test.procs[-1][1]
            await test.until(f"registration {n}",
                             lambda: len(test.to_agent("registered")) > offered, 30)
            server_id = test.to_agent("registered")[-1]["id"]
            for k in range(args.burst):
                new = {"t": "registered", "id": f"{n:05d}{k:04d}",
                       "secret": os.urandom(16).hex()}
                await operator.send(json.dumps({"op": "send", "id": server_id, "msg": new}))
            await asyncio.sleep(rng.uniform(0, args.burst_window))
            counts["in_burst"] += 1
        proc.send_signal(signal.SIGKILL)
        await proc.wait()
        test.procs.pop()
        await asyncio.sleep(0.05)  # the stand-in's last lines
        found = read_identity(args.identity_reader)
        assert found not in ("MISSING", "DAMAGED"), f"kill {n}: agent.json is {found}"
        sent = [(m["id"], m.get("secret")) for m in test.to_agent("registered")[offered:]]
        assert found == current or (found["id"], found["secret"]) in sent, \
            f"kill {n}: agent.json holds neither the old nor a new identity: {found}"
        assert (found.get("access_salt"), found.get("access_hash")) == credential, \
            f"kill {n}: the permanent-access credential changed: {found}"
        counts["unchanged" if found == current else "changed"] += 1
        temps = [f for f in os.listdir(h.app_dir()) if f.startswith(".agent.json.")]
        counts["most_temp_files_seen"] = max(counts["most_temp_files_seen"], len(temps))
        current = found
        if n % 100 == 0:
            log(f"kill {n} done, {time.monotonic() - started:.0f} s")
    # The last identity is the one the agent registers with.
    before = len(test.from_agent("register"))
    await test.start("agent", args.agent, "--server", f"ws://127.0.0.1:{port}/ws",
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.agent = test.procs[-1][1]
    await test.until("the last registration", lambda: len(test.from_agent("register")) > before, 30)
    register = test.from_agent("register")[-1]
    assert register.get("id") == current["id"], (register, current)
    # Seen after that start: the agent clears what the kills left beside the file.
    await asyncio.sleep(0.5)
    counts["stale_temp_files"] = len([f for f in os.listdir(h.app_dir())
                                      if f.startswith(".agent.json.") and f.endswith(".tmp")])
    result = {"mode": "kills", "count": args.count, "time_s": round(time.monotonic() - started, 1),
              **counts}
    print("SOAK-RESULT", json.dumps(result), flush=True)
    await test.stop_agent()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["sessions", "drops", "kills"])
    ap.add_argument("--agent", required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--identity-reader")
    ap.add_argument("--burst", type=int, default=20, help="new identities sent before a kill")
    ap.add_argument("--burst-window", type=float, default=0.15, help="s after the burst")
    ap.add_argument("--startup-window", type=float, default=1.5, help="s after the start")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work", required=True)
    test = AgentRun(ap.parse_args())
    scenario = {"sessions": sessions, "drops": drops, "kills": kills}[test.args.mode]
    h.run(test, lambda: scenario(test))


main()
