#!/usr/bin/python3
"""Checks the operator page of tools/signaling_server.py in a real browser:
an aiortc peer plays the agent (register, ask, offer with a video track and the
"input"/"file" data channels, trickled candidates), headless Chromium opens the
page, enters ID, password and operator name, and must show the video. Run it
inside a private network namespace with only loopback up. Exit status 0 on
success, 77 when the browser tools are missing."""

import asyncio
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SERVER = os.path.join(ROOT, "tools", "signaling_server.py")
DRIVER = os.path.join(HERE, "operator_page_driver.js")
PLAYWRIGHT = os.path.join(ROOT, "tests", "e2e", "node_modules", "playwright-core")

try:
    import aioice.ice
    import websockets
    from aiortc import RTCPeerConnection, RTCSessionDescription, VideoStreamTrack
    from aiortc.sdp import candidate_from_sdp
except ImportError:
    sys.exit(77)
if not (os.path.exists("/usr/bin/chromium") and os.path.isdir(PLAYWRIGHT)):
    sys.exit(77)

# aiortc leaves out loopback addresses unless told otherwise.
aioice.ice.get_host_addresses = lambda use_ipv4=True, use_ipv6=False: ["127.0.0.1"]


async def agent(url, registered, events):
    ws = await websockets.connect(url)
    await ws.send(json.dumps({"t": "register", "id": None, "secret": None, "hostname": "test", "pending": None}))
    registered.set_result(json.loads(await ws.recv())["id"])
    pc = None
    async for text in ws:
        m = json.loads(text)
        events.append(m)
        if m["t"] == "connect":
            sid = m["sid"]
            await ws.send(json.dumps({"t": "ask", "sid": sid}))
            pc = RTCPeerConnection()
            pc.addTrack(VideoStreamTrack())
            pc.createDataChannel("input")
            pc.createDataChannel("file")
            await pc.setLocalDescription(await pc.createOffer())
            await ws.send(json.dumps({"t": "offer", "sid": sid, "sdp": pc.localDescription.sdp}))
        elif m["t"] == "answer":
            await pc.setRemoteDescription(RTCSessionDescription(m["sdp"], "answer"))
        elif m["t"] == "ice" and m["candidate"]["candidate"]:
            c = m["candidate"]
            cand = candidate_from_sdp(c["candidate"].split(":", 1)[1])
            cand.sdpMid, cand.sdpMLineIndex = c.get("sdpMid"), c.get("sdpMLineIndex")
            await pc.addIceCandidate(cand)
        elif m["t"] == "bye":
            await ws.send(json.dumps({"t": "bye", "sid": m["sid"]}))
            await pc.close()
            await ws.close()
            return


async def main():
    server = await asyncio.create_subprocess_exec(
        "/usr/bin/python3", SERVER, "--port", "0", stdout=subprocess.PIPE)
    agent_task = None
    try:
        first = (await asyncio.wait_for(server.stdout.readline(), 10)).decode()
        port = re.fullmatch(r"LISTENING 127\.0\.0\.1:([0-9]+)\n", first).group(1)
        registered = asyncio.get_running_loop().create_future()
        events = []
        agent_task = asyncio.ensure_future(agent("ws://127.0.0.1:%s/ws" % port, registered, events))
        agent_id = await asyncio.wait_for(registered, 10)
        driver = await asyncio.create_subprocess_exec(
            "node", DRIVER, PLAYWRIGHT, "http://127.0.0.1:%s/" % port, agent_id, stdout=subprocess.PIPE)
        out, _ = await asyncio.wait_for(driver.communicate(), 45)
        result = json.loads(out.decode().strip().splitlines()[-1])
        assert driver.returncode == 0, result
        assert result["videoWidth"] == 640, result
        assert result["channels"] == ["file", "input"], result
        await asyncio.wait_for(agent_task, 10)  # ends on the page's "bye"
        connect = events[0]
        assert connect["t"] == "connect" and connect["password"] == "123456", connect
        assert connect["operator"] == "Ayşe" and connect["ice"] == [], connect
        assert [e["t"] for e in events][-1] == "bye", events
        # No check on the page's own candidates: with only loopback up, Chromium
        # gathers none and the connection runs on peer-reflexive ones.
    finally:
        if agent_task:
            agent_task.cancel()
        server.terminate()
        await server.wait()
    print("operator page check passed")


asyncio.run(main())
