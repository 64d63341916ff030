#pragma once
// The console on Qt WebEngine: one object that owns the main window, the
// pop-ups, the menu-bar icon and the page commands, and decides what their
// events do. One per process, created by the console start and used on the
// GUI thread, except where a method says otherwise.

#include <QPointer>
#include <boost/url/url.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "operator/commands.hpp"
#include "operator/config.hpp"
#include "operator/notifications.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

class QAction;
class QEvent;
class QMenu;
class QObject;
class QSystemTrayIcon;
class QWidget;
class QUrl;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;

namespace velmar::console {

class CommandScheme;
class KeyTap;
class MainPage;
class MainWindow;
class MainWindowMark;

// Number of the next pop-up ("sayfa-N"); every same-origin new-window
// request takes one, whether or not its window is then built.
inline std::atomic<std::uint32_t> N{0};

class Console final : public commands::Context {
  public:
    Console(Config config, boost::urls::url base);
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The setup hook: the main window, the key channel with its forwarding
    // thread, the key tap and the menu-bar icon. An error ends the start.
    Result<void> setup(bool minimized);
    // Creates the main window on the page URL, hidden when `minimized`.
    Result<MainWindow*> build_window(bool minimized);

    // Unminimises, shows and focuses the main window. Any thread.
    void show_main();
    // Evaluates `script` in the main window's page; any thread, in order.
    void evaluate(std::string script);

    // The navigation policy for the main window's main frame.
    bool allow_navigation(const QUrl& url);
    // The new-window policy for a request of the main page: opens the
    // window "sayfa-N" for it, or hands it to the URL opener, or neither (the
    // engine then refuses it).
    void open_popup(QWebEngineNewWindowRequest& request);

    // The page-command handler, after the bridge's checks.
    Result<json::Value> handle_command(std::string_view name, const json::Value& args);
    // Close (true: let the window close) and focus changes of the main window.
    bool on_main_window_event(QEvent& event);

    // A second console start: the main window comes forward; its arguments
    // are not used. Any thread.
    void on_second_instance();

    // Closes every window and releases the web profile (which writes its
    // data out); after the event loop, before the process ends.
    void shut_down();

    // commands::Context
    bool main_focused() override;
    void show_notification(std::string title, std::string body) override;
    void request_attention() override;
    void set_capture(bool on) override;
    std::string version() override;

  private:
    void on_tray_menu(std::string_view id);
    void on_tray_click(int reason);  // a QSystemTrayIcon::ActivationReason
    void show_main_now();

    Config config_;
    boost::urls::url base_;
    std::string token_;
    // Declared so that the pages go before the profile, and the profile
    // before the handler and interceptor it uses.
    std::unique_ptr<CommandScheme> scheme_;
    std::unique_ptr<MainWindowMark> mark_;
    std::unique_ptr<QWebEngineProfile> profile_;
    Notifier notifier_;
    std::unique_ptr<MainWindow> main_;
    MainPage* main_page_ = nullptr;  // owned by main_
    std::vector<QPointer<QWidget>> popups_;
    std::unique_ptr<QMenu> menu_;
    QAction* autostart_ = nullptr;  // owned by menu_
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<KeyTap> tap_;
};

// The console start; does not return.
[[noreturn]] void run_console(int argc, char** argv);

}  // namespace velmar::console
