#pragma once
// The console's windows and pages as the web engine sees them. Each only
// hands its events to the console, which decides (console_app.hpp).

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
// load wherever they go; only the main frame's navigations are decided. A
// new-window request goes to the console with its target; one the console
// did not open a window for is refused.
class MainPage final : public QWebEnginePage {
  public:
    MainPage(Console& console, QWebEngineProfile& profile, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

  private:
    Console& console_;
};

}  // namespace velmar::console
