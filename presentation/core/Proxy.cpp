#include "Proxy.h"

#include <QNetworkProxyFactory>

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
