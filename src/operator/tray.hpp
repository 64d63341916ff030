#pragma once
// The console's menu-bar icon and its menu: open and reload the panel, the
// login-item switch, quit. On this desktop it is a StatusNotifierItem
// (libayatana-appindicator): the icon has no left-click action and no
// tooltip, so its middle click (secondary activation) opens the panel and its
// title carries the tooltip's text.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/error.hpp"

namespace velmar::console::tray {

inline constexpr const char* kId = "main";
inline constexpr const char* kTooltip = "Velmar Operatör";
inline constexpr const char* kOpen = "Paneli aç";
inline constexpr const char* kReload = "Paneli yenile";
inline constexpr const char* kAutostart = "Mac açılınca başlat";
inline constexpr const char* kQuit = "Çıkış";

struct Actions {
    std::function<void()> show_main;
    // Runs a script in the main window's page.
    std::function<void(std::string)> evaluate;
    // Ends the application with status 0.
    std::function<void()> quit;
};

// What the quit item does before the application ends: marks the close that
// follows as a real one and switches capture off.
void prepare_quit();

class Icon {
  public:
    ~Icon();
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;

    struct Impl;

  private:
    friend Result<std::unique_ptr<Icon>> start(GdkPixbuf*, Actions);
    explicit Icon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Builds the icon with `image` (handed to the desktop as a file in a private
// folder) and its menu; the autostart item is checked when the login item is
// on. Keep the result for the life of the process. GTK thread.
Result<std::unique_ptr<Icon>> start(GdkPixbuf* image, Actions actions);

// The folder the icon's image is written to: "velmar-operator" in the user's
// runtime folder.
std::filesystem::path image_folder();

}  // namespace velmar::console::tray
