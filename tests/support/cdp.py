"""A small client of Chromium's DevTools protocol (raw CDP), for driving the
pages of the operator console, whose Qt WebEngine opens the endpoint when
QTWEBENGINE_REMOTE_DEBUGGING names one. Playwright cannot attach to the
embedded engine (it lacks Browser.setDownloadBehavior); plain Runtime.evaluate
on a page's own WebSocket works."""
import asyncio
import itertools
import json
import socket
import time
import urllib.request

import websockets

_ids = itertools.count(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Error(Exception):
    pass


class Endpoint:
    """The DevTools endpoint on 127.0.0.1:port."""

    def __init__(self, port):
        self.port = port

    def targets(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=5) as r:
            return json.load(r)

    def pages(self):
        try:
            return [Page(t) for t in self.targets() if t.get("type") == "page"]
        except OSError:
            return []  # not listening yet

    def page(self, pred, timeout=30, what="page"):
        """The first page whose URL satisfies pred, waiting for it."""
        deadline = time.monotonic() + timeout
        while True:
            for p in self.pages():
                if pred(p.url):
                    return p
            if time.monotonic() > deadline:
                raise Error(f"no {what} within {timeout} s; pages {[p.url for p in self.pages()]}")
            time.sleep(0.1)


class Page:
    def __init__(self, target):
        self.url = target["url"]
        self.ws = target["webSocketDebuggerUrl"]

    def evaluate(self, expression, timeout=20):
        """The value of `expression` in the page (promises awaited), as JSON
        comes back; an exception thrown in the page raises Error."""
        reply = asyncio.run(self._call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True}, timeout))
        result = reply.get("result", {})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise Error(details.get("exception", {}).get("description") or json.dumps(details))
        return result.get("result", {}).get("value")

    async def _call(self, method, params, timeout):
        async with websockets.connect(self.ws, max_size=None, open_timeout=timeout) as ws:
            ident = next(_ids)
            await ws.send(json.dumps({"id": ident, "method": method, "params": params}))
            while True:
                message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
                if message.get("id") == ident:
                    if "error" in message:
                        raise Error(json.dumps(message["error"]))
                    return message
