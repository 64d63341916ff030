/*
 * Qt subclasses that forward the main window's close and focus events and the main page's
 * navigation and new-window requests to the Console.
 */
#include "operator/qt/windows.hpp"

#include <QCloseEvent>
#include <QWebEngineNewWindowRequest>

#include "operator/qt/console_app.hpp"

namespace velmar::console {

MainWindow::MainWindow(Console& console) : console_(console) {}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close goes ahead only when the console returns true; otherwise the window stays open.
    if (console_.on_main_window_event(*event))
        event->accept();
    else
        event->ignore();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) console_.on_main_window_event(*event);
    QWebEngineView::changeEvent(event);
}

MainPage::MainPage(Console& console, QWebEngineProfile& profile, QObject* parent)
    : QWebEnginePage(&profile, parent), console_(console) {
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { console_.open_popup(request); });
}

bool MainPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
    // Subframe navigations are always allowed; only the main frame's navigations ask the console.
    return !main_frame || console_.allow_navigation(url);
}

QWebEnginePage* MainPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace velmar::console
