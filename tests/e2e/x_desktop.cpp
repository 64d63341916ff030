// A small stand-in desktop for the end-to-end tests: solid-coloured windows
// that paint the monitors, and one window that takes the keyboard focus and
// records what reaches it. Usage:
//
//   x_desktop --paint X,Y,W,H,RRGGBB ... --record X,Y,W,H
//
// Prints JSON lines on stdout: {"t":"ready"} once everything is mapped and
// focused, then one line per event of the recording window:
//   {"t":"button","b":1,"d":true,"x":..,"y":..,"rx":..,"ry":..,"state":..}
//   {"t":"key","d":true,"keycode":..,"keysym":..,"text":"ç","state":..}
// Characters are looked up through an input context, so remapped keycodes
// (keysym 0x01000000 + code point) and the legacy Latin-2 keysyms read as
// the text they stand for. Ends when stdin closes.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A window rectangle from the command line; rgb is used only by --paint.
struct Rect {
    int x = 0, y = 0;
    unsigned w = 1, h = 1;
    unsigned long rgb = 0;
};

// Reads X,Y,W,H and, with colour, a hex RGB. It fails unless every field parsed and both sizes are
// nonzero.
bool parse_rect(const char* text, Rect& r, bool colour) {
    unsigned long rgb = 0;
    int n = colour ? std::sscanf(text, "%d,%d,%u,%u,%lx", &r.x, &r.y, &r.w, &r.h, &rgb)
                   : std::sscanf(text, "%d,%d,%u,%u", &r.x, &r.y, &r.w, &r.h);
    r.rgb = rgb;
    return n == (colour ? 5 : 4) && r.w > 0 && r.h > 0;
}

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Flushes each line so the test sees it as soon as the event happens.
void emit(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// override_redirect keeps any window manager from placing or decorating the window, so it lands
// exactly at r.
Window plain_window(Display* d, const Rect& r, unsigned long pixel, long events) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel;
    a.event_mask = events;
    return XCreateWindow(d, DefaultRootWindow(d), r.x, r.y, r.w, r.h, 0, CopyFromParent,
                         InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
}

}  // namespace

int main(int argc, char** argv) {
    // A UTF-8 locale, with the modifiers set below, lets the input method return text as UTF-8.
    std::setlocale(LC_ALL, "C.UTF-8");
    std::vector<Rect> paint;
    Rect record;
    bool have_record = false;
    // Arguments come in flag-value pairs. An unknown flag or a bad rectangle prints usage and
    // exits with 2, and a lone final argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        Rect r;
        if (flag == "--paint" && parse_rect(argv[i + 1], r, true)) {
            paint.push_back(r);
        } else if (flag == "--record" && parse_rect(argv[i + 1], r, false)) {
            record = r;
            have_record = true;
        } else {
            std::fprintf(stderr, "usage: x_desktop --paint X,Y,W,H,RRGGBB ... --record X,Y,W,H\n");
            return 2;
        }
    }
    // Without --record there is no window to report events from.
    if (!have_record) return 2;
    XSetLocaleModifiers("");
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_desktop: no display\n");
        return 1;
    }
    // Painted windows take no events. The recording window is created after them and raised so it
    // sits on top.
    for (const Rect& r : paint) XMapWindow(d, plain_window(d, r, r.rgb, 0));
    const long events = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                        StructureNotifyMask | FocusChangeMask;
    Window win = plain_window(d, record, 0xffffff, events);
    XMapRaised(d, win);

    // Without an input method, ic stays null and key presses fall back to XLookupString.
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            win, XNFocusWindow, win, nullptr)
                : nullptr;
    if (ic) XSetICFocus(ic);

    bool ready = false;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        // Events already read into Xlib's queue are handled before poll, since poll on the
        // connection would not wake for them.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify) {
                // Keycodes remapped for typed characters: look them up anew.
                XRefreshKeyboardMapping(&e.xmapping);
                continue;
            }
            // The input method may consume events it needs, such as parts of a composed key.
            if (XFilterEvent(&e, None)) continue;
            // Focus is taken only once the window is mapped, since X refuses focus on an
            // unviewable window, and ready is printed only once.
            if (e.type == MapNotify && e.xmap.window == win && !ready) {
                XSetInputFocus(d, win, RevertToParent, CurrentTime);
                XSync(d, False);
                ready = true;
                emit("{\"t\":\"ready\"}");
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                const XButtonEvent& b = e.xbutton;
                emit("{\"t\":\"button\",\"b\":" + std::to_string(b.button) +
                     ",\"d\":" + (e.type == ButtonPress ? "true" : "false") +
                     ",\"x\":" + std::to_string(b.x) + ",\"y\":" + std::to_string(b.y) +
                     ",\"rx\":" + std::to_string(b.x_root) + ",\"ry\":" + std::to_string(b.y_root) +
                     ",\"state\":" + std::to_string(b.state) + "}");
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                char buf[64] = {};
                KeySym sym = NoSymbol;
                int n = 0;
                // Text is reported only for presses: through the input context when it produced
                // characters, otherwise by XLookupString. Releases keep their keysym but give
                // empty text.
                if (e.type == KeyPress && ic) {
                    Status status = 0;
                    n = Xutf8LookupString(ic, &e.xkey, buf, sizeof buf - 1, &sym, &status);
                    if (status != XLookupChars && status != XLookupBoth) n = 0;
                } else {
                    n = XLookupString(&e.xkey, buf, sizeof buf - 1, &sym, nullptr);
                    if (e.type == KeyRelease) n = 0;
                }
                std::string text(buf, n > 0 ? std::size_t(n) : 0);
                emit("{\"t\":\"key\",\"d\":" + std::string(e.type == KeyPress ? "true" : "false") +
                     ",\"keycode\":" + std::to_string(e.xkey.keycode) +
                     ",\"keysym\":" + std::to_string(sym) + ",\"text\":" + json_text(text) +
                     ",\"state\":" + std::to_string(e.xkey.state) + "}");
            } else if (e.type == FocusOut && e.xfocus.window == win) {
                // Nothing else may take the keys the test sends here.
                XSetInputFocus(d, win, RevertToParent, CurrentTime);
            }
        }
        // Blocks until X events or stdin activity arrive. Stdin closing or a read error ends the
        // program.
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
        }
    }
    // The input context is destroyed before its method, and both before the display.
    if (ic) XDestroyIC(ic);
    if (im) XCloseIM(im);
    XCloseDisplay(d);
    return 0;
}
