#include "platform/x11.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace velmar::platform::x11 {

namespace {

thread_local int last_x_error = 0;

int on_x_error(Display*, XErrorEvent* e) {
    last_x_error = e->error_code ? e->error_code : -1;
    return 0;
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
    fcntl(ConnectionNumber(d), F_SETFD, FD_CLOEXEC);
    return DisplayPtr(d);
}

void clear_error() { last_x_error = 0; }
int last_error() { return last_x_error; }

void reclaim_error_handler() { XSetErrorHandler(on_x_error); }

}  // namespace velmar::platform::x11
