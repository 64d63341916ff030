// Runs the menu-bar icon alone, for the tray's end-to-end test: the
// application calls it receives are printed one per line on stdout; commands
// come on stdin ("visible 1", "visible 0", "host", "drop").

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "ui/icon_file.hpp"
#include "ui/tray.hpp"

namespace {

// Posted operations run at once on the calling thread (the GTK thread).
struct PrintingApp : velmar::ui::AppControl {
    void post(std::function<void()> op) override { op(); }
    void wake() override { say("wake"); }
    bool on_main_thread() const override { return false; }
    void hide() override { say("hide"); }
    void show() override { say("show"); }
    void activate() override { say("activate"); }
    void minimize() override { say("minimize"); }
    void unminimize() override { say("unminimize"); }
    void request_attention() override { say("attention"); }
    bool visible() const override { return true; }
    static void say(const char* what) {
        std::printf("%s\n", what);
        std::fflush(stdout);
    }
};

void say_host() {
    std::printf("HOST %s\n", velmar::tray::host_present() ? "yes" : "no");
    std::fflush(stdout);
}

}  // namespace

int main() {
    using namespace velmar;
    say_host();
    const auto pixels = tray::placeholder_icon();
    auto icon = tray::create(std::make_shared<PrintingApp>(), pixels, 64, 64);
    std::printf("ICON %s\n", icon ? "yes" : "no");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "visible 1" && icon)
            icon->set_visible(true);
        else if (line == "visible 0" && icon)
            icon->set_visible(false);
        else if (line == "host")
            say_host();
        else if (line == "drop")
            icon.reset();
        PrintingApp::say(("done " + line).c_str());
    }
    return 3;  // only the menu's quit item may end this with 0
}
