"""The whole agent handed JSON nested far deeper than anything it reads: a
10 MB frame of "[" and "]" from the signaling server, and 10 MB messages of
the same on the "input" and "file" data channels from an aiortc operator
(which sends them whatever the agent's max-message-size says). Each time the
agent stays up, keeps its signaling connection and the session, answers the
next message, and its resident memory ends within a few MB of before."""
import argparse
import asyncio
import json
import os
import subprocess
import time

import websockets

import agent_harness as h
from agent_harness import AgentRun, agent_log, log

h.TAG = "[nested-json-e2e]"
PEER = os.path.join(h.HERE, "peer_aiortc.py")
NESTED = 5 * 1024 * 1024  # "[" x 5 Mi then "]" x 5 Mi: 10 MB
MAX_DEPTH = 512  # the agent's nesting limit (src/util/json.hpp)
# What the agent may keep of 10 MB it refused, read once it has settled
# before and after. Measured here: +0.3 MB after the server's frame; +1.4 to
# +3 MB after the two data-channel messages (what the SCTP stack and the
# allocator keep: +3.7 MB after six of them), against +0.3 MB with short
# messages instead.
RSS_SLACK_KB = 8 * 1024


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


async def settled_rss(pid):
    """The agent's steady size: once five readings half a second apart stay
    within 1 MB (the agent grows for a few seconds after it starts, and a
    session's first seconds too), the lowest of them."""
    readings = []
    deadline = time.monotonic() + 30
    while True:
        await asyncio.sleep(0.5)
        readings = (readings + [rss_kb(pid)])[-5:]
        if len(readings) == 5 and max(readings) - min(readings) < 1024:
            return min(readings)
        assert time.monotonic() < deadline, f"the agent's RSS did not settle: {readings}"


class NestedRun(AgentRun):
    def __init__(self, args):
        super().__init__(args)
        self.op = {"agent": [], "session": None, "errors": []}
        self.peer_out = {"states": [], "channels": set(), "messages": [], "sent": []}

    async def start(self, name, *cmd, **kw):
        # The stand-in prints every frame it sends as one line: 10 MB here.
        if name == "server":
            kw["limit"] = 32 * 1024 * 1024
        return await super().start(name, *cmd, **kw)

    # ---- the operator: the stand-in's operator WebSocket and the aiortc peer ----

    async def open_operator(self, port):
        self.ws = await websockets.connect(f"ws://127.0.0.1:{port}/operator",
                                           max_size=None, ping_interval=None)
        self.peer = await self.start("peer", "/usr/bin/python3", PEER, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, limit=1024 * 1024)
        asyncio.ensure_future(self.from_stand_in())
        asyncio.ensure_future(self.from_peer())

    async def op_send(self, obj):
        await self.ws.send(json.dumps(obj))

    def to_peer(self, obj):
        self.peer.stdin.write((json.dumps(obj) + "\n").encode())

    async def from_stand_in(self):
        try:
            async for frame in self.ws:
                self.from_stand_in_one(json.loads(frame))
                self.note()
        except websockets.ConnectionClosed:
            pass

    def from_stand_in_one(self, msg):
        if msg.get("op") == "session":
            self.op["session"] = msg["sid"]
        elif msg.get("op") == "agent":
            m = msg["msg"]
            self.op["agent"].append(m)
            if m.get("t") == "offer":
                self.to_peer({"t": "offer", "sdp": m["sdp"]})
            elif m.get("t") == "ice":
                self.to_peer({"t": "ice", "candidate": m["candidate"]})
        elif msg.get("op") == "error":
            self.op["errors"].append(msg.get("text"))

    async def from_peer(self):
        while line := await self.peer.stdout.readline():
            msg = json.loads(line)
            t = msg.get("t")
            if t == "answer":
                await self.op_send({"op": "answer", "sdp": msg["sdp"]})
            elif t == "ice":
                await self.op_send({"op": "ice", "candidate": msg["candidate"]})
            elif t == "state":
                self.peer_out["states"].append(msg["state"])
            elif t == "channel":
                self.peer_out["channels"].add(msg["label"])
            elif t == "message" and "text" in msg:
                self.peer_out["messages"].append((msg["label"], json.loads(msg["text"])))
            elif t == "sent":
                self.peer_out["sent"].append(msg.get("label"))
            self.note()

    def on_channel(self, label, t):
        return [m for lab, m in self.peer_out["messages"] if lab == label and m.get("t") == t]

    def agent_says(self, t, sid):
        return [m for m in self.op["agent"] if m.get("t") == t and m.get("sid") == sid]

    # ---- checks ----

    def alive_and_registered_once(self):
        assert self.agent.returncode is None, f"agent ended with status {self.agent.returncode}"
        registers = self.from_agent("register")
        assert len(registers) == 1, f"the agent connected again: {len(registers)} registrations"

    async def memory_kept(self, what, before):
        after = await settled_rss(self.agent.pid)
        log(f"{what}: RSS {before} KB before, {after} KB after")
        assert after <= before + RSS_SLACK_KB, \
            f"{what}: RSS grew from {before} KB to {after} KB"

    async def nested_on_channel(self, label, probe, answered):
        sent = len(self.peer_out["sent"])
        self.to_peer({"t": "send", "label": label, "nested": NESTED})
        await self.until(f"10 MB nested message sent on {label}",
                         lambda: len(self.peer_out["sent"]) > sent, 120)
        self.to_peer({"t": "send", "label": label, "text": json.dumps(probe)})
        await self.until(f"the next {label} message answered", answered, 30)


async def scenario(test):
    h.write_identity()
    port = await test.start_server()
    agent_id = await test.start_agent(port)
    await test.open_operator(port)
    before = await settled_rss(test.agent.pid)

    # From the server: a 10 MB nested frame, then a request nested one level
    # too deep (not read, so not answered), then one that is answered.
    started = time.monotonic()
    await test.op_send({"op": "send", "id": agent_id, "msg": "[" * NESTED + "]" * NESTED})
    deep = json.dumps({"t": "connect", "sid": "S0", "password": "yanlış"})
    deep = deep[:-1] + ',"x":' + "[" * MAX_DEPTH + "]" * MAX_DEPTH + "}"
    await test.op_send({"op": "send", "id": agent_id, "msg": deep})
    await test.op_send({"op": "connect", "id": agent_id, "password": "yanlış"})
    await test.until("the next request refused",
                     lambda: [m for m in test.op["agent"] if m.get("t") == "reject"], 30)
    log(f"answered {time.monotonic() - started:.2f} s after the nested frame was handed over")
    refused = [m for m in test.op["agent"] if m.get("t") == "reject"]
    assert refused == [{"t": "reject", "sid": test.op["session"], "reason": "bad_password"}], refused
    assert not test.from_agent("reject", "S0"), "the too-deep request was read"
    test.alive_and_registered_once()
    await test.memory_kept("nested frame from the server", before)

    # A session, then the same on its two data channels.
    await test.op_send({"op": "connect", "id": agent_id, "password": h.ACCESS_PASSWORD})
    await test.until("peer connected", lambda: "connected" in test.peer_out["states"], 30)
    await test.until("both data channels",
                     lambda: {"input", "file"} <= test.peer_out["channels"], 20)
    await test.until("monitor list on input", lambda: test.on_channel("input", "screens"), 20)
    sid = test.op["session"]
    session_before = await settled_rss(test.agent.pid)

    screens = len(test.on_channel("input", "screens"))
    await test.nested_on_channel("input", {"t": "screen", "i": 0},
                                 lambda: len(test.on_channel("input", "screens")) > screens)
    await test.until("monitor choice logged",
                     lambda: "Operatör monitör 1 seçti" in agent_log(), 5)
    await test.nested_on_channel("file", {"t": "batch-end"},
                                 lambda: test.on_channel("file", "batch-done"))
    assert test.on_channel("file", "batch-done") == [
        {"t": "batch-done", "count": 0, "paste": False}], test.on_channel("file", "batch-done")
    assert not test.agent_says("bye", sid), test.agent_says("bye", sid)
    assert test.peer_out["states"][-1] == "connected", test.peer_out["states"]
    test.alive_and_registered_once()
    await test.memory_kept("nested messages on input and file", session_before)

    await test.op_send({"op": "bye"})
    await test.ended(sid, 10, relayed_bye=True)
    await test.stop_agent()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--work", required=True)
    test = NestedRun(ap.parse_args())
    h.run(test, lambda: scenario(test))


main()
