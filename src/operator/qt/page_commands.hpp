#pragma once
// The page commands on the web engine: the private URL scheme that carries
// each `window.velmar.invoke` call (see operator/bridge.hpp), and the mark
// that tells the main window's calls apart.
//
// Why a URL scheme: the engine sets each request's initiator to the origin
// of the document whose script sent it (the frame's committed document, not
// a URL it is still loading), and page scripts cannot change it. Which window
// a request comes from is known only to that window's page, so the main
// page's request interceptor marks its calls with a token that no page ever
// sees; calls without it (pop-ups, images pointed at the scheme) are refused.

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <string>

#include "operator/bridge.hpp"
#include "operator/config.hpp"

class QWebEngineProfile;

namespace velmar::console {

// Registers the scheme with the engine; before the application object exists.
void register_command_scheme();

// A token for the main window's calls, drawn at start.
std::string window_token();

// Answers every call; installed on the profile that all the console's pages
// share.
class CommandScheme final : public QWebEngineUrlSchemeHandler {
  public:
    CommandScheme(const Config& config, bridge::Handler handler, std::string token);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    const Config& config_;
    bridge::Handler handler_;
    QByteArray token_;
};

// The main page's interceptor: puts the token on the command requests of its
// page script (and clears that header on any other request to the scheme).
class MainWindowMark final : public QWebEngineUrlRequestInterceptor {
  public:
    explicit MainWindowMark(std::string token);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  private:
    QByteArray token_;
};

// Installs the scheme handler and the page script on `profile`.
void install_page_commands(QWebEngineProfile& profile, CommandScheme& scheme);

}  // namespace velmar::console
