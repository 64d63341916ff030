#pragma once
// What the console's setup hook builds around the main window once the shell
// has created it: the key channel with its forwarding thread, the key tap,
// close and focus handling, the notifier and the menu-bar icon; and the page
// commands that use them. Built once, on the GTK thread, and kept for the
// life of the process.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar::console {

// What the setup needs of the shell.
struct ShellHooks {
    GtkApplication* app = nullptr;
    GtkWindow* main = nullptr;  // the window "main", already built
    // Unminimises, shows and focuses the main window; any thread.
    std::function<void()> show_main;
    // Evaluates a script in the main window's page; any thread, in order.
    std::function<void(std::string)> evaluate;
    // Ends the application with exit status 0; GTK thread.
    std::function<void()> quit;
    std::string product_name;  // the notifications' sender ("Velmar")
    std::string version;       // "0.1.0"
    // The default window icon, also the menu-bar icon; the process ends with
    // "uygulama simgesi" when it is missing.
    GdkPixbuf* icon = nullptr;
};

class Setup {
  public:
    ~Setup();
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // Everything after the main window, in the setup hook's order; an error
    // (the menu-bar icon) ends the start.
    static Result<std::unique_ptr<Setup>> start(ShellHooks hooks);

    // The page-command handler: "capture", "desktop_info", "notify".
    Result<json::Value> command(std::string_view name, const json::Value& args);

    struct Impl;

  private:
    explicit Setup(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmar::console
