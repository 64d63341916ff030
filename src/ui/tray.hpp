#pragma once
// The menu-bar icon and its menu, and hiding the application to it: while a
// permanent-access password is stored, closing the window leaves the agent
// running behind this icon so that support staff can still connect.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ui/app_control.hpp"

namespace velmar::tray {

// True while the window has hidden the application to the menu bar (set by
// `hide`, cleared by `show`). Hiding by other means leaves it alone, so the
// watcher does not undo a hide the user chose.
extern std::atomic<bool> HIDDEN;

// Clears HIDDEN, then shows and activates the window on the main thread (now
// when called there, else posted).
void show(ui::AppControl& app);
// Sets HIDDEN, then hides the window on the main thread; it is not closed.
void hide(ui::AppControl& app);

// What a chosen menu item does: "show" shows the application, "quit" ends the
// process at once; any other id does nothing.
void on_menu(std::string_view id, ui::AppControl& app);

// Ends the process with status 0 at once: no session or connection is wound
// down and no static destructor runs under the still running threads.
[[noreturn]] void quit_now();

// Whether a tray host (the StatusNotifierWatcher) is on the session bus now.
// Without one the icon cannot be seen, and hiding the window would leave an
// agent nobody can reach: the window minimises instead.
bool host_present();

// The menu-bar icon. Made hidden; lives on its own GTK thread, which is the
// only thread that touches it. Destroying the handle removes the icon.
class Icon {
  public:
    struct Impl;
    // Deletes on the GTK thread, the only one that may touch GTK objects.
    struct ImplDeleter {
        void operator()(Impl* impl) const;
    };
    explicit Icon(std::unique_ptr<Impl, ImplDeleter> impl) : impl_(std::move(impl)) {}

    // Shows or hides the icon; returns at once.
    void set_visible(bool visible);

  private:
    std::unique_ptr<Impl, ImplDeleter> impl_;
};

// Builds the icon with its menu from `width` x `height` RGBA pixels. Nothing
// when any step fails (no display, no GTK, the image cannot be stored); the
// program then runs without an icon.
std::optional<Icon> create(std::shared_ptr<ui::AppControl> app, std::span<const std::uint8_t> rgba,
                           int width, int height);

}  // namespace velmar::tray
