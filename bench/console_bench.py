"""Operator console against Chromium's app mode on the same local page (a
measurement, not a test): start to first paint (the page's second animation
frame, reported to the server here), memory of all the processes 2 s later
(RSS and PSS summed over the process tree), and in the console the
page-command round trip (window.velmar.invoke, each call timed on its own in
the page). Both keep their profile across runs, as in use: one start of each
before the measured ones makes it; then they take turns. Runs under Xvfb in a
loopback-only namespace:

    tests/e2e/sandbox.sh ../../bench/console_bench.py --console build/velmar [--runs 5]

Prints one line per run and a JSON summary of the medians at the end, with
the load average."""
import argparse
import http.server
import json
import os
import queue
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


PAGE = """<!doctype html><meta charset="utf-8"><title>Panel</title>
<body style="font: 20px sans-serif"><h1>Velmar operatör paneli</h1><p>Ölçüm sayfası.</p>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch('/painted', {method: 'POST', body: '{}'});
  if (!(window.velmar && window.velmar.invoke)) return;
  setTimeout(async () => {
    const name = %(cmd)s;
    // Each call on its own (Chromium's clock ticks in 0.1 ms or finer).
    const times = [];
    for (let i = 0; i < %(n)d; i++) {
      const t = performance.now();
      try { await window.velmar.invoke(name, {}); } catch (e) {}
      times.push(performance.now() - t);
    }
    fetch('/roundtrip', {method: 'POST', body: JSON.stringify(times)});
  }, 300);
}));
</script>"""


def serve(command, round_trips):
    events = queue.Queue()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def reply(self, body):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self.reply(PAGE % {"n": round_trips, "cmd": json.dumps(command)})

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            events.put((self.path, time.monotonic(), body))
            self.reply("ok")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, events


def wait_event(events, path, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(path)
        p, t, body = events.get(timeout=left)
        if p == path:
            return t, body


def tree(root):
    """The process and all its descendants."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(pid))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory(root):
    """(RSS, PSS) in MiB summed over the process tree."""
    rss = pss = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024


def stop(p):
    p.terminate()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def measure(argv, env, events, roundtrip):
    while not events.empty():
        events.get()
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        painted, _ = wait_event(events, "/painted")
        result = {"first_paint_ms": (painted - t0) * 1000}
        if roundtrip:
            _, body = wait_event(events, "/roundtrip")
            times = sorted(json.loads(body))
            result["p50_ms"] = statistics.median(times)
            result["p99_ms"] = times[int(len(times) * 0.99) - 1]
            result["mean_ms"] = statistics.mean(times)
            result["max_ms"] = times[-1]
        time.sleep(2.0)  # settled
        result["rss_mib"], result["pss_mib"] = memory(p.pid)
        result["processes"] = len(tree(p.pid))
        return result
    finally:
        stop(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--command", default="desktop_info")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--round-trips", type=int, default=4000)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if "VELMAR_BENCH_BUS" not in os.environ:
        os.environ["VELMAR_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    server, events = serve(args.command, args.round_trips)
    port = server.server_address[1]
    base = f"http://localhost:{port}"
    runtime = tempfile.mkdtemp(dir=args.work)
    console_env = dict(os.environ, VL_URL=base, XDG_RUNTIME_DIR=runtime)
    profile = tempfile.mkdtemp(dir=args.work)
    starts = {
        "console": lambda: measure([os.path.abspath(args.console), "--operator"], console_env,
                                   events, True),
        "chromium": lambda: measure(
            [args.chromium, f"--app={base}/operator", f"--user-data-dir={profile}",
             "--no-sandbox", "--no-first-run", "--no-default-browser-check",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--window-size=1360,860"], dict(os.environ), events, False),
    }
    results = {who: [] for who in starts}
    try:
        for start in starts.values():
            start()
        for i in range(args.runs):
            for who, start in starts.items():
                r = start()
                results[who].append(r)
                print(f"run {i + 1} {who:9s} " + "  ".join(f"{k}={v:.2f}" for k, v in r.items())
                      + f"  load={os.getloadavg()[0]:.2f}", flush=True)
    finally:
        wm.terminate()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)

    summary = {}
    for who, runs in results.items():
        s = {k: round(statistics.median(r[k] for r in runs), 3) for k in runs[0]}
        summary[who] = s
        print(f"{who:9s} " + "  ".join(f"{k}={v:.2f}" for k, v in s.items()), flush=True)
    print(json.dumps({"runs": args.runs, "round_trips": args.round_trips, "command": args.command,
                      "median": summary, "load_avg": [round(v, 2) for v in os.getloadavg()]}),
          flush=True)


if __name__ == "__main__":
    main()
