"""The whole agent against a signaling server of its own that sends one deeply
nested frame ("[" x N then "]" x N) right after "registered", then a "connect"
with a wrong password: prints, per N, how long the "reject" took from the
nested frame on, the agent's peak RSS (VmHWM) and its RSS before and a moment
after, and whether the agent and its connection survived. A fresh agent per
N. Run inside tests/e2e/sandbox.sh (bench/nested_json/run.sh does).
--as-limit-mb caps the agent's address space, so that a reader whose memory
grows without bound fails fast instead of taking the machine's memory."""
import argparse
import asyncio
import json
import os
import resource
import subprocess
import time

import websockets


def status(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "VmSize"):
                    out[key] = int(value.split()[0])
    except OSError:
        pass
    return out


async def one_case(args, depth):
    registered = asyncio.Event()
    answers = asyncio.Queue()
    conn = {}

    async def handler(ws):
        conn["ws"] = ws
        try:
            async for frame in ws:
                message = json.loads(frame)
                if message.get("t") == "register":
                    await ws.send(json.dumps({"t": "registered", "id": "123456789", "secret": "s"}))
                    registered.set()
                else:
                    answers.put_nowait((time.monotonic(), message))
        except websockets.ConnectionClosed:
            pass
        conn["closed"] = True
        answers.put_nowait((time.monotonic(), None))

    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]

        def limit():
            if args.as_limit_mb:
                size = args.as_limit_mb * 1024 * 1024
                resource.setrlimit(resource.RLIMIT_AS, (size, size))

        out = open(os.path.join(args.work, f"agent-{depth}.out"), "wb")
        agent = subprocess.Popen([args.agent, "--server", f"ws://127.0.0.1:{port}/ws"],
                                 stdout=out, stderr=subprocess.STDOUT, preexec_fn=limit)
        try:
            await asyncio.wait_for(registered.wait(), 30)
            await asyncio.sleep(args.settle)
            before = status(agent.pid)
            frame = "[" * depth + "]" * depth
            probe = json.dumps({"t": "connect", "sid": "probe", "password": "yanlış"})
            sampled = {"VmHWM": before.get("VmHWM", 0)}

            async def sample():
                # The agent may die before its peak can be read at the end.
                while True:
                    now = status(agent.pid).get("VmHWM")
                    if now:
                        sampled["VmHWM"] = max(sampled["VmHWM"], now)
                    await asyncio.sleep(0.02)

            sampler = asyncio.ensure_future(sample())
            sent = time.monotonic()
            await conn["ws"].send(frame)
            await conn["ws"].send(probe)
            while True:
                try:
                    at, message = await asyncio.wait_for(answers.get(), args.timeout)
                except asyncio.TimeoutError:
                    at, message = None, None
                    break
                if message is None or (message.get("t") == "reject" and message.get("sid") == "probe"):
                    break
            sampler.cancel()
            peak = status(agent.pid)
            peak_kb = max(sampled["VmHWM"], peak.get("VmHWM", 0))
            await asyncio.sleep(args.settle)
            after = status(agent.pid)
            alive = agent.poll() is None
            result = {
                "depth": depth, "bytes": len(frame),
                "answered": message is not None,
                # Until the answer, or until the connection ended.
                "seconds": round(at - sent, 3) if at is not None else None,
                "agent_alive": alive, "exit": agent.returncode,
                "connection_open": not conn.get("closed", False),
                "rss_before_kb": before.get("VmRSS"), "peak_rss_kb": peak_kb,
                "rss_after_kb": after.get("VmRSS"), "vmsize_before_kb": before.get("VmSize"),
            }
            print("NESTED-RESULT " + json.dumps(result), flush=True)
        finally:
            if agent.poll() is None:
                agent.terminate()
                try:
                    agent.wait(10)
                except subprocess.TimeoutExpired:
                    agent.kill()
                    agent.wait()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--depths", default="10000,30000,5242880")
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--as-limit-mb", type=int, default=0)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    for depth in [int(d) for d in args.depths.split(",")]:
        await one_case(args, depth)


asyncio.run(main())
