"""The operator console end to end: the real program under Xvfb with openbox
and a private session bus, on test pages served here on loopback, driven over
the web engine's DevTools endpoint. One console start covers:
- start-up: the page URL from VL_URL, "--minimized", a hidden page's timers
  at full pace, a second start that shows the window and ends;
- page commands: the main page's calls, bad arguments, unknown names; a
  same-origin iframe allowed, a cross-origin iframe refused, pop-ups refused;
- the caller's own origin: an iframe of another origin whose navigation to the
  allowed origin is pending (a slow answer, a 204) stays refused; the main
  page stays allowed after the operator clicks links that leave it in place
  (another site, file:, an unknown scheme, mailto:);
- the main window and the pop-ups showing their pages on the screen;
- pop-up numbering, and links and pop-ups of other origins handed to the
  default browser (a test handler);
- notifications: a hung notification server does not hold the page's calls
  up; a server without markup gets the texts as they are, cut."""
import argparse
import http.server
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import cdp  # noqa: E402
from desktop import (active_window, client_origin, colour_share, focus, is_notify,  # noqa: E402
                     log, net_wm_state, notification_server, start_bus, start_wm, until,
                     windows)

HANDLER = os.path.join(HERE, "console", "browser_handler.py")
ALLOWED_HOST = "localhost"  # "http://localhost:*/*" is one of the fixed patterns
FOREIGN_HOST = "127.0.0.2"  # loopback, but outside every pattern
# The pages' backgrounds, to find them on the screen.
MAIN_COLOUR = (32, 160, 96)
POPUP_COLOUR = (200, 64, 160)

# Page helpers: call(name, args, window) settles as {ok, value} or
# {ok: false, error, isError}; frames answer the main page's messages.
CALL = """
window.call = async (name, args, w = window) => {
  try {
    return {ok: true, value: await w.velmar.invoke(name, args)};
  } catch (e) {
    return {ok: false, error: String(e && e.message), isError: e instanceof Error};
  }
};
"""

MAIN_PAGE = """<!doctype html><meta charset="utf-8"><title>Test paneli</title>
<body style="margin:0;font:20px sans-serif;background:rgb%(main_colour)s">
<p><a id="ext" href="http://%(foreign)s:%(port)d/ext?from=link">başka site</a>
<a id="file" href="file:///etc/hostname">dosya</a>
<a id="unknown" href="velmar-test-unknown:x">bilinmeyen</a>
<a id="mail" href="mailto:destek@example.com">posta</a></p>
<script>%(call)s
// A new iframe on `src`; resolves once it has loaded.
window.addFrame = (src) => new Promise((done) => {
  const f = document.createElement('iframe');
  f.src = src;
  f.addEventListener('load', () => done(f), {once: true});
  document.body.appendChild(f);
});
// Asks a frame to do something; resolves with its answer.
let asked = 0;
window.ask = (frame, what, arg) => new Promise((done) => {
  const id = ++asked;
  const answer = (e) => {
    if (!Array.isArray(e.data) || e.data[0] !== id) return;
    removeEventListener('message', answer);
    done(e.data[1]);
  };
  addEventListener('message', answer);
  frame.contentWindow.postMessage([id, what, arg], '*');
});
</script>
"""

# "call": one desktop_info call; "navigate": sets location.href, then calls
# four times while the navigation is pending. Each answer names the origin
# the frame's document had when it called.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><title>frame</title><script>%(call)s
addEventListener('message', async (e) => {
  const [id, what, arg] = e.data;
  const one = async () => ({origin: location.origin, result: await call('desktop_info')});
  if (what === 'call') parent.postMessage([id, await one()], '*');
  if (what === 'navigate') {
    location.href = arg;
    const out = [];
    for (let i = 0; i < 4; i++) {
      out.push(await one());
      await new Promise((r) => setTimeout(r, 250));
    }
    parent.postMessage([id, out], '*');
  }
});
</script>"""

POPUP_PAGE = """<!doctype html><meta charset="utf-8"><title>Açılır %(n)s</title>
<body style="background:rgb%(popup_colour)s"><script>%(call)s</script>"""


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        # One port for "localhost" and the foreign 127.0.0.2.
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def serve():
    handled = queue.Queue()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def send(self, body, kind="text/html; charset=utf-8"):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            port = self.server.server_address[1]
            vars = {"port": port, "foreign": FOREIGN_HOST, "call": CALL,
                    "main_colour": MAIN_COLOUR, "popup_colour": POPUP_COLOUR}
            if url.path == "/operator":
                self.send(MAIN_PAGE % vars)
            elif url.path in ("/frame", "/slow"):
                if url.path == "/slow":
                    time.sleep(4)
                self.send(FRAME_PAGE % vars)
            elif url.path == "/nocontent":
                self.send_response(204)
                self.end_headers()
            elif url.path == "/popup":
                self.send(POPUP_PAGE % dict(vars, n=query.get("n", ["?"])[0]))
            elif url.path == "/handled":
                handled.put(query.get("url", [""])[0])
                self.send("ok", "text/plain")
            else:
                self.send("<!doctype html><title>elsewhere</title>")

    server = Server(("::", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, handled


def setup_default_applications(work):
    """The test handler as the default browser and mail program."""
    data = os.path.join(work, "xdg-data")
    config = os.path.join(work, "xdg-config")
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    os.makedirs(config, exist_ok=True)
    schemes = ("http", "https", "mailto")
    with open(os.path.join(data, "applications", "velmar-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec=/usr/bin/python3 {HANDLER} %u\n"
                "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) +
                "\nNoDisplay=true\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{s}=velmar-test-browser.desktop\n" for s in schemes))
    return data, config


def expect(cond, what):
    if not cond:
        raise AssertionError(what)
    log("ok:", what)


def rejected(result, text):
    return (result.get("ok") is False and result.get("isError") is True
            and text in result.get("error", ""))


def handed_on(handled, expected, quiet=1.0, timeout=10):
    """The URLs the default applications got: waits for `expected` of them
    (at most `timeout` s), then for `quiet` s in which nothing more comes."""
    out = []
    deadline = time.monotonic() + timeout
    while len(out) < expected:
        try:
            out.append(handled.get(timeout=max(0.0, deadline - time.monotonic())))
        except queue.Empty:
            break
    while True:
        try:
            out.append(handled.get(timeout=quiet))
        except queue.Empty:
            return out


def loaded(page):
    try:
        return page.evaluate("typeof window.ask === 'function' && document.readyState === 'complete'")
    except cdp.Error:
        return False  # the first document is still being replaced


def check_start(page, port):
    expect(page.url == f"http://{ALLOWED_HOST}:{port}/operator",
           "page URL is the base's origin with the path /operator")
    expect(page.evaluate("document.hidden"), "the page of a minimized console is hidden")
    expect(not windows("main"), "--minimized starts hidden")
    # Throttled, a hidden page's 50 ms timer would run about once a second.
    ticks = page.evaluate("""new Promise((done) => {
      let ticks = 0;
      const timer = setInterval(() => ticks++, 50);
      setTimeout(() => { clearInterval(timer); done(ticks); }, 2000);
    })""")
    expect(ticks >= 8, f"a hidden page's 50 ms timer ran {ticks} times in 2 s")


def check_commands(page):
    info = page.evaluate("call('desktop_info')")
    expect(info == {"ok": True, "value": {"keyCapture": True, "version": "0.1.0"}},
           "desktop_info resolves from the allowed origin")
    results = page.evaluate("""(async () => ({
      captureBad: await call('capture', {on: 'yes'}),
      captureMissing: await call('capture'),
      notifyBad: await call('notify', {title: 'x'}),
      unknown: await call('no_such_command', {}),
      shell: await call('plugin:window|close', {}),
      cyclic: await (() => { const o = {}; o.o = o; return call('notify', o); })(),
    }))()""")
    for key in ("captureBad", "captureMissing", "notifyBad"):
        expect(rejected(results[key], "argümanı geçersiz"), f"{key}: bad arguments reject with an Error")
    expect(rejected(results["unknown"], "bilinmeyen komut: no_such_command"), "an unknown command rejects")
    expect(rejected(results["shell"], "bilinmeyen komut"), "the shell's own commands reject")
    expect(rejected(results["cyclic"], "geçersiz argümanlar: notify"), "arguments that are not JSON reject")


def check_notifications(page):
    # A notification server that never answers: the page's calls settle at
    # once and the page stays responsive.
    hung = notification_server("--hang")
    try:
        took = page.evaluate("""(async () => {
          const out = [];
          for (let i = 0; i < 5; i++) {
            const t0 = performance.now();
            const r = await call('notify', {title: 't' + i, body: 'b'});
            out.push([r.ok, performance.now() - t0]);
          }
          return out;
        })()""")
        expect(all(ok and ms < 500 for ok, ms in took),
               f"notify answers at once while the server hangs ({max(ms for _, ms in took):.0f} ms)")
        hung.take(lambda l: json.loads(l).get("method") == "GetCapabilities", 10, "a call")
        t0 = time.monotonic()
        for _ in range(5):
            page.evaluate("1")
        expect((time.monotonic() - t0) / 5 < 0.5, "the page answers while the server hangs")
    finally:
        hung.stop()

    # A server without markup: texts as they are, cut by characters.
    plain = notification_server("--no-markup")
    try:
        title = "<b>" + "ş" * 200
        body = "a < b & 'c' " + "x" * 400
        r = page.evaluate(f"call('notify', {json.dumps({'title': title, 'body': body})})")
        expect(r == {"ok": True, "value": None}, "notify answers null")
        note = json.loads(plain.take(lambda l: is_notify(l), 10, "notification"))
        expect((note["summary"], note["body"], note["app_name"]) == (title[:120], body[:300], "Velmar"),
               "a hidden console shows the notification, cut, unescaped for a plain server")
        # Markup pointing at the private scheme makes no call.
        page.evaluate("""(() => {
          const img = document.createElement('img');
          img.src = 'velmar-command:notify?' +
            encodeURIComponent(JSON.stringify({title: 'resim', body: 'resim'}));
          document.body.appendChild(img);
          return 1;
        })()""")
        plain.quiet(lambda l: is_notify(l), 1.0)
        log("ok: an image pointed at the command scheme makes no call")
    finally:
        plain.stop()


def check_frames(page, port):
    allowed = f"http://{ALLOWED_HOST}:{port}"
    foreign = f"http://{FOREIGN_HOST}:{port}"
    same = page.evaluate(f"addFrame('{allowed}/frame').then((f) => ask(f, 'call'))")
    expect(same["result"].get("ok") and same["result"]["value"]["version"] == "0.1.0",
           "a same-origin iframe may call")
    cross = page.evaluate(f"addFrame('{foreign}/frame').then((f) => ask(f, 'call'))")
    expect(rejected(cross["result"], "izin verilmedi: desktop_info"), "a cross-origin iframe is refused")

    # An iframe of another origin navigating to the allowed origin: until its
    # new document arrives, its calls are still its old document's.
    for target, what in ((f"{allowed}/slow", "a slow answer"), (f"{allowed}/nocontent", "a 204")):
        page.evaluate(f"addFrame('{foreign}/frame').then((f) => {{ window.moving = f; }})")
        calls = page.evaluate(f"ask(moving, 'navigate', '{target}')")
        expect(len(calls) == 4 and all(c["origin"] == foreign and
                                       rejected(c["result"], "izin verilmedi") for c in calls),
               f"a foreign iframe stays refused while its navigation to the allowed origin waits for {what}")
        if target.endswith("/slow"):
            # Its new document is of the allowed origin.
            after = until(lambda: page.evaluate(
                "(async () => { try { return moving.contentWindow.location.href; } catch (e) { return null; } })()"),
                "the slow navigation to end", 10)
            arrived = page.evaluate("ask(moving, 'call')")
            expect(after.endswith("/slow") and arrived["origin"] == allowed and arrived["result"]["ok"],
                   "once the new document of the allowed origin is there, it may call")
        else:
            time.sleep(0.5)
            stayed = page.evaluate("ask(moving, 'call')")
            expect(stayed["origin"] == foreign and rejected(stayed["result"], "izin verilmedi"),
                   "after the 204 the frame keeps its document and stays refused")


def check_popups(endpoint, page, port, handled):
    page.evaluate(f"""window.open('/popup?n=0'); window.open('/popup?n=1');
      window.open('http://{FOREIGN_HOST}:{port}/popup-external');
      window.open('velmar-test-unknown:popup'); window.open('about:blank'); 1""")
    until(lambda: windows("sayfa-0") and windows("sayfa-1"), "pop-ups sayfa-0 and sayfa-1")
    for label in ("sayfa-0", "sayfa-1"):
        window = windows(label)[0]
        focus(window)
        until(lambda: colour_share(window, POPUP_COLOUR) > 0.5, f"{label} to show its page", 10)
        log(f"ok: {label} shows its page")
    for n in ("0", "1"):
        popup = endpoint.page(lambda u: u.endswith(f"/popup?n={n}"), what=f"pop-up {n}")
        r = popup.evaluate("call('desktop_info')")
        expect(rejected(r, "izin verilmedi: desktop_info"), f"a same-origin pop-up ({n}) is refused")
    got = handed_on(handled, 1)
    expect(got == [f"http://{FOREIGN_HOST}:{port}/popup-external"],
           "a pop-up to another origin goes to the default browser; an unknown scheme nowhere")
    expect(not windows("sayfa-2"), "no console window for them")
    expect(sorted(p.url.rsplit("/", 1)[-1] for p in endpoint.pages()) ==
           ["operator", "popup?n=0", "popup?n=1"], "and no page left waiting for them")


def click(page, window, element_id):
    """A real click (XTest) on an element of the main window's page."""
    x, y = page.evaluate(f"""(() => {{
      const r = document.getElementById('{element_id}').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    }})()""")
    ox, oy = client_origin(window)
    subprocess.run(["xdotool", "mousemove", "--sync", str(ox + x), str(oy + y), "click", "1"],
                   check=True)


def check_links(page, port, handled):
    main = windows("main")[0]
    focus(main)
    page.evaluate("window.marker = 'still here'; 1")
    want = {"ext": [f"http://{FOREIGN_HOST}:{port}/ext?from=link"], "file": [], "unknown": [],
            "mail": ["mailto:destek@example.com"]}
    for link, sent in want.items():
        click(page, main, link)
        got = handed_on(handled, len(sent))
        state = page.evaluate("({href: location.href, marker: window.marker})")
        expect(got == sent and state == {"href": f"http://{ALLOWED_HOST}:{port}/operator",
                                          "marker": "still here"},
               f"the {link} link leaves the page in place (handed on: {got})")
        info = page.evaluate("call('desktop_info')")
        expect(info.get("ok") is True, f"the main page stays allowed after the {link} link")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    bus = start_bus()
    wm = start_wm()
    server, handled = serve()
    port = server.server_address[1]
    runtime = os.path.join(args.work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    data, config = setup_default_applications(args.work)
    devtools = cdp.free_port()
    env = dict(os.environ,
               VL_URL=f"http://{ALLOWED_HOST}:{port}/somewhere/else?q=1#frag",
               QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{devtools}",
               XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=data, XDG_CONFIG_HOME=config,
               VELMAR_TEST_REPORT=f"http://127.0.0.1:{port}")
    console = subprocess.Popen([args.console, "--operator", "--minimized"], env=env)
    endpoint = cdp.Endpoint(devtools)
    try:
        page = endpoint.page(lambda u: u.endswith("/operator"), 60, "the console's page")
        until(lambda: loaded(page), "the page to load", 30)
        check_start(page, port)
        check_commands(page)
        check_notifications(page)
        check_frames(page, port)
        check_popups(endpoint, page, port, handled)

        # A second start shows the running console's window and ends.
        second = subprocess.run([args.console, "--operator", "--minimized"], env=env, timeout=30)
        expect(second.returncode == 0, "a second start ends with status 0")
        until(lambda: windows("main") and active_window() == windows("main")[0],
              "the hidden window to be shown with the focus")
        expect(console.poll() is None, "the first console keeps running")
        until(lambda: colour_share(windows("main")[0], MAIN_COLOUR) > 0.5,
              "the main window to show its page", 10)
        log("ok: the main window shows its page")

        check_links(page, port, handled)
        expect(windows("main") and console.poll() is None, "the main window is still shown")

        # Minimised, a second start brings it back with the focus.
        main = windows("main")[0]
        subprocess.run(["xdotool", "windowminimize", "--sync", str(main)], check=True)
        until(lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(main), "the window to minimise")
        second = subprocess.run([args.console, "--operator"], env=env, timeout=30)
        until(lambda: "_NET_WM_STATE_HIDDEN" not in net_wm_state(main) and active_window() == main,
              "the minimised window to come back with the focus")
        expect(second.returncode == 0 and console.poll() is None,
               "a second start unminimises and focuses the window")
        log("PASS")
    finally:
        if console.poll() is None:
            console.terminate()
            try:
                console.wait(10)
            except subprocess.TimeoutExpired:
                console.kill()
        wm.terminate()
        bus.kill()
        server.shutdown()


if __name__ == "__main__":
    main()
