#pragma once
// Whether the PC's proxy settings (Windows' internet options, the desktop's or the environment's
// on Linux) carry this program's traffic: HTTP calls, media and update downloads, and the
// session's WebSocket. On by default; the settings key "use_system_proxy" turns it off.

#include <QNetworkProxy>
#include <QUrl>

namespace panoply::net {

// Process-wide, for every request made after the call.
void setUseSystemProxy(bool on);
bool usesSystemProxy();

// The proxy for a connection that speaks HTTP first (a WebSocket's opening): asked as the
// request for `url` with an http(s) scheme would be (a system's settings answer for addresses,
// not bare sockets), an HTTP or SOCKS proxy or none.
QNetworkProxy proxyFor(const QUrl& url);

} // namespace panoply::net
