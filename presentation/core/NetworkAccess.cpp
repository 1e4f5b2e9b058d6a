#include "NetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QWebSocket>

#include <atomic>

namespace panoply::net {

namespace {
std::atomic<bool> useSystem{true};
} // namespace

void setUseSystemProxy(bool on) {
    useSystem = on;
    QNetworkProxyFactory::setUseSystemConfiguration(on);
    // Without the system's settings nothing goes through a proxy, whatever one was set before.
    if (!on)
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

bool usesSystemProxy() {
    return useSystem;
}

std::unique_ptr<QNetworkAccessManager> makeAccessManager() {
    // Qt's manager asks the application's proxy factory, which setUseSystemProxy sets.
    return std::make_unique<QNetworkAccessManager>();
}

QWebSocket* makeWebSocket(const QUrl& address) {
    auto* ws = new QWebSocket();
    // Qt would ask the proxy for a bare socket, which system settings answer with "direct".
    ws->setProxy(proxyFor(address));
    ws->setSslConfiguration(tls());
    return ws;
}

QSslConfiguration tls(const QByteArray& extraPem) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!extraPem.isEmpty())
        config.addCaCertificates(QSslCertificate::fromData(extraPem, QSsl::Pem));
    return config;
}

QNetworkProxy proxyFor(const QUrl& url) {
    if (!useSystem)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QUrl asked = url;
    if (asked.scheme() == QLatin1String("ws"))
        asked.setScheme(QStringLiteral("http"));
    else if (asked.scheme() == QLatin1String("wss"))
        asked.setScheme(QStringLiteral("https"));
    for (const QNetworkProxy& p : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(asked))) {
        // A WebSocket needs a tunnel: an HTTP proxy (CONNECT) or SOCKS; a caching-only one won't do.
        if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::Socks5Proxy)
            return p;
        if (p.type() == QNetworkProxy::NoProxy || p.type() == QNetworkProxy::DefaultProxy)
            break;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace panoply::net
