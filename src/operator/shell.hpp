#pragma once
// The console's shell as the modules around the page see it: the GTK
// application, the main window with its webview, and the few requests that
// other modules make of it. There is one shell per process; it lives on the
// main thread from the start of the event loop until the process ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "operator/config.hpp"
#include "util/error.hpp"

namespace velmar::console {

class Shell {
  public:
    class Impl;
    explicit Shell(std::unique_ptr<Impl> impl);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    GtkApplication* app() const;
    // The built-in configuration (identity, version, icons).
    const Config& config() const;

    // Creates the main window "main" on the page URL, hidden when `minimized`
    // is set, with its navigation and new-window policies. The setup hook calls
    // it first and once; a second call answers the window already built.
    Result<GtkWindow*> build_window(bool minimized);
    // The main window and its webview; nullptr until build_window succeeded.
    GtkWindow* main_window() const;
    WebKitWebView* main_view() const;

    // Unminimises, shows and focuses the main window (nothing when there is
    // none). Posts to the event loop, so any thread may call it.
    void show_main();
    // Evaluates `script` in the main window's page; failures are ignored.
    // Posts to the event loop, so any thread may call it; scripts run in the
    // order they were posted.
    void evaluate_in_main(std::string script);
    // Ends the event loop; the process then exits with `status`. Main thread.
    void quit(int status);

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmar::console
