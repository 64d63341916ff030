#!/usr/bin/python3
"""Smoke check of tools/signaling_server.py: starts it on a free loopback port,
registers agents, relays one session between an agent and an operator and
checks the wire form of what the agent receives. Exit status 0 on success."""

import asyncio
import json
import os
import re
import subprocess
import sys
import urllib.error
import urllib.request

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "tools", "signaling_server.py")
ICE = '[{"urls":["stun:127.0.0.1:3478"]},[["turn:127.0.0.1:3478"],"u","p"]]'
STEP = 5  # seconds for any single expected message


def check(cond, what):
    if not cond:
        raise AssertionError(what)


async def recv_json(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), STEP))


async def recv_text(ws):
    return await asyncio.wait_for(ws.recv(), STEP)


async def run(base, ws_base, lines):
    with urllib.request.urlopen(base + "/", timeout=STEP) as r:
        page = r.read().decode()
        check(r.status == 200 and "RTCPeerConnection" in page, "operator page served")
    for bad in ("/..%2fsignaling_server.py", "/nope.html"):
        try:
            urllib.request.urlopen(base + bad, timeout=STEP)
            check(False, "404 for " + bad)
        except urllib.error.HTTPError as e:
            check(e.code == 404, "404 for " + bad)

    # A new agent gets a 9-digit ID and a secret; the answer is in wire form.
    agent = await websockets.connect(ws_base + "/ws")
    await agent.send('{"hostname":"Muhasebe-Mac","id":null,"pending":null,"secret":null,"t":"register"}')
    text = await recv_text(agent)
    m = re.fullmatch(r'\{"id":"([1-9][0-9]{8})","secret":"([0-9a-f]{32})","t":"registered"\}', text)
    check(m, "registered in wire form: " + text)
    agent_id, secret = m.group(1), m.group(2)

    # Known ID and secret keep the ID (the new connection replaces the old).
    await agent.close()
    agent = await websockets.connect(ws_base + "/ws")
    await agent.send(json.dumps({"t": "register", "id": agent_id, "secret": secret, "hostname": "h", "pending": None}))
    check(await recv_json(agent) == {"t": "registered", "id": agent_id, "secret": secret}, "same ID kept")
    # A wrong secret gets a different ID.
    other = await websockets.connect(ws_base + "/ws")
    await other.send(json.dumps({"t": "register", "id": agent_id, "secret": "x", "hostname": "", "pending": None}))
    check((await recv_json(other))["id"] != agent_id, "wrong secret gets a new ID")
    await other.close()

    operator = await websockets.connect(ws_base + "/operator")
    await operator.send(json.dumps({"op": "agents"}))
    online = (await recv_json(operator))["online"]
    check(online.get(agent_id) == "h", "agent listed online: %r" % online)

    # connect -> ask -> offer -> answer -> ice both ways -> bye both ways.
    await operator.send(json.dumps({"op": "connect", "id": agent_id, "password": "123456", "operator": "Ayşe"}))
    session = await recv_json(operator)
    sid = session["sid"]
    check(session["op"] == "session" and session["ice"] == json.loads(ICE), "session announced")
    text = await recv_text(agent)
    want = '{"ice":%s,"operator":"Ayşe","password":"123456","sid":"%s","t":"connect"}' % (ICE, sid)
    check(text == want, "connect in wire form: " + text)

    await agent.send(json.dumps({"t": "ask", "sid": sid}))
    check(await recv_json(operator) == {"op": "agent", "msg": {"t": "ask", "sid": sid}}, "ask relayed")
    await agent.send(json.dumps({"t": "ask", "sid": "someone-else"}))  # not this session: dropped
    await agent.send(json.dumps({"t": "offer", "sid": sid, "sdp": "v=0\r\n"}))
    check((await recv_json(operator))["msg"] == {"t": "offer", "sid": sid, "sdp": "v=0\r\n"}, "offer relayed")
    cand = {"candidate": "candidate:1 1 udp 1 127.0.0.1 9 typ host", "sdpMLineIndex": 0, "sdpMid": "0",
            "usernameFragment": None}
    await agent.send(json.dumps({"t": "ice", "sid": sid, "candidate": cand}))
    check((await recv_json(operator))["msg"]["candidate"] == cand, "agent candidate relayed")

    await operator.send(json.dumps({"op": "answer", "sdp": "v=0\r\n"}))
    check(await recv_text(agent) == '{"sdp":"v=0\\r\\n","sid":"%s","t":"answer"}' % sid, "answer relayed")
    await operator.send(json.dumps({"op": "ice", "candidate": cand}))
    check(await recv_json(agent) == {"t": "ice", "sid": sid, "candidate": cand}, "operator candidate relayed")
    await operator.send(json.dumps({"op": "bye"}))
    check(await recv_text(agent) == '{"sid":"%s","t":"bye"}' % sid, "operator bye relayed")
    await agent.send(json.dumps({"t": "bye", "sid": sid}))
    check((await recv_json(operator))["msg"] == {"t": "bye", "sid": sid}, "agent bye relayed")

    # Support request: the ticket comes back and is listed with its key.
    await agent.send(json.dumps({"t": "request", "company": "Acme", "contact": "", "subject": "",
                                 "description": "", "key": "ab" * 16}))
    m = re.fullmatch(r'\{"t":"request-ok","ticket":([0-9]+)\}', await recv_text(agent))
    check(m, "request-ok")
    await operator.send(json.dumps({"op": "requests"}))
    listing = (await recv_json(operator))["open"]
    check(listing and listing[0]["ticket"] == int(m.group(1)) and listing[0]["key"] == "ab" * 16, "request listed")

    # An operator that goes away ends its session on the agent's side.
    await operator.send(json.dumps({"op": "connect", "id": agent_id, "password": "x", "operator": "o"}))
    sid = (await recv_json(operator))["sid"]
    await recv_json(agent)
    await operator.close()
    check(await recv_json(agent) == {"t": "bye", "sid": sid}, "bye after the operator left")

    await agent.close()
    for _ in range(50):
        if any(l.startswith("AGENT-GONE " + agent_id) for l in lines):
            break
        await asyncio.sleep(0.05)
    check(any(l.startswith("AGENT-IN %s {" % agent_id) and '"offer"' in l for l in lines),
          "incoming messages printed")
    check(any(l.startswith("AGENT-OUT %s {\"sdp\"" % agent_id) for l in lines), "outgoing messages printed")


async def main():
    proc = await asyncio.create_subprocess_exec(
        "/usr/bin/python3", SERVER, "--host", "127.0.0.1", "--port", "0", "--ice", ICE,
        stdout=subprocess.PIPE)
    lines = []
    try:
        first = (await asyncio.wait_for(proc.stdout.readline(), 10)).decode().strip()
        m = re.fullmatch(r"LISTENING 127\.0\.0\.1:([0-9]+)", first)
        check(m, "LISTENING line: " + first)
        port = m.group(1)

        async def collect():
            async for line in proc.stdout:
                lines.append(line.decode().rstrip("\n"))

        collector = asyncio.ensure_future(collect())
        await run("http://127.0.0.1:" + port, "ws://127.0.0.1:" + port, lines)
        collector.cancel()
    finally:
        proc.terminate()
        await proc.wait()
    print("signaling server smoke check passed")


if __name__ == "__main__":
    asyncio.run(main())
