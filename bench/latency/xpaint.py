"""A tiny X client for the latency benchmark (ctypes over libX11): one
override-redirect window covering the screen, filled with a colour on demand,
with an optional moving stripe pattern that keeps the rest of the screen
changing at about 30 frames per second."""
import ctypes
import ctypes.util

x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultScreen.argtypes = [ctypes.c_void_p]
x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XRootWindow.restype = ctypes.c_ulong
x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                  ctypes.c_ulong]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
x.XCreateGC.restype = ctypes.c_void_p
x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                             ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class SetAttrs(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


x.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.POINTER(SetAttrs)]

CW_OVERRIDE_REDIRECT = 1 << 9


class Painter:
    def __init__(self, band=None):
        """A window over the whole screen, or over `band` = (x, y, w, h)."""
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no X display")
        s = x.XDefaultScreen(self.d)
        self.screen_w, self.screen_h = x.XDisplayWidth(self.d, s), x.XDisplayHeight(self.d, s)
        bx, by, self.w, self.h = band or (0, 0, self.screen_w, self.screen_h)
        root = x.XRootWindow(self.d, s)
        self.win = x.XCreateSimpleWindow(self.d, root, bx, by, self.w, self.h, 0, 0, 0)
        attrs = SetAttrs(override_redirect=1)
        x.XChangeWindowAttributes(self.d, self.win, CW_OVERRIDE_REDIRECT, ctypes.byref(attrs))
        self.gc = x.XCreateGC(self.d, self.win, 0, None)
        x.XMapRaised(self.d, self.win)
        x.XSync(self.d, 0)

    def fill(self, rgb, rect=None):
        px, py, pw, ph = rect or (0, 0, self.w, self.h)
        x.XSetForeground(self.d, self.gc, (rgb[0] << 16) | (rgb[1] << 8) | rgb[2])
        x.XFillRectangle(self.d, self.win, self.gc, px, py, pw, ph)

    def stripes(self, phase, rect):
        """Busy content for the "rest moving" case: a band of shifting stripes."""
        px, py, pw, ph = rect
        step = 24
        for i in range(0, pw, step):
            v = ((i // step + phase) * 37) % 256
            x.XSetForeground(self.d, self.gc, (v << 16) | ((255 - v) << 8) | (v // 2))
            x.XFillRectangle(self.d, self.win, self.gc, px + i, py, step, ph)

    def sync(self):
        x.XSync(self.d, 0)
