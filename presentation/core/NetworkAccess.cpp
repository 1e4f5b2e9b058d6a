#include "NetworkAccess.h"

#include "HostServices.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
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

namespace {
// The errors Qt derives from an HTTP status (4xx, 5xx), as opposed to the transport's.
bool isStatusError(QNetworkReply::NetworkError e) {
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
           (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError) ||
           e == QNetworkReply::ProtocolInvalidOperationError;
}

class NetworkReply : public HttpReply {
public:
    explicit NetworkReply(QNetworkReply* reply) : reply_(reply) {
        reply_->setParent(this);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { announce(); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] {
            announce();
            if (!paused_)
                deliver();
        });
        connect(reply_, &QNetworkReply::finished, this, [this] {
            if (aborted_)
                return;
            announce();
            finishedWhilePaused_ = paused_;
            if (paused_)
                return; // told when resumed
            deliver();
            end();
        });
    }
    void setPaused(bool paused) override {
        if (paused == paused_)
            return;
        paused_ = paused;
        if (paused_ || aborted_)
            return;
        deliver();
        if (finishedWhilePaused_ && !paused_)
            end();
    }
    void abort() override {
        if (aborted_)
            return;
        aborted_ = true;
        if (reply_->isFinished())
            return; // nothing left to cancel, and the end was already told
        reply_->abort();
        emit failed(QStringLiteral("aborted"));
    }
    QByteArray header(const QByteArray& name) const override { return reply_->rawHeader(name); }
    int status() const override {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    QString contentType() const override { return QString::fromLatin1(reply_->rawHeader("Content-Type")); }
    qint64 declaredLength() const override {
        bool whole = false;
        const QByteArray length = reply_->rawHeader("Content-Length");
        const qint64 n = length.toLongLong(&whole);
        return whole && !length.isEmpty() && n >= 0 ? n : -1;
    }

private:
    void deliver() {
        const QByteArray bytes = reply_->readAll();
        if (!bytes.isEmpty() && !aborted_)
            emit chunk(bytes);
    }
    void end() {
        if (aborted_)
            return;
        // An HTTP answer is an answer, whatever its status; a transport failure fails, also one
        // after the headers (a body cut off is no body).
        if (reply_->error() == QNetworkReply::NoError || (status() > 0 && isStatusError(reply_->error())))
            emit finished();
        else
            emit failed(reply_->errorString());
    }
    void announce() {
        if (announced_ || aborted_ || status() <= 0)
            return;
        announced_ = true;
        emit headersReceived(status());
    }
    QNetworkReply* reply_;
    bool announced_ = false;
    bool aborted_ = false;
    bool paused_ = false;
    bool finishedWhilePaused_ = false;
};
} // namespace

HttpReply* wrapReply(QNetworkReply* reply) {
    return new NetworkReply(reply);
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
