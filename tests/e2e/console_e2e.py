"""The operator console end to end: the real program under Xvfb with openbox
and a private session bus, on test pages served here on loopback. The pages
run their own checks and post the results back. Covers the page bridge (the
commands resolve from the allowed origin and are refused in a cross-origin
iframe, in same-origin pop-ups and for bad arguments), pop-up numbering, a
cross-origin link handed to the default browser (a test handler) while the
main window stays, "--minimized", and a second start that shows the hidden
window and ends."""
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
HANDLER = os.path.join(HERE, "console", "browser_handler.py")
ALLOWED_HOST = "localhost"    # "http://localhost:*/*" is one of the fixed patterns
FOREIGN_HOST = "127.0.0.2"    # loopback, but outside every pattern


START = time.monotonic()


def log(*a):
    print(f"[console-e2e {time.monotonic() - START:6.2f}]", *a, file=sys.stderr, flush=True)


def fail(msg):
    log("FAIL:", msg)
    sys.exit(1)


CALL = """
async function call(name, args) {
  try {
    if (!window.velmar || typeof window.velmar.invoke !== 'function') return {absent: true};
    return {ok: true, value: await window.velmar.invoke(name, args)};
  } catch (e) {
    return {ok: false, error: String(e && e.message), isError: e instanceof Error};
  }
}
function report(kind, data) {
  return fetch('/report', {method: 'POST', body: JSON.stringify({kind, data})});
}
"""

MAIN_PAGE = """<!doctype html><meta charset="utf-8"><title>Test paneli</title>
<body>
<iframe src="http://%(foreign)s:%(port)d/frame?who=cross"></iframe>
<iframe src="/frame?who=same"></iframe>
<script>%(call)s
window.addEventListener('load', async () => {
  await report('loaded', {hidden: document.hidden, href: location.href});
  // A hidden page's timers keep their pace (new-request notifications);
  // throttled, a 50 ms timer would run about once a second.
  await new Promise((done) => {
    let ticks = 0;
    const timer = setInterval(() => ticks++, 50);
    setTimeout(() => {
      clearInterval(timer);
      report('timers', {ticks, hidden: document.hidden}).then(done);
    }, 2000);
  });
  const r = {
    info: await call('desktop_info'),
    captureBad: await call('capture', {on: 'yes'}),
    captureMissing: await call('capture'),
    notifyBad: await call('notify', {title: 'x'}),
    unknown: await call('no_such_command', {}),
    shell: await call('plugin:window|close', {}),
    cyclic: await (() => { const o = {}; o.o = o; return call('notify', o); })(),
  };
  await report('main', r);
  window.open('/popup?n=0');
  window.open('/popup?n=1');
  window.open('http://%(foreign)s:%(port)d/popup-external');
});
window.addEventListener('message', async (e) => {
  if (e.data !== 'follow-link') return;
  const a = document.createElement('a');
  a.href = 'http://%(foreign)s:%(port)d/ext?from=link';
  document.body.appendChild(a);
  a.click();
  setTimeout(() => report('after-link', {href: location.href}), 1500);
});
setInterval(() => fetch('/poll').then(r => r.text()).then(t => { if (t) postMessage(t, '*'); }), 200);
</script>
"""

FRAME_PAGE = """<!doctype html><meta charset="utf-8"><title>frame</title><script>%(call)s
window.addEventListener('load', async () => {
  const who = new URLSearchParams(location.search).get('who');
  await report('frame-' + who, await call('desktop_info'));
});
</script>"""

POPUP_PAGE = """<!doctype html><meta charset="utf-8"><title>Açılır %(n)s</title><script>%(call)s
window.addEventListener('load', async () => {
  await report('popup-%(n)s', await call('desktop_info'));
});
</script>"""


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        # One port for "localhost" and the foreign 127.0.0.2.
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def serve():
    reports = queue.Queue()
    requests = []
    commands = queue.Queue()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def send(self, body, kind="text/html; charset=utf-8"):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            requests.append((self.headers.get("Host"), url.path))
            port = self.server.server_address[1]
            vars = {"port": port, "foreign": FOREIGN_HOST, "call": CALL}
            if url.path == "/operator":
                self.send(MAIN_PAGE % vars)
            elif url.path == "/frame":
                self.send(FRAME_PAGE % vars)
            elif url.path == "/popup":
                self.send(POPUP_PAGE % dict(vars, n=query.get("n", ["?"])[0]))
            elif url.path == "/poll":
                try:
                    self.send(commands.get_nowait(), "text/plain")
                except queue.Empty:
                    self.send("", "text/plain")
            elif url.path == "/handled":
                reports.put(("handled", query.get("url", [""])[0]))
                self.send("ok", "text/plain")
            else:
                self.send("<!doctype html><title>elsewhere</title>")

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            msg = json.loads(body)
            reports.put((msg["kind"], msg["data"]))
            self.send("ok", "text/plain")

    server = Server(("::", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, reports, requests, commands


class Reports:
    def __init__(self, q):
        self.q = q
        self.seen = {}

    def wait(self, kind, timeout=20):
        deadline = time.monotonic() + timeout
        while kind not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"no report {kind!r}; have {sorted(self.seen)}")
            try:
                k, data = self.q.get(timeout=left)
            except queue.Empty:
                continue
            log("report", k, json.dumps(data, ensure_ascii=False))
            self.seen.setdefault(k, []).append(data)
        return self.seen[kind][0]

    def all(self, kind):
        return self.seen.get(kind, [])


def windows(role):
    """Shown windows whose WM_WINDOW_ROLE is `role` (the console's window
    labels): those the window manager lists as its clients. A window that has
    never been shown, or is hidden, is not listed."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True,
                         text=True).stdout
    ids = out.split("#", 1)[1].replace(",", " ").split() if "#" in out else []
    found = []
    for w in ids:
        prop = subprocess.run(["xprop", "-id", w, "WM_WINDOW_ROLE"], capture_output=True,
                              text=True).stdout
        if prop.strip().endswith(f'= "{role}"'):
            found.append(w)
    return found


def wait_for(pred, what, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def expect(cond, what):
    if not cond:
        fail(what)
    log("ok:", what)


def rejected(result, text):
    return result.get("ok") is False and result.get("isError") and text in result.get("error", "")


def setup_default_browser(work):
    data = os.path.join(work, "xdg-data")
    config = os.path.join(work, "xdg-config")
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(data, "applications", "velmar-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec=/usr/bin/python3 {HANDLER} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/http=velmar-test-browser.desktop\n"
                "x-scheme-handler/https=velmar-test-browser.desktop\n")
    return data, config


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if "VELMAR_E2E_BUS" not in os.environ:
        # A private session bus for GIO and the notification bits.
        os.environ["VELMAR_E2E_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)

    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    server, q, requests, commands = serve()
    reports = Reports(q)
    port = server.server_address[1]
    runtime = os.path.join(args.work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    data, config = setup_default_browser(args.work)
    env = dict(os.environ,
               VL_URL=f"http://{ALLOWED_HOST}:{port}/somewhere/else?q=1#frag",
               XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=data, XDG_CONFIG_HOME=config,
               VELMAR_TEST_REPORT=f"http://127.0.0.1:{port}")
    console = None
    try:
        time.sleep(0.3)  # openbox takes over the screen
        console = subprocess.Popen([args.console, "--operator", "--minimized"], env=env)

        # --minimized: the page loads, no window is shown.
        loaded = reports.wait("loaded", 30)
        expect(loaded["href"] == f"http://{ALLOWED_HOST}:{port}/operator",
               "page URL is the base's origin with the path /operator")
        expect(loaded["hidden"], "the page of a minimized console is hidden")
        timers = reports.wait("timers")
        expect(timers["hidden"] and timers["ticks"] >= 8,
               f"a hidden page's 50 ms timer ran {timers['ticks']} times in 2 s")
        expect(not windows("main"), "--minimized starts hidden")

        # A second start shows the running console's window and ends.
        second = subprocess.run([args.console, "--operator", "--minimized"], env=env, timeout=20)
        expect(second.returncode == 0, "second start ends with status 0")
        wait_for(lambda: windows("main"), "the hidden window to be shown")
        expect(console.poll() is None, "the first console keeps running")
        log("ok: a second start shows the hidden main window")

        main = reports.wait("main")
        info = main["info"]
        expect(info.get("ok") and info["value"] == {"keyCapture": True, "version": "0.1.0"},
               "desktop_info resolves from the allowed origin")
        for key in ("captureBad", "captureMissing", "notifyBad"):
            expect(rejected(main[key], ""), f"{key}: bad arguments reject with an Error")
        expect(rejected(main["unknown"], "bilinmeyen komut"), "an unknown command rejects")
        expect(rejected(main["shell"], "bilinmeyen komut"), "the shell's own commands reject")
        expect(rejected(main["cyclic"], "geçersiz argümanlar"),
               "arguments that are not JSON reject")

        same = reports.wait("frame-same")
        expect(same.get("ok") and same["value"]["version"] == "0.1.0",
               "a same-origin iframe may call")
        cross = reports.wait("frame-cross")
        expect(cross.get("absent") or rejected(cross, "izin verilmedi"),
               "a cross-origin iframe is refused")

        for n in ("0", "1"):
            r = reports.wait("popup-" + n)
            expect(r.get("absent") or rejected(r, "izin verilmedi"),
                   f"a same-origin pop-up ({n}) is refused")
        wait_for(lambda: windows("sayfa-0") and windows("sayfa-1"), "pop-ups sayfa-0 and sayfa-1")
        expect(not windows("sayfa-2"), "a pop-up to another origin opens no console window")
        handled = reports.wait("handled")
        expect(handled == f"http://{FOREIGN_HOST}:{port}/popup-external",
               "a pop-up to another origin goes to the default browser")

        # A cross-origin link in the main frame: the default browser gets it
        # once, the main window stays on the page.
        commands.put("follow-link")
        after = reports.wait("after-link")
        expect(after["href"] == f"http://{ALLOWED_HOST}:{port}/operator",
               "the main window stays on its page")
        handled = [h for h in reports.all("handled")]
        expect(handled == [f"http://{FOREIGN_HOST}:{port}/popup-external",
                           f"http://{FOREIGN_HOST}:{port}/ext?from=link"],
               "the link reached the default browser once; the iframe never did")
        expect(windows("main"), "the main window is still shown")
        expect(console.poll() is None, "the console still runs")
        log("PASS")
        sys.stderr.flush()
    finally:
        log("stopping")
        if console and console.poll() is None:
            console.terminate()
            try:
                console.wait(5)
            except subprocess.TimeoutExpired:
                console.kill()
        wm.terminate()
        server.shutdown()
        log("stopped")


if __name__ == "__main__":
    main()
