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


class Session:
    """One lasting connection to a page's DevTools endpoint, for benchmarks
    that take many readings: commands, and the events the page sends (a
    binding's calls among them). Use inside a running event loop."""

    def __init__(self, ws_url):
        self.ws_url = ws_url
        self.events = asyncio.Queue()
        self._waiting = {}

    async def open(self):
        self._ws = await websockets.connect(self.ws_url, max_size=None)
        self._reader = asyncio.ensure_future(self._read())
        return self

    async def _read(self):
        async for text in self._ws:
            message = json.loads(text)
            if "id" in message:
                future = self._waiting.pop(message["id"], None)
                if future and not future.done():
                    future.set_result(message)
            else:
                await self.events.put((message.get("method"), message.get("params", {})))

    async def call(self, method, params=None, timeout=20):
        ident = next(_ids)
        future = asyncio.get_running_loop().create_future()
        self._waiting[ident] = future
        await self._ws.send(json.dumps({"id": ident, "method": method, "params": params or {}}))
        message = await asyncio.wait_for(future, timeout)
        if "error" in message:
            raise Error(json.dumps(message["error"]))
        return message.get("result", {})

    async def evaluate(self, expression, timeout=20):
        """As Page.evaluate."""
        result = await self.call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True}, timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise Error(details.get("exception", {}).get("description") or json.dumps(details))
        return result.get("result", {}).get("value")

    async def binding(self, name):
        """Makes window[name](text) in the page; its calls are read with
        next_call(name)."""
        await self.call("Runtime.addBinding", {"name": name})

    async def next_call(self, name):
        while True:
            method, params = await self.events.get()
            if method == "Runtime.bindingCalled" and params.get("name") == name:
                return params.get("payload")

    async def close(self):
        self._reader.cancel()
        await self._ws.close()
