#include "operator/qt/page_commands.hpp"

#include <QBuffer>
#include <QMap>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "util/random.hpp"

namespace velmar::console {

namespace {

constexpr const char* kMarkHeader = "X-Velmar-Window";

bool is_command(const QUrl& url) { return url.scheme() == QLatin1String(bridge::kScheme); }

}  // namespace

void register_command_scheme() {
    QWebEngineUrlScheme scheme(bridge::kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure: no mixed-content block from https pages. CORS-enabled: the
    // engine adds the headers that let any origin read the answer (the
    // console decides who gets more than a refusal). The page's content
    // security policy does not apply: the page did not choose this channel.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::string window_token() {
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (auto b : random::bytes(16)) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

CommandScheme::CommandScheme(const Config& config, bridge::Handler handler, std::string token)
    : config_(config), handler_(std::move(handler)), token_(QByteArray::fromStdString(token)) {}

void CommandScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    const bool from_main =
        job->requestMethod() == "GET" && job->requestHeaders().value(kMarkHeader) == token_;
    const std::string text =
        bridge::answer(config_, from_main, job->initiator().toString().toStdString(),
                       job->requestUrl().toEncoded().toStdString(), handler_);
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(text));
    body->open(QIODevice::ReadOnly);
    job->reply("application/json", body);
}

MainWindowMark::MainWindowMark(std::string token) : token_(QByteArray::fromStdString(token)) {}

void MainWindowMark::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!is_command(info.requestUrl())) return;
    // Only the page script's requests: an image or a frame that markup in the
    // page points at the scheme is no call.
    const bool call = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeXhr;
    info.setHttpHeader(kMarkHeader, call ? token_ : QByteArray());
}

void install_page_commands(QWebEngineProfile& profile, CommandScheme& scheme) {
    profile.installUrlSchemeHandler(bridge::kScheme, &scheme);
    QWebEngineScript script;
    script.setName(QStringLiteral("velmar"));
    script.setSourceCode(QString::fromStdString(bridge::page_script()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    profile.scripts()->insert(script);
}

}  // namespace velmar::console
