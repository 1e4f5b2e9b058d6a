#include "NetworkHttpService.h"

#include "DurableWrite.h"
#include "Log.h"
#include "NetworkAccess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QUrl>
#include <QtConcurrent>

namespace panoply::host {

namespace {
// A cookie past its expiry is neither sent nor worth keeping: left in, the file would only grow.
bool expired(const QNetworkCookie& c) {
    return !c.isSessionCookie() && c.expirationDate() <= QDateTime::currentDateTimeUtc();
}
} // namespace

PersistentCookieJar::PersistentCookieJar(QString path, QObject* parent)
    : QNetworkCookieJar(parent), path_(std::move(path)) {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile f(path_);
    if (!f.exists()) {
        if (f.open(QIODevice::WriteOnly))
            f.close();
    } else if (f.open(QIODevice::ReadOnly)) {
        QList<QNetworkCookie> cookies;
        bool dropped = false;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                for (const QNetworkCookie& c : QNetworkCookie::parseCookies(line)) {
                    if (expired(c))
                        dropped = true;
                    else
                        cookies += c;
                }
        setAllCookies(cookies);
        if (dropped)
            QMetaObject::invokeMethod(this, &PersistentCookieJar::saveNow, Qt::QueuedConnection);
    }
    saveSoon_.setSingleShot(true);
    saveSoon_.setInterval(500);
    connect(&saveSoon_, &QTimer::timeout, this, &PersistentCookieJar::saveNow);
    writer_.setMaxThreadCount(1);
}

PersistentCookieJar::~PersistentCookieJar() {
    writer_.waitForDone();
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    if (changed)
        saveSoon_.start();
    return changed;
}

void PersistentCookieJar::saveNow() {
    QByteArray text;
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie& c : allCookies())
        if (!expired(c))
            kept += c;
    setAllCookies(kept); // the jar itself lets go of expired ones too
    for (const QNetworkCookie& c : kept)
        if (!c.isSessionCookie())
            text += c.toRawForm(QNetworkCookie::Full) + '\n';
    writer_.start([path = path_, text] {
        if (const auto r = writeFileAtomically(path, text, true); !r.ok())
            log::warn(log::Area::Http, QStringLiteral("cannot keep the cookies: ") + r.error());
    });
}

NetworkHttpService::NetworkHttpService(QString localData, QObject* parent)
    : QObject(parent), nam_(net::makeAccessManager()) {
    nam_->setCookieJar(new PersistentCookieJar(localData + QStringLiteral("/.cookies"), nam_.get()));
}

Result<HttpReply*> NetworkHttpService::request(const HttpRequest& r) {
    // Read as browsers do: a space, "|", "{", quotes or "^" in a path are sent percent-encoded.
    const QUrl url(r.url.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return fail(QStringLiteral("URL refused (http and https only): ") + r.url);
    QNetworkRequest req(url);
    for (const auto& [name, value] : r.headers)
        req.setRawHeader(name, value);
    // A request with a body starts on a deferred path that ignores the read buffer limit set
    // below (Qt 6.4); body-less requests, media downloads among them, take the direct path.
    QNetworkReply* reply = nullptr;
    if (r.body.isEmpty() && r.method == "GET")
        reply = nam_->get(req);
    else if (r.body.isEmpty())
        reply = nam_->sendCustomRequest(req, r.method);
    else
        reply = nam_->sendCustomRequest(req, r.method, r.body);
    // Bodies are passed on as they arrive; the buffer stays small whatever the body's size.
    reply->setReadBufferSize(1 << 20);
    return net::wrapReply(reply);
}

} // namespace panoply::host
