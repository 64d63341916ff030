// The menu-bar icon on Ayatana's application indicator (StatusNotifierItem
// with a D-Bus menu). Everything here runs on the GTK thread.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "log/log.hpp"
#include "ui/gtk_thread.hpp"
#include "ui/icon_file.hpp"
#include "ui/tray.hpp"
#include "util/glib_ref.hpp"
#include "util/session_bus.hpp"

namespace velmar::tray {

namespace {

// Fixed Turkish texts for the indicator's title and its two menu items.
constexpr const char* kTooltip = "Velmar: sürekli erişim açık";
constexpr const char* kShowText = "Velmar'i aç";
constexpr const char* kQuitText = "Programı kapat (sürekli erişim durur)";

}  // namespace

// Owned through Icon and destroyed on the GTK thread. It lives on the heap, so the pointer the
// menu entries keep stays valid for its whole life.
struct Icon::Impl {
    std::shared_ptr<ui::AppControl> app;
    glib::Ref<GDBusConnection> bus;  // connected before the indicator is made
    glib::Ref<GtkWidget> menu;       // our own (sunk) reference
    glib::Ref<AppIndicator> indicator;

    // The indicator still refers to the menu, so it goes first. The menu is then destroyed, and
    // its Ref releases the sunk reference afterwards.
    ~Impl() {
        // Drop the indicator first: it still refers to the menu.
        indicator.reset();
        if (menu) gtk_widget_destroy(menu.get());
    }
};

namespace {

// Carries a menu item's id and its icon into the activate callback. One is allocated for each item
// and freed by the signal's destroy notifier.
struct MenuEntry {
    const char* id;
    Icon::Impl* icon;
};

// Runs on the GTK thread. on_menu's show path posts the window work to the main thread.
void on_activate(GtkMenuItem*, gpointer data) {
    const auto* entry = static_cast<const MenuEntry*>(data);
    on_menu(entry->id, *entry->icon->app);
}

void add_item(GtkWidget* menu, const char* text, const char* id, Icon::Impl* icon) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    // The lambda is the closure's destroy notifier: it deletes the MenuEntry when the handler is
    // disconnected, for example when the item is destroyed.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_activate), new MenuEntry{id, icon},
        [](gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); }, GConnectFlags(0));
    gtk_widget_set_sensitive(item, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// Returns null when the menu or the indicator cannot be made. The Impl built so far is then
// deleted right here, on the GTK thread.
std::unique_ptr<Icon::Impl> build(std::shared_ptr<ui::AppControl> app, const IconFile& image) {
    auto icon = std::make_unique<Icon::Impl>();
    icon->app = std::move(app);

    GtkWidget* menu = gtk_menu_new();
    if (!menu) return nullptr;
    // Takes ownership of the menu's floating reference, so the menu lives until ~Impl destroys it.
    icon->menu = glib::Ref<GtkWidget>::sink(menu);
    add_item(menu, kShowText, "show", icon.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add_item(menu, kQuitText, "quit", icon.get());
    gtk_widget_show_all(menu);

    icon->bus = glib::connected_session_bus();
    icon->indicator.reset(app_indicator_new_with_path("velmar", image.name.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      image.folder.c_str()));
    if (!icon->indicator) return nullptr;
    AppIndicator* indicator = icon->indicator.get();
    // The indicator has no tooltip of its own; hosts show its title instead.
    app_indicator_set_title(indicator, kTooltip);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // The icon starts hidden; set_visible shows it.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    return icon;
}

}  // namespace

// Both deletion and GTK teardown go through gtk::run, so they happen on the GTK thread.
void Icon::ImplDeleter::operator()(Impl* impl) const {
    gtk::run([impl] { delete impl; });
}

// An Icon without an Impl does nothing. Otherwise the status change is posted to the GTK thread
// with the raw indicator pointer, which stays valid as long as impl_ does.
void Icon::set_visible(bool visible) {
    if (!impl_) return;
    AppIndicator* indicator = impl_->indicator.get();
    gtk::post([indicator, visible] {
        app_indicator_set_status(
            indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    });
}

// Each step returns nothing on failure, in this order: no app or no GTK thread, no private folder
// under the app directory, the icon image cannot be written, or build fails on the GTK thread.
std::optional<Icon> create(std::shared_ptr<ui::AppControl> app, std::span<const std::uint8_t> rgba,
                           int width, int height) {
    if (!app || !gtk::start()) return std::nullopt;
    auto folder = private_folder(log::app_dir());
    if (!folder) return std::nullopt;
    auto image = write_icon(*folder, rgba, width, height);
    if (!image) return std::nullopt;
    std::unique_ptr<Icon::Impl> built;
    gtk::run([&] { built = build(std::move(app), *image); });
    if (!built) return std::nullopt;
    // Hands the Impl over from the default deleter to ImplDeleter, so that it is destroyed on the
    // GTK thread.
    return Icon(std::unique_ptr<Icon::Impl, Icon::ImplDeleter>(built.release()));
}

}  // namespace velmar::tray
