// The development server's HTTP routes: the screen login, the media files (with byte ranges),
// the admin commands, the status page with its data and preview, and the session's upgrade.

#include "DevServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace panoply::devserver {

namespace {

using Status = QHttpServerResponse::StatusCode;

// The login route's reply: "code" holds the outcome, 0 for success, and the HTTP status stays 200
// unless the caller passes another. An omitted `data` is JSON null, not undefined, so the reply
// then carries "data": null; the key is left out just for a value passed as undefined.
QHttpServerResponse envelope(int code, const QString& message, const QJsonValue& data = {},
                             QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) {
    QJsonObject o{{"code", code}, {"message", message}};
    if (!data.isUndefined())
        o["data"] = data;
    return QHttpServerResponse(o, status);
}

// A file's bytes, or the part a "Range: bytes=from-to" header asks for.
QHttpServerResponse fileResponse(const QString& path, const QByteArray& range) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QHttpServerResponse(Status::InternalServerError);
    const QByteArray mime = QMimeDatabase().mimeTypeForFile(path).name().toLatin1();
    const qint64 size = f.size();
    // Both numbers are optional here, so "bytes=-" matches too and the test below turns it away. A
    // header that does not match, such as one listing several ranges, is ignored and the whole
    // file goes out with status 200.
    static const QRegularExpression bytes(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto m = bytes.match(QString::fromLatin1(range));
    if (!range.isEmpty() && m.hasMatch() && (!m.captured(1).isEmpty() || !m.captured(2).isEmpty())) {
        qint64 from, to;
        if (m.captured(1).isEmpty()) { // the last N bytes
            // For a 1000-byte file, "bytes=-300" gives 700 to 999. Asking for more than the file
            // holds starts at 0.
            from = std::max<qint64>(0, size - m.captured(2).toLongLong());
            to = size - 1;
        } else {
            from = m.captured(1).toLongLong();
            // The end is inclusive: with 1000 bytes, "bytes=900-" and "bytes=900-5000" both give
            // 900 to 999, which is why the read below adds 1 to get 100 bytes.
            to = m.captured(2).isEmpty() ? size - 1 : std::min(size - 1, m.captured(2).toLongLong());
        }
        // An empty file ends here whatever the range, as from and size are both 0; so does
        // "bytes=-0", where from equals size. The reply names the real size so that the client can
        // ask again.
        if (from >= size || from > to) {
            QHttpServerResponse r(Status::RequestRangeNotSatisfiable);
            r.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return r;
        }
        f.seek(from);
        QHttpServerResponse r(mime, f.read(to - from + 1), Status::PartialContent);
        r.addHeader("Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) +
                                         '/' + QByteArray::number(size));
        r.addHeader("Accept-Ranges", "bytes");
        return r;
    }
    QHttpServerResponse r(mime, f.readAll());
    r.addHeader("Accept-Ranges", "bytes");
    return r;
}

} // namespace

// From this machine, and addressed to this server by a loopback name: a page from elsewhere in
// a local browser (a rebound name, a cross-site form) gets nothing.
namespace {
// A Host header carries the port unless it is the scheme's default, so the port is part of each
// name: 8686 gives "localhost:8686". The names are lower case; callers lower-case the header
// before comparing.
QStringList loopbackNames(quint16 port) {
    const QString p = QStringLiteral(":%1").arg(port);
    return {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
}
} // namespace

// Three tests, all required: the peer's address is loopback, Host is a loopback name, and Origin
// is absent or a loopback name too. Tools such as curl send no Origin, hence the empty case; an
// Origin of "null" or one with https matches no name and is refused.
bool DevServer::local(const QHttpServerRequest& req) const {
    if (!req.remoteAddress().isLoopback())
        return false;
    const QStringList names = loopbackNames(port_);
    if (!names.contains(QString::fromLatin1(req.value("Host")).toLower()))
        return false;
    const QByteArray origin = req.value("Origin");
    return origin.isEmpty() ||
           names.contains(QString::fromLatin1(origin).toLower().remove(QStringLiteral("http://")));
}

// The looser test, for the routes that screens use. Bound to loopback, it wants a loopback name in
// Host; bound wider, it accepts any Host, since the names by which screens reach this machine are
// not known here.
bool DevServer::addressedHere(const QHttpServerRequest& req) const {
    return !opt_.address.isLoopback() ||
           loopbackNames(port_).contains(QString::fromLatin1(req.value("Host")).toLower());
}

void DevServer::addRoutes() {
    // What screens ask for: from anywhere the server listens, addressed to it by its name. The
    // operator's: from this machine only (the server binds loopback by default; a wider bind
    // still keeps these local).
    auto only = [](bool allowed, auto answer) {
        // `answer` is a callable, not a finished response, so a refused request has no effect: no
        // token is made and no command is sent. It runs before `only` returns, which is why the
        // handlers may capture their request by reference.
        return allowed ? answer() : QHttpServerResponse(Status::Forbidden);
    };
    http_.route("/api/v1/screen/login", QHttpServerRequest::Method::Post,
                [this, only](const QHttpServerRequest& req) {
                    return only(addressedHere(req), [&] { return login(req); });
                });
    http_.route("/media/<arg>", QHttpServerRequest::Method::Get,
                [this, only](const QString& name, const QHttpServerRequest& req) {
                    return only(addressedHere(req), [&] { return media(name, req); });
                });
    http_.route("/admin/<arg>", QHttpServerRequest::Method::Post,
                [this, only](const QString& action, const QHttpServerRequest& req) {
                    return only(local(req), [&] { return admin(action, req); });
                });
    http_.route("/", QHttpServerRequest::Method::Get, [this, only](const QHttpServerRequest& req) {
        return only(local(req),
                    [&] { return QHttpServerResponse("text/html; charset=utf-8", statusPage().toUtf8()); });
    });
    http_.route("/log/<arg>", QHttpServerRequest::Method::Get,
                [this, only](const QString& name, const QHttpServerRequest& req) {
                    return only(local(req), [&] {
                        // /log/DEMO0001.json gives the data of DEMO0001, /log/DEMO0001 the page; 5
                        // is the length of ".json".
                        if (name.endsWith(QLatin1String(".json")))
                            return QHttpServerResponse(logOf(name.chopped(5)));
                        return QHttpServerResponse("text/html; charset=utf-8", logPage(name).toUtf8());
                    });
                });
    http_.route("/status.json", QHttpServerRequest::Method::Get, [this, only](const QHttpServerRequest& req) {
        return only(local(req), [&] { return QHttpServerResponse(status()); });
    });
    http_.route("/screenshot/<arg>", QHttpServerRequest::Method::Get,
                [this, only](const QString& name, const QHttpServerRequest& req) {
                    return only(local(req), [&] {
                        // The suffix is optional. An entry that has no picture yet gets the same
                        // 404 as an unknown code.
                        const QString code = name.endsWith(QLatin1String(".jpg")) ? name.chopped(4) : name;
                        const auto it = shots_.find(code);
                        if (it == shots_.end() || it->second.jpeg.isEmpty())
                            return QHttpServerResponse(Status::NotFound);
                        QHttpServerResponse r("image/jpeg", it->second.jpeg);
                        r.addHeader("Cache-Control", "no-store");
                        return r;
                    });
                });
    http_.route("/preview.png", QHttpServerRequest::Method::Get, [this, only](const QHttpServerRequest& req) {
        return only(local(req), [&] {
            if (preview_.isEmpty())
                return QHttpServerResponse(Status::NotFound);
            QHttpServerResponse r("image/png", preview_);
            r.addHeader("Cache-Control", "no-store");
            return r;
        });
    });
    // Qt 6.4 hands a WebSocket upgrade over only when a route has handled the request and
    // written nothing, so /ws has a silent route; the token is checked on the socket.
    http_.route("/ws", [this](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        // A wrong Host is refused before the upgrade is looked at. The header is compared in lower
        // case since clients may write "WebSocket"; a plain request gets 400.
        if (!addressedHere(req))
            responder.write(QHttpServerResponder::StatusCode::Forbidden);
        else if (req.value("upgrade").toLower() != "websocket")
            responder.write(QHttpServerResponder::StatusCode::BadRequest);
    });
}

QHttpServerResponse DevServer::login(const QHttpServerRequest& req) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(req.body(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return envelope(40001, QStringLiteral("请求格式错误"), {}, Status::BadRequest);
    const QJsonObject body = doc.object();
    // Checked before the credentials, so during the pause a right and a wrong password get the
    // same answer. An unset time is invalid and refuses nobody.
    if (refuseLoginsUntil_.isValid() && QDateTime::currentDateTimeUtc() < refuseLoginsUntil_)
        return envelope(50301, QStringLiteral("kicked; try again in a few seconds"), {},
                        Status::ServiceUnavailable);
    // Wrong credentials are answered with HTTP 200; the client learns of them from code 40101.
    if (body.value("code").toString() != opt_.code || body.value("password").toString() != opt_.password)
        return envelope(40101, QStringLiteral("屏编号或密码错误"));
    // 24 random bytes make exactly 32 base64 characters, without padding. A login adds its token
    // and leaves the earlier ones in the set.
    QByteArray raw(24, 0);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    const QString token = QString::fromLatin1(raw.toBase64());
    tokens_.insert(token);
    return envelope(0, QString(), QJsonObject{{"screen_token", token}});
}

QHttpServerResponse DevServer::media(const QString& name, const QHttpServerRequest& req) const {
    const QString path = QDir(opt_.sceneFolder).filePath(QStringLiteral("media/") + name);
    // servable() judges the name before the disk is asked. A refused name, a missing file and a
    // folder all get 404.
    if (!servable(name) || !QFileInfo(path).isFile())
        return QHttpServerResponse(Status::NotFound);
    return fileResponse(path, req.value("Range"));
}

QHttpServerResponse DevServer::admin(const QString& action, const QHttpServerRequest& req) {
    if (action == QLatin1String("reload") || action == QLatin1String("kick")) {
        const int reached = sendCommand(action, req.query().queryItemValue("reason"));
        return QHttpServerResponse(QJsonObject{{"sent", action}, {"sessions", reached}});
    }
    if (action == QLatin1String("screenshot")) {
        bool given = false;
        const int width = req.query().queryItemValue("max_width").toInt(&given);
        // A max_width that is missing, not a number, zero or negative becomes 960; "max_width=640"
        // is passed on as 640.
        const int reached = requestScreenshots(given && width > 0 ? width : 960);
        return QHttpServerResponse(QJsonObject{{"sent", action}, {"sessions", reached}});
    }
    if (action == QLatin1String("logs")) {
        const QString code = req.query().queryItemValue("code", QUrl::FullyDecoded);
        // Read before requestLog() runs, so the reply holds the count as it was before this
        // request.
        const int answers = logOf(code).value("answers").toInt();
        return QHttpServerResponse(QJsonObject{{"sessions", requestLog(code)}, {"answers", answers}});
    }
    if (action == QLatin1String("push")) {
        reloadScene(true);
        return QHttpServerResponse(QJsonObject{{"version", version_}});
    }
    return QHttpServerResponse(Status::NotFound);
}

} // namespace panoply::devserver
