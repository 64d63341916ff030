#!/usr/bin/python3
"""Stand-in signaling server for local trials and end-to-end tests.

Agents connect with a WebSocket on /ws and speak the agent's signaling
protocol. Operators use the page served on / (tools/operator_page/), which
opens a WebSocket on /operator and speaks the small protocol below. The
server relays a session's offer, answer, candidates and end between the two.

Every message that goes to or comes from an agent is printed as one line on
stdout, so tests can follow the exchange:

    LISTENING 127.0.0.1:8765
    AGENT-IN <id or -> <text as received>
    AGENT-OUT <id> <text as sent>

Operator protocol (JSON objects with "op"), page to server:
    {"op":"connect","id":ID,"password":P,"operator":NAME[,"ticket":N,"key":K]}
    {"op":"answer","sdp":SDP}            {"op":"ice","candidate":{...}}
    {"op":"bye"}                         {"op":"agents"}
    {"op":"requests"}                    {"op":"close-request","id":ID}
    {"op":"web-request","id":ID,"password":P,"company":..,"contact":..,
     "subject":..,"description":..[,"rid":ANY]}
    {"op":"send","id":ID,"msg":{...}}    (any message, sent as is; for tests)
Server to page:
    {"op":"session","sid":SID,"ice":[...]}   a "connect" went out
    {"op":"agent","msg":{...}}               what the agent sent for it
    {"op":"agent-gone","sid":SID}            the agent's connection ended
    {"op":"agents","online":{ID:HOSTNAME}}   {"op":"requests","open":[...]}
    {"op":"error","text":TEXT}
"""

import argparse
import asyncio
import http
import itertools
import json
import os
import re
import secrets
import sys
import uuid

import websockets

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "operator_page")
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
}


def wire(message):
    """The protocol's form: compact, keys sorted, UTF-8 unescaped."""
    return json.dumps(message, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def say(*parts):
    print(*parts, flush=True)


class Agent:
    def __init__(self, ws):
        self.ws = ws
        self.id = None
        self.hostname = ""


class Session:
    def __init__(self, sid, agent, operator):
        self.sid = sid
        self.agent = agent
        self.operator = operator


class Server:
    def __init__(self, ice, state_path, master, operator_bye=True):
        self.ice = ice
        self.operator_bye = operator_bye
        self.state_path = state_path
        self.master = master
        self.secrets = {}  # agent id -> secret
        self.enrolled = set()  # agent ids
        self.agents = {}  # agent id -> Agent (online)
        self.sessions = {}  # sid -> Session
        self.requests = {}  # ticket -> {"id", "key", and the form texts}
        self.web_requests = {}  # wire(rid) -> operator ws
        self.tickets = itertools.count(1001)
        self.load_state()

    # ---- persistence (optional) ----

    def load_state(self):
        if not self.state_path or not os.path.exists(self.state_path):
            return
        with open(self.state_path, encoding="utf-8") as f:
            state = json.load(f)
        self.secrets = dict(state.get("agents", {}))
        self.enrolled = set(state.get("enrolled", []))
        self.requests = {int(k): v for k, v in state.get("requests", {}).items()}
        if self.requests:
            self.tickets = itertools.count(max(self.requests) + 1)

    def save_state(self):
        if not self.state_path:
            return
        tmp = self.state_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(
                {
                    "agents": self.secrets,
                    "enrolled": sorted(self.enrolled),
                    "requests": {str(k): v for k, v in self.requests.items()},
                },
                f,
                ensure_ascii=False,
            )
        os.replace(tmp, self.state_path)

    # ---- sending ----

    async def to_agent(self, agent, message):
        text = message if isinstance(message, str) else wire(message)
        say("AGENT-OUT", agent.id or "-", text)
        try:
            await agent.ws.send(text)
        except websockets.ConnectionClosed:
            pass

    @staticmethod
    async def to_operator(ws, message):
        if ws is None:
            return
        try:
            await ws.send(json.dumps(message, ensure_ascii=False))
        except websockets.ConnectionClosed:
            pass

    # ---- agents ----

    def new_id(self):
        while True:
            candidate = str(secrets.randbelow(900_000_000) + 100_000_000)
            if candidate not in self.secrets:
                return candidate

    async def agent_connection(self, ws):
        agent = Agent(ws)
        try:
            async for frame in ws:
                if not isinstance(frame, str):
                    say("AGENT-IN", agent.id or "-", "(binary frame ignored)")
                    continue
                say("AGENT-IN", agent.id or "-", frame)
                try:
                    message = json.loads(frame)
                except ValueError:
                    continue
                if not isinstance(message, dict) or not isinstance(message.get("t"), str):
                    continue
                await self.agent_message(agent, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            await self.agent_gone(agent)

    async def agent_gone(self, agent):
        if agent.id is None or self.agents.get(agent.id) is not agent:
            return
        del self.agents[agent.id]
        say("AGENT-GONE", agent.id)
        for sid, session in list(self.sessions.items()):
            if session.agent is agent:
                del self.sessions[sid]
                await self.to_operator(session.operator, {"op": "agent-gone", "sid": sid})

    async def agent_message(self, agent, message):
        kind = message["t"]
        if kind == "register":
            await self.register(agent, message)
            return
        if agent.id is None:
            return  # nothing counts before "register"
        if kind in ("ask", "reject", "offer", "ice", "bye"):
            sid = message.get("sid")
            session = self.sessions.get(sid) if isinstance(sid, str) else None
            if session is None or session.agent is not agent:
                return
            if kind in ("reject", "bye"):
                del self.sessions[sid]
            await self.to_operator(session.operator, {"op": "agent", "msg": message})
        elif kind == "request":
            ticket = next(self.tickets)
            for old in [t for t, r in self.requests.items() if r["id"] == agent.id]:
                del self.requests[old]
            self.requests[ticket] = {
                "id": agent.id,
                **{k: message.get(k) for k in ("key", "company", "contact", "subject", "description")},
            }
            self.save_state()
            await self.to_agent(agent, {"t": "request-ok", "ticket": ticket})
        elif kind == "request-cancel":
            for old in [t for t, r in self.requests.items() if r["id"] == agent.id]:
                del self.requests[old]
            self.save_state()
        elif kind == "enroll":
            await self.enroll(agent, message)
        elif kind == "web-request-result":
            operator = self.web_requests.pop(wire(message.get("rid")), None)
            await self.to_operator(operator, {"op": "agent", "msg": message})

    async def register(self, agent, message):
        given_id, given_secret = message.get("id"), message.get("secret")
        if (
            isinstance(given_id, str)
            and isinstance(given_secret, str)
            and self.secrets.get(given_id) == given_secret
        ):
            agent_id, secret = given_id, given_secret
        else:
            agent_id, secret = self.new_id(), secrets.token_hex(16)
            self.secrets[agent_id] = secret
            self.save_state()
        hostname = message.get("hostname")
        agent.hostname = hostname if isinstance(hostname, str) else ""
        previous = self.agents.get(agent_id)
        if previous is not None and previous is not agent:
            # The same computer connected again: the new connection wins.
            await self.agent_gone(previous)
            await previous.ws.close()
        if agent.id is not None and agent.id != agent_id and self.agents.get(agent.id) is agent:
            del self.agents[agent.id]
        agent.id = agent_id
        self.agents[agent_id] = agent
        pending = message.get("pending")
        if isinstance(pending, dict) and isinstance(pending.get("ticket"), int):
            ticket = pending["ticket"]
            entry = self.requests.setdefault(ticket, {"id": agent_id})
            entry["id"] = agent_id
            entry["key"] = pending.get("key")
            self.save_state()
        await self.to_agent(agent, {"t": "registered", "id": agent_id, "secret": secret})

    async def enroll(self, agent, message):
        if self.master is None:
            result = {"ok": False, "reason": "disabled", "updated": False}
        elif message.get("master") != self.master:
            result = {"ok": False, "reason": "invalid", "updated": False}
        elif not message.get("name"):
            result = {"ok": False, "reason": "invalid", "updated": False}
        else:
            updated = agent.id in self.enrolled
            self.enrolled.add(agent.id)
            self.save_state()
            result = {"ok": True, "reason": "", "updated": updated}
        await self.to_agent(agent, {"t": "enroll-result", **result})

    # ---- operators ----

    async def operator_connection(self, ws):
        say("OPERATOR-CONNECTED")
        sid = None  # this page's current session
        try:
            async for frame in ws:
                try:
                    message = json.loads(frame)
                except (TypeError, ValueError):
                    continue
                if not isinstance(message, dict):
                    continue
                sid = await self.operator_message(ws, sid, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            session = self.sessions.get(sid) if sid else None
            if session is not None and self.operator_bye:
                del self.sessions[sid]
                await self.to_agent(session.agent, {"t": "bye", "sid": sid})
            for rid in [r for r, o in self.web_requests.items() if o is ws]:
                del self.web_requests[rid]
            say("OPERATOR-GONE")

    async def operator_message(self, ws, sid, message):
        op = message.get("op")
        agent = self.agents.get(str(message.get("id", "")).replace(" ", ""))
        if op == "connect":
            if agent is None:
                await self.to_operator(ws, {"op": "error", "text": "agent not online"})
                return sid
            old = self.sessions.pop(sid, None) if sid else None
            if old is not None:
                await self.to_agent(old.agent, {"t": "bye", "sid": sid})
            sid = str(uuid.uuid4())
            self.sessions[sid] = Session(sid, agent, ws)
            connect = {"t": "connect", "sid": sid, "ice": self.ice}
            # Keys the page leaves out stay out, so the agent's defaults apply.
            for key in ("password", "operator", "ticket", "key"):
                if key in message:
                    connect[key] = message[key]
            await self.to_operator(ws, {"op": "session", "sid": sid, "ice": self.ice})
            await self.to_agent(agent, connect)
        elif op in ("answer", "ice", "bye"):
            session = self.sessions.get(sid) if sid else None
            if session is None:
                await self.to_operator(ws, {"op": "error", "text": "no session"})
                return sid
            out = {"t": op, "sid": sid}
            if op == "answer":
                out["sdp"] = message.get("sdp", "")
            elif op == "ice":
                out["candidate"] = message.get("candidate")
            await self.to_agent(session.agent, out)
        elif op == "agents":
            online = {i: a.hostname for i, a in self.agents.items()}
            await self.to_operator(ws, {"op": "agents", "online": online})
        elif op == "requests":
            listing = [{"ticket": t, **r} for t, r in sorted(self.requests.items())]
            await self.to_operator(ws, {"op": "requests", "open": listing})
        elif op == "close-request":
            if agent is None:
                await self.to_operator(ws, {"op": "error", "text": "agent not online"})
                return sid
            for old in [t for t, r in self.requests.items() if r["id"] == agent.id]:
                del self.requests[old]
            self.save_state()
            await self.to_agent(agent, {"t": "request-cancelled"})
        elif op == "web-request":
            if agent is None:
                await self.to_operator(ws, {"op": "error", "text": "agent not online"})
                return sid
            rid = message.get("rid", secrets.token_hex(8))
            self.web_requests[wire(rid)] = ws
            out = {"t": "web-request", "rid": rid}
            for key in ("password", "company", "contact", "subject", "description"):
                out[key] = message.get(key, "")
            await self.to_agent(agent, out)
        elif op == "send":
            if agent is None:
                await self.to_operator(ws, {"op": "error", "text": "agent not online"})
                return sid
            msg = message.get("msg")
            await self.to_agent(agent, msg if isinstance(msg, str) else wire(msg))
        return sid

    # ---- HTTP and routing ----

    async def process_request(self, path, headers):
        path = path.split("?", 1)[0]
        upgrade = "websocket" in headers.get("Upgrade", "").lower()
        if path == "/ws" or (path == "/operator" and upgrade):
            return None
        if path == "/operator":
            # The operator console opens "/operator" on its base URL: the
            # same page as "/", which opens its WebSocket on this path.
            path = "/"
        if path == "/favicon.ico":
            return (http.HTTPStatus.NO_CONTENT, [], b"")
        name = "index.html" if path == "/" else path.lstrip("/")
        if re.fullmatch(r"[A-Za-z0-9_-][A-Za-z0-9._-]*", name):
            file = os.path.join(PAGE_DIR, name)
            if os.path.isfile(file):
                with open(file, "rb") as f:
                    body = f.read()
                kind = CONTENT_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
                return (
                    http.HTTPStatus.OK,
                    [("Content-Type", kind), ("Cache-Control", "no-store")],
                    body,
                )
        return (http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n")

    async def handler(self, ws):
        path = ws.path.split("?", 1)[0]
        if path == "/ws":
            await self.agent_connection(ws)
        elif path == "/operator":
            await self.operator_connection(ws)


def parse_ice(text):
    value = json.loads(text)
    if not isinstance(value, list):
        raise argparse.ArgumentTypeError("--ice must be a JSON array of ICE server entries")
    return value


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8765, help="0 picks a free port")
    parser.add_argument("--ice", type=parse_ice, default=[], help="JSON array sent in every connect")
    parser.add_argument("--state", help="file keeping IDs, secrets and requests across restarts")
    parser.add_argument("--master", help="registration password that enrolments must give")
    parser.add_argument(
        "--no-operator-bye",
        action="store_true",
        help="send no bye when an operator page goes away: the agent must notice on its own",
    )
    parser.add_argument("--ping-interval", type=float, default=20, help="0 turns pings off")
    args = parser.parse_args()

    server = Server(args.ice, args.state, args.master, operator_bye=not args.no_operator_bye)
    async with websockets.serve(
        server.handler,
        args.host,
        args.port,
        process_request=server.process_request,
        ping_interval=args.ping_interval or None,
        # As large as the frames the agent reads, so that a test can hand
        # it the largest through "send".
        max_size=16 * 1024 * 1024,
    ) as ws_server:
        host, port = ws_server.sockets[0].getsockname()[:2]
        say(f"LISTENING {host}:{port}")
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
