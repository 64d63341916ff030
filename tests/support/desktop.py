"""What the console's end-to-end tests need of a desktop session, inside
tests/e2e/sandbox.sh (own Xvfb, HOME and network namespace): a private session
bus, a window manager, a fake notification server and the X windows of the
program."""
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
DBUS = os.path.join(HERE, "dbus")

NOTICE_TITLE = "Velmar arka planda"
NOTICE_BODY = ("Yeni talepler için bildirim almaya devam edeceksiniz. Kapatmak için "
               "menü çubuğundaki simgeden Çıkış'ı seçin.")

START = time.monotonic()


def log(*a):
    print(f"[{os.path.basename(sys.argv[0])} {time.monotonic() - START:6.2f}]", *a,
          file=sys.stderr, flush=True)


def until(pred, what, timeout=15, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Lines:
    """A child process whose standard output is read line by line."""

    def __init__(self, name, argv, stdin=False, env=None):
        self.name = name
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     env=env, encoding="utf-8")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def take(self, pred, timeout, what):
        """Waits for a line that satisfies pred; earlier lines are kept in seen."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name}: no {what} within {timeout} s; seen {self.seen[-15:]}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"{self.name} ended before {what}; seen {self.seen[-15:]}")
            self.seen.append(line)
            if pred(line):
                return line

    def quiet(self, pred, seconds):
        """Asserts that no line satisfying pred arrives for a while."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return
            if line is None:
                return
            self.seen.append(line)
            assert not pred(line), f"{self.name}: unexpected {line}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def start_bus():
    """A private session bus for this test and its children."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--print-address=1"], stdout=subprocess.PIPE, text=True)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
    return bus


def start_wm():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    for _ in range(100):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                           text=True)
        if "window id" in r.stdout:
            return wm
        time.sleep(0.05)
    raise AssertionError("openbox did not start")


def notification_server(*flags):
    """The fake org.freedesktop.Notifications (tests/support/dbus)."""
    server = Lines("notifications", ["/usr/bin/python3", os.path.join(DBUS, "fake_notifications.py"),
                                     *flags])
    server.take(lambda l: json.loads(l).get("event") == "ready", 10, "ready")
    return server


def is_notify(line, summary=None):
    m = json.loads(line)
    return m.get("method") == "Notify" and (summary is None or m["summary"] == summary)


def tray_watcher():
    """The fake StatusNotifierWatcher (tests/support/dbus/sni.py)."""
    watcher = Lines("watcher", ["/usr/bin/python3", os.path.join(DBUS, "sni.py")])
    watcher.take(lambda l: json.loads(l).get("event") == "ready", 10, "watcher")
    return watcher


def windows(role):
    """Shown windows whose WM_WINDOW_ROLE is `role` (the console's window
    labels), as the window manager lists its clients; a hidden window is not
    listed."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True,
                         text=True).stdout
    ids = out.split("#", 1)[1].replace(",", " ").split() if "#" in out else []
    found = []
    for w in ids:
        prop = subprocess.run(["xprop", "-id", w, "WM_WINDOW_ROLE"], capture_output=True,
                              text=True).stdout
        if prop.strip().endswith(f'= "{role}"'):
            found.append(int(w, 16))
    return found


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout
    return int(out) if out.strip().isdigit() else None


def focus(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=False,
                   capture_output=True)
    until(lambda: active_window() == window, f"focus on window {window:#x}", 10)


def net_wm_state(window):
    return subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True,
                          text=True).stdout


def client_origin(window):
    """The window's client area's upper left corner on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    x = int(out.split("Absolute upper-left X:")[1].split()[0])
    y = int(out.split("Absolute upper-left Y:")[1].split()[0])
    return x, y


def serve_pages(page_for):
    """An HTTP server on loopback (a port of its own, serving on threads) that
    answers every GET with the HTML page_for(path) returns, never cached."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            data = page_for(urllib.parse.urlsplit(self.path).path).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def colour_share(window, rgb, tolerance=12):
    """The share of the window's client area that shows the colour `rgb` on
    the screen (sampled), as one reads what the window actually drew: where
    another window covers it, that one's pixels count."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    w = int(out.split("Width:")[1].split()[0])
    h = int(out.split("Height:")[1].split()[0])
    x, y = client_origin(window)
    raw = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    pixels = range(0, len(raw) // 3, 97)
    near = sum(all(abs(raw[3 * i + c] - rgb[c]) <= tolerance for c in range(3)) for i in pixels)
    return near / max(1, len(pixels))


def send_key(window, keycode, state):
    """A key press and release that another client sends to `window`
    (XSendEvent), as opposed to the keyboard's own (XTest)."""
    import ctypes

    class XKeyEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("root", ctypes.c_ulong), ("subwindow", ctypes.c_ulong),
                    ("time", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                    ("x_root", ctypes.c_int), ("y_root", ctypes.c_int), ("state", ctypes.c_uint),
                    ("keycode", ctypes.c_uint), ("same_screen", ctypes.c_int)]

    class XEvent(ctypes.Union):
        _fields_ = [("key", XKeyEvent), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        for kind, mask in ((2, 1 << 0), (3, 1 << 1)):  # KeyPress, KeyRelease
            event = XEvent()
            event.key = XKeyEvent(type=kind, send_event=1, display=display, window=window,
                                  root=x11.XDefaultRootWindow(display), state=state,
                                  keycode=keycode, same_screen=1, x=10, y=10, x_root=10, y_root=10)
            x11.XSendEvent(display, window, 1, mask, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
