#include "operator/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "operator/gobject.hpp"
#include "operator/keyhook.hpp"
#include "operator/login_item.hpp"
#include "operator/window_events.hpp"
#include "util/file.hpp"
#include "util/session_bus.hpp"

namespace velmar::console::tray {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImageName = "velmar-operator";

}  // namespace

struct Icon::Impl {
    Actions actions;
    glib::Ref<GDBusConnection> bus;  // connected before the indicator is made
    GObjectPtr<AppIndicator> indicator;
    GObjectPtr<GtkWidget> menu;  // our own (sunk) reference
    GtkWidget* autostart = nullptr;
    gulong autostart_handler = 0;

    static void on_open(GtkMenuItem*, gpointer data) {
        static_cast<Impl*>(data)->actions.show_main();
    }
    static void on_reload(GtkMenuItem*, gpointer data) {
        static_cast<Impl*>(data)->actions.evaluate("location.reload()");
    }
    static void on_autostart(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Errors are never shown: the mark follows what the login item is
        // afterwards, whatever switching did.
        (void)login_item::set(!login_item::enabled());
        self->set_mark(login_item::enabled());
    }
    static void on_quit(GtkMenuItem*, gpointer data) {
        prepare_quit();
        static_cast<Impl*>(data)->actions.quit();
    }

    void set_mark(bool on) {
        // Setting the mark activates the item again; that is not the user's click.
        g_signal_handler_block(autostart, autostart_handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(autostart), on);
        g_signal_handler_unblock(autostart, autostart_handler);
    }

    GtkWidget* add_item(const char* label, GCallback handler) {
        GtkWidget* item = gtk_menu_item_new_with_label(label);
        g_signal_connect(item, "activate", handler, this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
        return item;
    }
};

using Impl = Icon::Impl;

void prepare_quit() {
    QUITTING.exchange(true);
    keyhook::CAPTURE.exchange(false);
}

Icon::Icon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Icon::~Icon() = default;

fs::path image_folder() { return fs::path(g_get_user_runtime_dir()) / "velmar-operator"; }

Result<std::unique_ptr<Icon>> start(GdkPixbuf* image, Actions actions) {
    const fs::path folder = image_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return Error(folder.string() + ": klasör oluşturulamadı").with_context("menü simgesi");
    const fs::path file = folder / (std::string(kImageName) + ".png");
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    const bool encoded = gdk_pixbuf_save_to_buffer(image, &png, &png_size, "png", &error, nullptr);
    GCharPtr owned_png(png);
    GErrorPtr owned_error(error);
    if (!encoded) return Error(error ? error->message : "png").with_context("menü simgesi");
    if (auto r = file::replace(file, std::string_view(png, png_size), 0600); !r)
        return std::move(r).error().with_context("menü simgesi");

    auto impl = std::make_unique<Impl>();
    impl->actions = std::move(actions);
    impl->menu = GObjectPtr<GtkWidget>::sink(gtk_menu_new());
    GtkWidget* open = impl->add_item(kOpen, G_CALLBACK(Impl::on_open));
    impl->add_item(kReload, G_CALLBACK(Impl::on_reload));
    impl->autostart = gtk_check_menu_item_new_with_label(kAutostart);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(impl->autostart), login_item::enabled());
    impl->autostart_handler =
        g_signal_connect(impl->autostart, "activate", G_CALLBACK(Impl::on_autostart), impl.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu.get()), impl->autostart);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu.get()), gtk_separator_menu_item_new());
    impl->add_item(kQuit, G_CALLBACK(Impl::on_quit));
    gtk_widget_show_all(impl->menu.get());

    impl->bus = glib::connected_session_bus();
    impl->indicator.reset(app_indicator_new_with_path(
        kId, kImageName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
    if (!impl->indicator) return Error("gösterge oluşturulamadı").with_context("menü simgesi");
    app_indicator_set_title(impl->indicator.get(), kTooltip);
    app_indicator_set_menu(impl->indicator.get(), GTK_MENU(impl->menu.get()));
    app_indicator_set_secondary_activate_target(impl->indicator.get(), open);
    app_indicator_set_status(impl->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<Icon>(new Icon(std::move(impl)));
}

}  // namespace velmar::console::tray
