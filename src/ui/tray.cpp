#include "ui/tray.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmar::tray {

std::atomic<bool> HIDDEN{false};

void show(ui::AppControl& app) {
    HIDDEN.exchange(false);
    ui::on_main(app, [&app] {
        app.show();
        app.activate();
    });
}

void hide(ui::AppControl& app) {
    HIDDEN.exchange(true);
    ui::on_main(app, [&app] { app.hide(); });
}

void on_menu(std::string_view id, ui::AppControl& app) {
    if (id == "show")
        show(app);
    else if (id == "quit")
        quit_now();
}

void quit_now() {
    // The log writes straight to its file; only standard output may hold
    // buffered text (standard error has none). Not fflush(nullptr): that also
    // locks standard input, which a thread may be blocked reading.
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace velmar::tray
