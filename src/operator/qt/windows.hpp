#pragma once
// The console's windows and pages as the web engine sees them. Each only
// hands its events to the console, which decides (console_app.hpp).

#include <QRect>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace velmar::console {

class Console;

// The window "main": its close and focus events go to the console.
class MainWindow final : public QWebEngineView {
  public:
    explicit MainWindow(Console& console);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    Console& console_;
};

// The main window's page: the navigation and new-window policies. Iframes
// load wherever they go; only the main frame's navigations are decided.
class MainPage final : public QWebEnginePage {
  public:
    MainPage(Console& console, QWebEngineProfile& profile, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

  private:
    Console& console_;
};

// A new window the main page asked for. The engine asks for the page before
// it says where it goes, so the page waits for its first main-frame
// navigation: the console then opens it as a pop-up or refuses it. After
// that, it follows the engine's defaults.
class PopupPage final : public QWebEnginePage {
  public:
    PopupPage(Console& console, QWebEngineProfile& profile, QObject* parent);
    // The geometry the page's window features asked for, if any.
    QRect requested() const { return requested_; }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;

  private:
    Console& console_;
    bool decided_ = false;
    QRect requested_;
};

}  // namespace velmar::console
