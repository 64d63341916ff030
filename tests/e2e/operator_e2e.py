"""The operator's tools on the stand-in page against the whole agent, on an X
screen split into two RandR monitors (left red, right blue) with a small
window on the left one that records the buttons and keys reaching it.

--area input:     the pointer lands where the operator points; clicks, keys,
                  the wheel and typed text (Turkish letters included) reach
                  the window; the monitor picker switches the picture. The
                  page runs with a stand-in for the console's page API: key
                  capture follows the picture's focus, and a caught shortcut
                  handed to __vlKey reaches the window as Control+C.
--area clipboard: text both ways between the page and the customer's X
                  clipboard (xclip), the agent's own write not sent back, and
                  the largest texts the channel carries.
--area files:     an uploaded batch lands in ~/Downloads/Velmar and on the
                  clipboard without being offered back; a copied file is
                  offered and fetched byte-identical; the browser closing
                  during an upload leaves no ".part".
"""
import argparse
import asyncio
import hashlib
import json
import os
import subprocess
import time
import urllib.parse

import agent_harness as h
from agent_harness import AgentRun, agent_log, log

h.TAG = "[operator-e2e]"

# Two monitors side by side on the 1280x720 screen; the recorder sits on the
# left one, clear of its centre (where the picture's colour is read).
MONITORS = [(0, 0, 640, 720), (640, 0, 640, 720)]
RECORDER = (40, 40, 240, 160)
TURKISH = "Merhaba çğıİöşü ÇĞÖŞÜ"

# The largest "clip" texts, in bytes, that cross between webrtcbin 1.22 and
# Chromium (measured): messages of up to 65536 bytes both ways, the message
# adding 22 bytes of JSON to the text. Webrtcbin's offer names no
# max-message-size, so Chromium keeps to the default of 65536 bytes, and so
# does webrtcbin (it refuses larger sends, and hands on larger received
# messages in pieces).
CLIP_LIMIT = 65536 - 22


def xclip_out(target="UTF8_STRING"):
    r = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                       capture_output=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


def xclip_in(data, target="UTF8_STRING"):
    """Takes the clipboard with `data`; xclip stays in the background as its owner."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "-t", target], input=data,
                   check=True, timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                         text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


def inbox():
    return os.path.join(os.environ["HOME"], "Downloads", "Velmar")


def inbox_files():
    try:
        return sorted(os.listdir(inbox()))
    except FileNotFoundError:
        return []


class OperatorRun(AgentRun):
    def __init__(self, args):
        super().__init__(args)
        self.recorded = []

    async def start_desktop(self):
        for i, (x, y, w, hgt) in enumerate(MONITORS):
            name = ("*" if i == 0 else "") + f"M{i}"
            output = "screen" if i == 0 else "none"
            subprocess.run(["xrandr", "--setmonitor", name, f"{w}/169x{hgt}/190+{x}+{y}", output],
                           check=True, stdout=subprocess.DEVNULL)
        paint = []
        for (x, y, w, hgt), rgb in zip(MONITORS, ("ff0000", "0000ff")):
            paint += ["--paint", f"{x},{y},{w},{hgt},{rgb}"]
        proc = await self.start("desktop", self.args.desktop, *paint, "--record",
                                ",".join(map(str, RECORDER)), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        ready = asyncio.get_running_loop().create_future()

        async def pump():
            while line := await proc.stdout.readline():
                msg = json.loads(line)
                if msg["t"] == "ready" and not ready.done():
                    ready.set_result(True)
                else:
                    self.recorded.append(msg)
                self.note()

        asyncio.ensure_future(pump())
        await asyncio.wait_for(ready, 10)

    def presses(self, since, kind):
        return [m for m in self.recorded[since:] if m["t"] == kind and m["d"]]

    def typed(self, since):
        return "".join(m["text"] for m in self.presses(since, "key"))

    async def setup(self, operator_bye=True):
        h.write_identity()
        await self.start_desktop()
        port = await self.start_server(operator_bye=operator_bye)
        self.url = f"http://127.0.0.1:{port}/"
        self.agent_id = await self.start_agent(port, window_away=True)
        self.downloads = os.path.join(self.args.work, "browser-downloads")
        os.makedirs(self.downloads, exist_ok=True)
        # The input run has the page believe it runs in the operator console.
        await self.start_operator(self.url, self.downloads, console_stub=self.args.area == "input")
        self.sid = await self.connect(self.agent_id, "red")
        attrs = lambda: self.page["attrs"]
        await self.until("stream id on the page", lambda: attrs().get("stream"), 5)
        assert attrs()["stream"] == "screen", attrs()
        await self.until("both data channels open on the page",
                         lambda: attrs().get("inputOpen") and attrs().get("fileOpen"), 10)

    def clips(self):
        """The customer's texts that reached the page, long ones as "sha256:HEX"."""
        return [m["text"] if "text" in m else "sha256:" + m["textSha256"]
                for m in self.page["input"] if m.get("t") == "clip"]

    def got_clip(self, text, times=1):
        want = text if len(text) <= 4096 else "sha256:" + hashlib.sha256(text.encode()).hexdigest()
        return self.clips().count(want) >= times

    # ---- input ----

    async def point_at(self, x, y, monitor=0):
        """Moves the operator's pointer onto pixel (x, y) of a monitor's picture
        and checks where the customer's pointer lands."""
        left, top, w, hgt = MONITORS[monitor]
        # Aimed at the pixel's centre in the picture.
        done = await self.operator_does({"t": "move", "x": (x - left + 0.5) / w,
                                         "y": (y - top + 0.5) / hgt})
        sent = done["sent"]
        assert sent and abs(sent["x"] * (w - 1) + left - x) <= 2 and \
            abs(sent["y"] * (hgt - 1) + top - y) <= 2, (x, y, sent)
        # Where the fractions put the pointer, in whole pixels.
        want = (left + sent["x"] * (w - 1), top + sent["y"] * (hgt - 1))
        await self.until(f"pointer at {want}", lambda: all(
            abs(a - b) <= 1 for a, b in zip(pointer(), want)), 5)

    async def check_input(self):
        screens = await self.until("monitor list", lambda: [
            m for m in self.page["input"] if m.get("t") == "screens"], 10)
        assert screens[0] == {"t": "screens", "cur": 0, "list": [
            {"w": 640, "h": 720, "primary": True}, {"w": 640, "h": 720, "primary": False}]}, screens[0]

        # Pointer: the corners and a spot inside the recorder.
        for x, y in ((0, 0), (639, 719), (330, 200)):
            await self.point_at(x, y)
        rx, ry, _, _ = RECORDER
        target = (rx + 100, ry + 60)
        await self.point_at(*target)

        # Buttons: left, right and middle land on that spot.
        since = len(self.recorded)
        for button, x_button in (("left", 1), ("right", 3), ("middle", 2)):
            await self.operator_does({"t": "click", "button": button})
            await self.until(f"{button} click recorded", lambda: [
                m for m in self.recorded[since:] if m["t"] == "button" and m["b"] == x_button
                and not m["d"]], 5)
        downs = self.presses(since, "button")
        assert [m["b"] for m in downs] == [1, 3, 2], downs
        here = pointer()
        for m in downs:
            assert (m["rx"], m["ry"]) == here and abs(m["x"] - 100) <= 2 and abs(m["y"] - 60) <= 2, m

        # Wheel: scrolling down is X button 5, never 4.
        since = len(self.recorded)
        await self.operator_does({"t": "wheel", "dy": 240})
        await self.until("wheel down recorded", lambda: [
            m for m in self.presses(since, "button") if m["b"] == 5], 5)
        assert all(m["b"] == 5 for m in self.presses(since, "button")), self.recorded[since:]

        # Keys by their physical codes, with Shift.
        since = len(self.recorded)
        for key in ("KeyA", "Shift+KeyA", "Digit1", "Enter"):
            await self.operator_does({"t": "press", "key": key})
        await self.until("keys recorded", lambda: self.typed(since) == "aA1\r", 5)
        # Every key pressed is let go.
        await self.until("keys released", lambda: len(self.presses(since, "key")) == len(
            [m for m in self.recorded[since:] if m["t"] == "key" and not m["d"]]), 5)

        # In the console: key capture follows the picture's focus, and a
        # shortcut the console caught, handed over as "KeyC" alone, reaches
        # the desktop as Control+C.
        async def page_eval(js):
            return (await self.operator_does({"t": "eval", "js": js})).get("value")

        async def captures():
            return [c["args"] for c in await page_eval("window.velmar.calls") if c["name"] == "capture"]
        assert (await captures())[-1:] == [{"on": True}], await captures()
        await page_eval("document.getElementById('txt').focus()")
        assert (await captures())[-1:] == [{"on": False}], await captures()
        await page_eval("document.getElementById('video').focus()")
        assert (await captures())[-1:] == [{"on": True}], await captures()
        since = len(self.recorded)
        await page_eval("window.__vlKey('KeyC', true)")
        await page_eval("window.__vlKey('KeyC', false)")
        keys = lambda: [(m["d"], m["keysym"]) for m in self.recorded[since:] if m["t"] == "key"]
        control_l, c = 0xFFE3, 0x63
        await self.until("C let go on the desktop, and every key with it", lambda: (False, c) in keys()
                         and sum(d for d, _ in keys()) * 2 == len(keys()), 5)
        assert keys() == [(True, control_l), (True, c), (False, c), (False, control_l)], keys()
        c_down = [m for m in self.recorded[since:] if m["t"] == "key" and m["keysym"] == c][0]
        assert c_down["state"] & 4, c_down  # ControlMask

        # Typed text, Turkish letters included, whatever the keyboard layout.
        since = len(self.recorded)
        await self.operator_does({"t": "type", "text": TURKISH})
        await self.until("text typed", lambda: self.typed(since) == TURKISH, 10)

        # The monitor picker switches the picture, and the pointer follows.
        await self.operator_does({"t": "screen", "i": 1})
        await self.until("second monitor chosen", lambda: self.page["attrs"].get("cur") == "1", 5)
        await self.until("blue monitor decoded", self.saw_colour(self.sid, "blue"), 10)
        assert "Operatör monitör 2 seçti" in agent_log(), agent_log()
        await self.point_at(640 + 320, 360, monitor=1)
        await self.operator_does({"t": "screen", "i": 0})
        await self.until("red monitor decoded again", self.saw_colour(self.sid, "red"), 10)

    # ---- clipboard ----

    async def check_clipboard(self):
        # Operator to customer.
        text = "Operatörden: " + TURKISH
        done = await self.operator_does({"t": "clip", "text": text})
        assert done["status"] == "sent", done
        await self.until("text on the customer's clipboard",
                         lambda: xclip_out() == text.encode(), 5)
        line = f"Pano operatörden alındı ({len(text)} karakter)"
        await self.until("clipboard write logged", lambda: line in agent_log(), 5)
        # The agent's own write does not come back (the watcher polls every 400 ms).
        await asyncio.sleep(1.5)
        assert text not in self.clips(), self.clips()

        # Customer to operator; the same text copied twice comes twice.
        for n in (1, 2):
            mine = f"Müşteriden {n}: ğüşiöç İı"
            xclip_in(mine.encode())
            await self.until(f"customer's copy {n} on the page", lambda: self.got_clip(mine), 5)
        xclip_in("aynı metin".encode())
        await self.until("first copy", lambda: self.got_clip("aynı metin"), 5)
        xclip_in("aynı metin".encode())
        await self.until("second copy of the same text", lambda: self.got_clip("aynı metin", 2), 5)

        # The largest texts the channel carries, both ways.
        big = ("ç" * (CLIP_LIMIT // 2)) + ("x" * (CLIP_LIMIT % 2))
        done = await self.operator_does({"t": "clip", "text": big}, timeout=60)
        assert done["status"] == "sent", done
        await self.until("large text on the customer's clipboard",
                         lambda: xclip_out() == big.encode(), 20)
        big_back = ("ş" * (CLIP_LIMIT // 2)) + ("y" * (CLIP_LIMIT % 2))
        xclip_in(big_back.encode())
        await self.until("large customer text on the page", lambda: self.got_clip(big_back), 20)

        # Longer texts: the page refuses to send one; the agent skips one
        # (logged) and goes on watching.
        done = await self.operator_does({"t": "clip", "text": big + "x"}, timeout=60)
        assert done["status"] == "too-big", done
        xclip_in(b"y" * 600_000)
        await self.until("too long a text skipped", lambda: "(600000 bayt)" in agent_log(), 5)
        after = "sonra kopyalanan"
        xclip_in(after.encode())
        await self.until("a later copy still reaches the page", lambda: self.got_clip(after), 5)
        assert self.page["attrs"].get("inputOpen"), "the input channel closed"

    # ---- files ----

    async def check_files(self):
        work = self.args.work
        sources = os.path.join(work, "operator-files")
        os.makedirs(sources)
        names = ["rapor çğışöü.txt", "veri.bin"]
        contents = [("Merhaba " + TURKISH + "\n").encode() * 100, os.urandom(200_000)]
        paths = [os.path.join(sources, n) for n in names]
        for p, data in zip(paths, contents):
            with open(p, "wb") as f:
                f.write(data)

        # An uploaded batch, pasted: stored, on the clipboard, not offered back.
        await self.operator_does({"t": "upload", "files": paths, "paste": True})
        await self.until("batch uploaded", lambda: self.page["attrs"].get("upload") == "done", 30)
        assert self.page["attrs"]["saved"] == "2", self.page["attrs"]
        done = await self.until("batch-done on the page", lambda: [
            m for m in self.page["file"] if m.get("t") == "batch-done"], 5)
        assert done == [{"t": "batch-done", "count": 2, "paste": True}], done
        assert inbox_files() == sorted(names), inbox_files()
        for n, data in zip(names, contents):
            with open(os.path.join(inbox(), n), "rb") as f:
                assert f.read() == data, n
        uris = xclip_out("text/uri-list")
        assert uris is not None, "no file list on the customer's clipboard"
        listed = [u for u in uris.decode().split("\r\n") if u and not u.startswith("#")]
        assert len(listed) == 2 and all(u.startswith("file://") for u in listed), uris
        for n in ("Dosya alındı: " + names[0], "Dosya alındı: " + names[1]):
            assert n in agent_log(), agent_log()
        await asyncio.sleep(1.5)
        assert not [m for m in self.page["file"] if m.get("t") == "offer-files"], \
            "the agent offered its own paste back"

        # A file the customer copies is offered and fetched byte-identical.
        theirs = os.path.join(work, "müşteri dosyası.bin")
        data = os.urandom(300_000)
        with open(theirs, "wb") as f:
            f.write(data)
        uri = "file://" + urllib.parse.quote(theirs)
        xclip_in((uri + "\r\n").encode(), "text/uri-list")
        offer = await self.until("copied file offered", lambda: [
            m for m in self.page["file"] if m.get("t") == "offer-files"], 5)
        assert offer[-1] == {"t": "offer-files", "files": [
            {"name": "müşteri dosyası.bin", "size": len(data)}], "skipped": 0, "tooBig": False}, offer
        await self.until("offer shown", lambda: self.page["attrs"].get("offered") == "1", 5)
        await self.operator_does({"t": "get"})
        got = await self.until("file downloaded", lambda: self.page["downloads"], 20)
        assert got[0]["name"] == "müşteri dosyası.bin" and "error" not in got[0], got
        with open(got[0]["path"], "rb") as f:
            assert f.read() == data, "the fetched file differs"
        await self.until("fetch finished", lambda: self.page["attrs"].get("get") == "done", 5)

        # The browser closes in the middle of an upload: no ".part" is left.
        large = os.path.join(sources, "büyük.bin")
        with open(large, "wb") as f:
            f.truncate(512 * 1024 * 1024)
        await self.operator_does({"t": "upload", "files": [large], "paste": False})
        await self.until("upload under way", lambda: [
            n for n in inbox_files() if n.endswith(".part")
            and os.path.getsize(os.path.join(inbox(), n)) > 0], 20)
        self.tell_operator({"t": "close"})
        started = time.monotonic()
        await self.until("session ended", lambda: self.from_agent("bye", self.sid), 15)
        await self.until("no .part left", lambda: not [
            n for n in inbox_files() if n.endswith(".part")], 5)
        log(f"upload's .part gone {time.monotonic() - started:.1f} s after the browser closed")
        assert "büyük.bin" not in inbox_files(), inbox_files()


async def scenario(test):
    await test.setup(operator_bye=test.args.area != "files")
    if test.args.area == "input":
        await test.check_input()
    elif test.args.area == "clipboard":
        await test.check_clipboard()
    else:
        await test.check_files()
    await test.stop_agent()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--area", choices=["input", "clipboard", "files"], required=True)
    ap.add_argument("--work", required=True)
    test = OperatorRun(ap.parse_args())
    h.run(test, lambda: scenario(test))


main()
