#pragma once
// The shell's state: the application, the configuration, the registered
// modules and the main window. Created by the console start, lives until the
// process ends.

#include <boost/url/url.hpp>

#include <atomic>
#include <cstdint>

#include "operator/bridge.hpp"
#include "operator/gobject.hpp"
#include "operator/parts.hpp"
#include "operator/shell.hpp"

namespace velmar::console {

class Shell::Impl {
  public:
    Impl(Config config, Parts parts, boost::urls::url base, GObjectPtr<GtkApplication> app);

    Config config;
    Parts parts;
    boost::urls::url base;
    GObjectPtr<GtkApplication> app;
    Shell* shell = nullptr;

    GtkWindow* main = nullptr;
    WebKitWebView* view = nullptr;
    // Number of the next pop-up ("sayfa-N"); a pop-up that fails to build
    // still uses up its number.
    std::atomic<std::uint32_t> next_popup{0};
    int exit_status = 0;
    // The page-command handler as the bridge calls it.
    bridge::Handler handler;

    Result<GtkWindow*> build_window(bool minimized);
    void show_main_now();
    // Hands `uri` to the user's default application for its scheme; only for
    // http, https and mailto. Failures are ignored.
    void open_external(const char* uri);
    WebKitWebView* open_popup(WebKitNavigationAction* action);
};

}  // namespace velmar::console
