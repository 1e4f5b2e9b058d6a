#pragma once
// The one place this program's connections to servers are made: the request managers of the
// HTTP service (logins, media) and of the update service, and the session's WebSocket all come
// from here, so that they go through the same proxy and speak TLS alike.
//
// Whether the PC's proxy settings (Windows' internet options, the desktop's or the environment's
// on Linux) carry this traffic is process-wide: on by default; the settings key
// "use_system_proxy" turns it off.

#include <QByteArray>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

namespace panoply {
class HttpReply;
}

namespace panoply::net {

// A request manager for HTTP and HTTPS; its requests ask the proxy rule below.
std::unique_ptr<QNetworkAccessManager> makeAccessManager();
// A WebSocket for `address` (ws or wss), through the proxy its opening request would take.
// Owned by the caller.
QWebSocket* makeWebSocket(const QUrl& address);
// The TLS configuration of every connection: the system's trusted authorities, and those in
// `extraPem` where a deployment adds its own (the update service's setting).
QSslConfiguration tls(const QByteArray& extraPem = {});
// `reply` as the host's HTTP reply: status and headers, the body in pieces, then one end. Takes
// it over; the caller owns the result.
HttpReply* wrapReply(QNetworkReply* reply);

// Process-wide, for every request made after the call.
void setUseSystemProxy(bool on);
bool usesSystemProxy();

// The proxy for a connection that speaks HTTP first (a WebSocket's opening): asked as the
// request for `url` with an http(s) scheme would be (a system's settings answer for addresses,
// not bare sockets), an HTTP or SOCKS proxy or none.
QNetworkProxy proxyFor(const QUrl& url);

} // namespace panoply::net
