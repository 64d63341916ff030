/*
 * Builds, once the GTK main window exists, the pieces that serve it: a notifier, a
 * commands::Context over that window, key forwarding and the key hook, window event handling and
 * the menu-bar icon. start runs these in a fixed order and returns a Setup only when the icon
 * comes up. command then routes page commands to commands::handle with that context.
 */
#include "operator/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "operator/commands.hpp"
#include "operator/keyhook.hpp"
#include "operator/keyhook_gtk.hpp"
#include "operator/notifications.hpp"
#include "operator/tray.hpp"
#include "operator/window_events.hpp"

namespace velmar::console {

namespace {

// The commands' view of the main window.
class WindowContext : public commands::Context {
  public:
    WindowContext(GtkWindow* main, Notifier& notifier, std::string version)
        : main_(main), notifier_(notifier), version_(std::move(version)) {}

    // Focused means the window exists, is visible and is the active window; a null main reads as
    // not focused.
    bool main_focused() override {
        return main_ && gtk_widget_get_visible(GTK_WIDGET(main_)) && gtk_window_is_active(main_);
    }
    void show_notification(std::string title, std::string body) override {
        notifier_.show(std::move(title), std::move(body));
    }
    void request_attention() override {
        // Cleared again when the window gets focus.
        if (main_) gtk_window_set_urgency_hint(main_, TRUE);
    }
    void set_capture(bool on) override { keyhook::set_capture(on); }
    std::string version() override { return version_; }

  private:
    GtkWindow* main_;
    Notifier& notifier_;
    std::string version_;
};

}  // namespace

// notifier is declared before context because context keeps a reference to it, and members are
// built in declaration order.
struct Setup::Impl {
    Impl(const ShellHooks& hooks)
        : notifier(hooks.product_name), context(hooks.main, notifier, hooks.version) {}
    Notifier notifier;
    WindowContext context;
    std::unique_ptr<tray::Icon> icon;
};

Setup::Setup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Setup::~Setup() = default;

Result<std::unique_ptr<Setup>> Setup::start(ShellHooks hooks) {
    auto impl = std::make_unique<Impl>(hooks);
    keyhook::start_forwarding(hooks.evaluate);
    keyhook::attach(hooks.main);
    attach_window_events(hooks.main, impl->notifier);
    // A missing icon ends the process with status 101 after a message on stderr, by which time
    // forwarding and the key hook have already been started.
    if (!hooks.icon) {
        std::fputs("uygulama simgesi\n", stderr);
        std::exit(101);
    }
    auto icon = tray::start(hooks.icon, {.show_main = std::move(hooks.show_main),
                                         .evaluate = std::move(hooks.evaluate),
                                         .quit = std::move(hooks.quit)});
    if (!icon) return std::move(icon).error();
    impl->icon = std::move(*icon);
    return std::unique_ptr<Setup>(new Setup(std::move(impl)));
}

Result<json::Value> Setup::command(std::string_view name, const json::Value& args) {
    return commands::handle(name, args, impl_->context);
}

}  // namespace velmar::console
