#include "DevServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdio>

namespace panoply::devserver {

namespace {

QHttpServerResponse envelope(int code, const QString& message, const QJsonValue& data = {},
                             QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) {
    QJsonObject o{{"code", code}, {"message", message}};
    if (!data.isUndefined())
        o["data"] = data;
    return QHttpServerResponse(o, status);
}

void note(const QString& line) {
    std::fprintf(stderr, "[devserver] %s\n", qPrintable(line));
    std::fflush(stderr);
}

// A file name that can be served: no folders, no hidden files.
bool servable(const QString& name) {
    static const QRegularExpression ok(QStringLiteral("^[^/\\\\.][^/\\\\]*$"));
    return ok.match(name).hasMatch();
}

} // namespace

DevServer::DevServer(Options options, QObject* parent) : QObject(parent), opt_(std::move(options)) {
    http_.route("/api/v1/screen/login", QHttpServerRequest::Method::Post,
                [this](const QHttpServerRequest& req) {
                    QJsonParseError err;
                    const QJsonDocument doc = QJsonDocument::fromJson(req.body(), &err);
                    if (err.error != QJsonParseError::NoError || !doc.isObject())
                        return envelope(40001, QStringLiteral("请求格式错误"), {},
                                        QHttpServerResponse::StatusCode::BadRequest);
                    const QJsonObject body = doc.object();
                    if (body.value("code").toString() != opt_.code ||
                        body.value("password").toString() != opt_.password)
                        return envelope(40101, QStringLiteral("屏编号或密码错误"));
                    QByteArray raw(24, 0);
                    QRandomGenerator::system()->generate(raw.begin(), raw.end());
                    const QString token = QString::fromLatin1(raw.toBase64());
                    tokens_.insert(token);
                    return envelope(0, QString(), QJsonObject{{"screen_token", token}});
                });
    http_.route(
        "/media/<arg>", QHttpServerRequest::Method::Get,
        [this](const QString& name, const QHttpServerRequest& req) {
            const QString path = QDir(opt_.sceneFolder).filePath(QStringLiteral("media/") + name);
            if (!servable(name) || !QFileInfo(path).isFile())
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return QHttpServerResponse(QHttpServerResponse::StatusCode::InternalServerError);
            const QByteArray mime = QMimeDatabase().mimeTypeForFile(path).name().toLatin1();
            const qint64 size = f.size();
            const QByteArray range = req.value("Range");
            static const QRegularExpression bytes(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
            const auto m = bytes.match(QString::fromLatin1(range));
            if (!range.isEmpty() && m.hasMatch() && (!m.captured(1).isEmpty() || !m.captured(2).isEmpty())) {
                qint64 from, to;
                if (m.captured(1).isEmpty()) { // the last N bytes
                    from = std::max<qint64>(0, size - m.captured(2).toLongLong());
                    to = size - 1;
                } else {
                    from = m.captured(1).toLongLong();
                    to = m.captured(2).isEmpty() ? size - 1 : std::min(size - 1, m.captured(2).toLongLong());
                }
                if (from >= size || from > to) {
                    QHttpServerResponse r(QHttpServerResponse::StatusCode::RequestRangeNotSatisfiable);
                    r.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
                    return r;
                }
                f.seek(from);
                QHttpServerResponse r(mime, f.read(to - from + 1),
                                      QHttpServerResponse::StatusCode::PartialContent);
                r.addHeader("Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                 QByteArray::number(to) + '/' + QByteArray::number(size));
                r.addHeader("Accept-Ranges", "bytes");
                return r;
            }
            QHttpServerResponse r(mime, f.readAll());
            r.addHeader("Accept-Ranges", "bytes");
            return r;
        });
    // Commands for the connected screens, from this machine only (the server binds loopback by
    // default; a wider bind still keeps these local).
    http_.route("/admin/<arg>", QHttpServerRequest::Method::Post,
                [this](const QString& action, const QHttpServerRequest& req) {
                    if (!req.remoteAddress().isLoopback())
                        return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
                    if (action == QLatin1String("reload") || action == QLatin1String("kick")) {
                        sendCommand(action, req.query().queryItemValue("reason"));
                        return QHttpServerResponse(QJsonObject{{"sent", action}, {"sessions", sessions()}});
                    }
                    if (action == QLatin1String("push")) {
                        reloadScene(true);
                        return QHttpServerResponse(QJsonObject{{"version", version_}});
                    }
                    return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
                });
    // Qt 6.4 hands a WebSocket upgrade over only when a route has handled the request and
    // written nothing, so /ws has a silent route; the token is checked on the socket.
    http_.route("/ws", [](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        if (req.value("upgrade").toLower() != "websocket")
            responder.write(QHttpServerResponder::StatusCode::BadRequest);
    });
    connect(&http_, &QAbstractHttpServer::newWebSocketConnection, this, &DevServer::onWebSocket);

    rescan_.setSingleShot(true);
    rescan_.setInterval(200); // editors write files in several steps
    connect(&rescan_, &QTimer::timeout, this, [this] { reloadScene(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &rescan_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &rescan_, qOverload<>(&QTimer::start));
    ping_.setInterval(opt_.pingIntervalMs);
    connect(&ping_, &QTimer::timeout, this, [this] { broadcast(QJsonObject{{"type", "ping"}}); });
}

DevServer::~DevServer() = default;

quint16 DevServer::listen() {
    port_ = http_.listen(opt_.address, opt_.port);
    if (!port_)
        return 0;
    reloadScene();
    for (const QString& p : {opt_.sceneFolder, QDir(opt_.sceneFolder).filePath("scene.json"),
                             QDir(opt_.sceneFolder).filePath("media")})
        if (QFileInfo::exists(p))
            watcher_.addPath(p);
    ping_.start();
    return port_;
}

QString DevServer::baseUrl() const {
    return QStringLiteral("http://%1:%2").arg(opt_.address.toString()).arg(port_);
}

QJsonObject DevServer::buildConfig(QString* error) const {
    const QDir folder(opt_.sceneFolder);
    QFile f(folder.filePath("scene.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + f.fileName();
        return {};
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("scene.json is not a JSON object: ") + err.errorString();
        return {};
    }
    // scene.json holds the scene document, or a whole configuration with "data".
    QJsonObject data = doc.object();
    if (data.value("data").isObject())
        data = data.value("data").toObject();
    QJsonArray media;
    const QDir mediaDir(folder.filePath("media"));
    for (const QFileInfo& fi : mediaDir.entryInfoList(QDir::Files, QDir::Name)) {
        if (!servable(fi.fileName()))
            continue;
        QFile m(fi.absoluteFilePath());
        if (!m.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash sha(QCryptographicHash::Sha256);
        sha.addData(&m);
        media.append(QJsonObject{
            {"id", fi.fileName()},
            {"hash", QString::fromLatin1(sha.result().toHex())},
            {"url", baseUrl() + "/media/" + QString::fromUtf8(QUrl::toPercentEncoding(fi.fileName()))},
            {"size", double(fi.size())}});
    }
    return QJsonObject{{"type", "config.full"}, {"data", data}, {"media", media}};
}

void DevServer::reloadScene(bool pushAlways) {
    QString error;
    QJsonObject next = buildConfig(&error);
    if (next.isEmpty()) {
        note(error + QStringLiteral(" (keeping the previous scene)"));
        return;
    }
    QJsonObject compareOld = config_;
    compareOld.remove("version");
    if (compareOld == next && !pushAlways)
        return;
    next["version"] = ++version_;
    config_ = next;
    note(QStringLiteral("scene version %1 with %2 media")
             .arg(version_)
             .arg(next.value("media").toArray().size()));
    broadcast(config_);
    // Some editors replace files, which drops them from the watch list.
    for (const QString& p :
         {QDir(opt_.sceneFolder).filePath("scene.json"), QDir(opt_.sceneFolder).filePath("media")})
        if (QFileInfo::exists(p) && !watcher_.files().contains(p) && !watcher_.directories().contains(p))
            watcher_.addPath(p);
}

void DevServer::onWebSocket() {
    while (http_.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = http_.nextPendingWebSocketConnection();
        if (!ws)
            continue;
        const QUrl url = ws->requestUrl();
        const QString token = QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded);
        if (url.path() != QLatin1String("/ws") || !tokens_.contains(token)) {
            note(QStringLiteral("session refused: unknown token"));
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown token"));
            ws.release()->deleteLater();
            continue;
        }
        // One session per screen: an older one is kicked.
        for (auto& old : sockets_)
            old->sendTextMessage(
                QStringLiteral("{\"type\":\"cmd\",\"action\":\"kick\",\"reason\":\"new_connection\"}"));
        QWebSocket* raw = ws.get();
        connect(raw, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
            note(QStringLiteral("screen says: ") + text.left(300));
            emit screenMessage(msg);
        });
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            for (auto it = sockets_.begin(); it != sockets_.end(); ++it)
                if (it->get() == raw) {
                    it->release()->deleteLater();
                    sockets_.erase(it);
                    break;
                }
        });
        sockets_.push_back(std::move(ws));
        note(QStringLiteral("session opened"));
        raw->sendTextMessage(QString::fromUtf8(QJsonDocument(config_).toJson(QJsonDocument::Compact)));
        emit sessionOpened();
    }
}

void DevServer::broadcast(const QJsonObject& message) {
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (auto& s : sockets_)
        s->sendTextMessage(text);
}

void DevServer::sendCommand(const QString& action, const QString& reason) {
    QJsonObject cmd{{"type", "cmd"}, {"action", action}};
    if (!reason.isEmpty())
        cmd["reason"] = reason;
    broadcast(cmd);
}

void DevServer::dropAll() {
    for (auto& s : sockets_) {
        s->disconnect(this);
        s->abort();
        s.release()->deleteLater();
    }
    sockets_.clear();
}

} // namespace panoply::devserver
