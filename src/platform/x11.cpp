/*
 * Opens X connections with an error handler that records error codes per thread instead of ending
 * the process, and reads the desktop scale from GDK_SCALE or the server's Xft.dpi resource. The
 * handler is installed on the first open_display, so clear_error and last_error mean something
 * only after a connection was opened here.
 */
#include "platform/x11.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/screen.hpp"

namespace velmar::platform::x11 {

namespace {

// Per thread, so each thread's requests see only errors raised while it handled its own
// connection.
thread_local int last_x_error = 0;

int on_x_error(Display*, XErrorEvent* e) {
    // A zero code is stored as -1 so that any error reads non-zero.
    last_x_error = e->error_code ? e->error_code : -1;
    return 0;
}

// The value of one entry of the resource database the server holds
// (RESOURCE_MANAGER, as read when the connection opened); "" when absent.
std::string resource_value(Display* d, const char* key) {
    const char* all = XResourceManagerString(d);
    if (!all) return {};
    std::string text(all), want = std::string(key) + ":";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // A prefix test: the line "Xft.dpi:\t96" gives "96" once leading blanks are dropped.
        if (line.rfind(want, 0) == 0) {
            std::string v = line.substr(want.size());
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
        pos = end + 1;
    }
    return {};
}

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(on_x_error); });
}

}  // namespace

Result<DisplayPtr> open_display() {
    install_error_handler();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return Error("DISPLAY tanımlı değil");
    Display* d = XOpenDisplay(name);
    if (!d) return Error(std::string("X ekranına bağlanılamadı: ") + name);
    // Close-on-exec keeps child processes from inheriting the connection.
    fcntl(ConnectionNumber(d), F_SETFD, FD_CLOEXEC);
    return DisplayPtr(d);
}

void clear_error() { last_x_error = 0; }
int last_error() { return last_x_error; }

double display_scale(Display* d) {
    std::string dpi = resource_value(d, "Xft.dpi");
    return scale_factor(std::getenv("GDK_SCALE"), dpi.empty() ? nullptr : dpi.c_str());
}

}  // namespace velmar::platform::x11
