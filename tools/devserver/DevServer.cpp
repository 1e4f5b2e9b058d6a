/*
 * Serves a scene folder to connected screens and keeps them on its newest content. A change on
 * disk starts a short timer, after which scene.json and the media become one configuration; if it
 * differs from the last, it gets the next version number, is sent to the open sockets and rendered
 * as a preview. What screens answer is kept by screen code and shown on HTML pages. listen() has
 * to come first, since media addresses carry its port. sockets_ owns the connections and screens_
 * is keyed by the same pointers, while fleet_ and shots_ go by code and outlast a connection.
 */
#include "DevServer.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdio>

namespace panoply::devserver {

// Accepts a single file name: at least one character, no slash or backslash anywhere, no leading
// dot. "logo.png" passes; ".hidden", "..", "a/b.png" and the empty string do not. buildConfig
// applies it both to the names the checker knows and to the media list, so the two follow one
// rule.
bool servable(const QString& name) {
    static const QRegularExpression ok(QStringLiteral("^[^/\\\\.][^/\\\\]*$"));
    return ok.match(name).hasMatch();
}

namespace {

// Lines carry what screens send: escaped, so that nothing in them can act on the terminal.
void note(const QString& line) {
    // The text is an argument to "%s", never the format itself, so a percent sign in a screen's
    // message is printed as it is.
    std::fprintf(stderr, "[devserver] %s\n", qPrintable(log::oneLine(line)));
    std::fflush(stderr);
}

// Words a count for the replies of command(): 1 gives "1 screen", 0 gives "0 screens".
QString screens(int n) {
    return n == 1 ? QStringLiteral("1 screen") : QStringLiteral("%1 screens").arg(n);
}

QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Upper bound of logs_, which all screens share: the 201st entry pushes out the oldest, so one
// talkative screen can displace the lines of the others.
constexpr int kKeptLogs = 200;

} // namespace

// Only wires things up: nothing is read, watched or sent until listen(). The timers and the
// watcher are members, so their connections need no cleanup of their own.
DevServer::DevServer(Options options, QObject* parent) : QObject(parent), opt_(std::move(options)) {
    addRoutes();
    connect(&http_, &QAbstractHttpServer::newWebSocketConnection, this, &DevServer::onWebSocket);

    // Each file event restarts the single-shot timer, so the reload comes 200 ms after the last
    // one. Writes at 0, 80 and 150 ms lead to one reload at about 350 ms, not three.
    rescan_.setSingleShot(true);
    rescan_.setInterval(200); // editors write files in several steps
    connect(&rescan_, &QTimer::timeout, this, [this] { reloadScene(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &rescan_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &rescan_, qOverload<>(&QTimer::start));
    ping_.setInterval(opt_.pingIntervalMs);
    connect(&ping_, &QTimer::timeout, this, [this] { broadcast(QJsonObject{{"type", "ping"}}); });
    // Single-shot too, and restarted by each push in reloadScene, so quick successive versions
    // lead to one picture request, for the last. With no session left by then, nothing is asked.
    shotAfterPush_.setSingleShot(true);
    connect(&shotAfterPush_, &QTimer::timeout, this, [this] {
        if (sessions() > 0)
            requestScreenshots();
    });
}

DevServer::~DevServer() {
    // A socket closing as it goes would call back into the members being destroyed.
    for (auto& s : sockets_)
        s->disconnect(this);
    // Destroys the sockets while the other members still exist. The loop before it has already cut
    // the disconnected handler, which would otherwise erase from this same list while it is being
    // cleared.
    sockets_.clear();
    if (renderer_) { // its completion would find this server gone
        renderer_->disconnect(this);
        renderer_->kill();
        // Waits at most two seconds for the killed process to go before its QProcess object is
        // deleted.
        renderer_->waitForFinished(2000);
        delete renderer_;
    }
}

// Returns the port in use, or 0 when listening failed, in which case no file is watched and no
// ping is sent. The port in the result can differ from the one in the options, so callers should
// use the returned one.
quint16 DevServer::listen() {
    port_ = http_.listen(opt_.address, opt_.port);
    if (!port_)
        return 0;
    // Comes after port_ is set, because buildConfig puts baseUrl() into the address of each
    // medium; built earlier, the first configuration would point at port 0.
    reloadScene();
    watchFiles();
    ping_.start();
    return port_;
}

QString DevServer::baseUrl() const {
    return QStringLiteral("http://%1:%2").arg(opt_.address.toString()).arg(port_);
}

// Reads the folder into a configuration without a version, which reloadScene adds. An empty object
// means failure, with the reason in error; a success always holds at least "type", so the two
// cannot be confused. Findings do not make it fail: a scene with findings is still sent, so that
// the author sees the result along with the remarks.
QJsonObject DevServer::buildConfig(QString* error) {
    const QDir folder(opt_.sceneFolder);
    QFile f(folder.filePath("scene.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + f.fileName();
        return {};
    }
    const QByteArray text = f.readAll();
    QSet<QString> names;
    for (const QFileInfo& fi : QDir(folder.filePath("media")).entryInfoList(QDir::Files))
        if (servable(fi.fileName()))
            names.insert(fi.fileName());
    scene::CheckOptions check;
    // Captures names by reference, which holds because the checker is called within this method.
    // An id that is not a string counts as a missing medium.
    check.hasMedia = [&names](const QJsonValue& id) {
        return id.isString() && names.contains(id.toString());
    };
    std::vector<scene::Finding> findings = scene::checkScene(text, check);
    // Text that is not JSON shows as one lone finding with no path. That is treated as an
    // unreadable file, and its text, with the position, becomes the error.
    if (findings.size() == 1 && findings[0].path.isEmpty() && findings[0].message.startsWith("not JSON")) {
        *error = findings[0].toText(QStringLiteral("scene.json"));
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject()) {
        *error = QStringLiteral("scene.json is not a JSON object");
        return {};
    }
    // Replaced only once the document has parsed, so while scene.json is broken the findings still
    // belong to the version the screens keep.
    findings_ = std::move(findings);
    // scene.json holds the scene document, or a whole configuration with "data".
    QJsonObject data = doc.object();
    // {"data": {...}, "schedule": {...}} is unwrapped to its inner object; a plain scene document,
    // without an object under "data", is taken whole.
    if (data.value("data").isObject())
        data = data.value("data").toObject();
    QJsonArray media;
    const QDir mediaDir(folder.filePath("media"));
    // Sorted by name so that the array has a stable order. In another order the same files would
    // compare as a change in reloadScene and cause a needless new version.
    for (const QFileInfo& fi : mediaDir.entryInfoList(QDir::Files, QDir::Name)) {
        if (!servable(fi.fileName()))
            continue;
        QFile m(fi.absoluteFilePath());
        if (!m.open(QIODevice::ReadOnly))
            continue;
        // Hashes the content, read from the open file in pieces. An edited picture of the same
        // name and size therefore still changes the configuration, and so gets a new version.
        QCryptographicHash sha(QCryptographicHash::Sha256);
        sha.addData(&m);
        // The file name serves as the id, which is what the scene refers to. In the address it is
        // percent-encoded: "my logo.png" becomes "/media/my%20logo.png".
        media.append(QJsonObject{
            {"id", fi.fileName()},
            {"hash", QString::fromLatin1(sha.result().toHex())},
            {"url", baseUrl() + "/media/" + QString::fromUtf8(QUrl::toPercentEncoding(fi.fileName()))},
            {"size", double(fi.size())}});
    }
    QJsonObject config{{"type", "config.full"}, {"data", data}, {"media", media}};
    // A whole configuration's schedule goes with it, as a server sends it.
    if (doc.object().value("schedule").isObject())
        config.insert("schedule", doc.object().value("schedule"));
    return config;
}

// Builds the configuration anew and publishes it if it differs from the current one, or in any
// case when pushAlways is set. On failure config_, version_ and the preview stay as they were, so
// the screens go on with the last good scene.
void DevServer::reloadScene(bool pushAlways) {
    QString error;
    QJsonObject next = buildConfig(&error);
    watchFiles(); // some editors replace files, which drops them from the watch list
    if (next.isEmpty()) {
        note(error + QStringLiteral(" (keeping the previous scene)"));
        sceneBroken_ = true;
        return;
    }
    if (sceneBroken_) {
        note(QStringLiteral("scene.json is good again"));
        sceneBroken_ = false;
    }
    // next has no version yet, so the old one's is taken out before comparing; otherwise no two
    // would ever be equal. A save that changes nothing in the parsed content, such as other
    // indentation, ends here. On the first call config_ is empty, so the first good scene always
    // goes out.
    QJsonObject compareOld = config_;
    compareOld.remove("version");
    if (compareOld == next && !pushAlways)
        return;
    next["version"] = ++version_;
    // Set before the broadcast and the preview below: renderPreview reads config_ and version_,
    // and a screen connecting later is sent config_.
    config_ = next;
    note(QStringLiteral("scene version %1 with %2 media, %3")
             .arg(version_)
             .arg(next.value("media").toArray().size())
             .arg(findings_.empty() ? QStringLiteral("no findings")
                                    : QStringLiteral("%1 finding%2:")
                                          .arg(findings_.size())
                                          .arg(findings_.size() == 1 ? "" : "s")));
    for (const scene::Finding& f : findings_)
        note(QStringLiteral("  version %1: %2").arg(version_).arg(f.toText(QStringLiteral("scene.json"))));
    broadcast(config_);
    renderPreview();
    // What the screens show of it, once they have built it.
    if (opt_.shotAfterPushMs > 0)
        shotAfterPush_.start(opt_.shotAfterPushMs);
}

// Can be called as often as needed: paths already watched or not existing are skipped. The folders
// are watched as well as the files, so a file created later, or put back after a removal, raises
// an event there and is added by the reload that follows.
void DevServer::watchFiles() {
    const QDir folder(opt_.sceneFolder);
    QStringList paths{opt_.sceneFolder, folder.filePath("scene.json"), folder.filePath("media")};
    // Each medium too: an edited picture changes no folder listing.
    for (const QFileInfo& fi : QDir(folder.filePath("media")).entryInfoList(QDir::Files))
        paths << fi.absoluteFilePath();
    for (const QString& p : paths)
        if (QFileInfo::exists(p) && !watcher_.files().contains(p) && !watcher_.directories().contains(p))
            watcher_.addPath(p);
}

// Takes all waiting connections, since one signal may stand for several. A refused socket gets a
// close code with a reason and never enters sockets_, so no handler here is tied to it.
void DevServer::onWebSocket() {
    while (http_.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = http_.nextPendingWebSocketConnection();
        if (!ws)
            continue;
        const QUrl url = ws->requestUrl();
        const QString token = QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded);
        // refuseLoginsUntil_ is invalid until the first kick with a pause, hence the check before
        // comparing. It comes ahead of the token check so that a screen kicked a moment ago hears
        // "kicked" and not "unknown token", its token having been cleared.
        if (refuseLoginsUntil_.isValid() && QDateTime::currentDateTimeUtc() < refuseLoginsUntil_) {
            note(QStringLiteral("session refused: kicked a moment ago"));
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("kicked"));
            ws.release()->deleteLater();
            continue;
        }
        // Both must fit: the path /ws and a token found in tokens_. A token in the query is
        // decoded first, so percent escapes in it do not matter.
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
        // Entered before the handlers are connected, as they look the socket up here. The hello
        // stays empty until the screen sends one; the version is the one it is about to be sent
        // below.
        screens_[raw] = Screen{{}, version_};
        connect(raw, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString& text) { onScreenText(raw, text); });
        // Reads the screen's code before erasing its entry. A socket that closes before its hello
        // has an empty code, and the count() keeps that from creating a row in fleet_.
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            if (const QString code = screens_[raw].hello.value("code").toString(); fleet_.count(code)) {
                fleet_[code].online = false;
                fleet_[code].since = QDateTime::currentDateTime();
            }
            screens_.erase(raw);
            for (auto it = sockets_.begin(); it != sockets_.end(); ++it)
                if (it->get() == raw) {
                    // The socket is still emitting the signal that led here, so it is released and
                    // deleted later from the event loop; erasing the owning pointer directly would
                    // destroy it in the middle of its own call.
                    it->release()->deleteLater();
                    sockets_.erase(it);
                    break;
                }
        });
        sockets_.push_back(std::move(ws));
        note(QStringLiteral("session opened"));
        if (!config_.isEmpty()) // nothing yet while the scene file cannot be read
            raw->sendTextMessage(QString::fromUtf8(QJsonDocument(config_).toJson(QJsonDocument::Compact)));
        emit sessionOpened();
    }
}

// Records what a screen sends, by its type. Text that is not a JSON object gives an empty msg with
// no type, and ends in the last branch as a plain note. A pong is accepted silently, as it only
// answers the regular ping.
void DevServer::onScreenText(QWebSocket* from, const QString& text) {
    const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
    Screen& screen = screens_[from];
    const QString type = msg.value("type").toString();
    // Taken from the hello stored earlier. Messages that arrive before any hello are filed under
    // "?", and the hello branch reads the code from the new message instead.
    const QString code = screen.hello.value("code").toString(QStringLiteral("?"));
    if (type == QLatin1String("hello")) {
        screen.hello = msg;
        FleetRow& row = fleet_[msg.value("code").toString(QStringLiteral("?"))];
        row.online = true;
        row.since = QDateTime::currentDateTime();
        row.hello = msg;
        note(QStringLiteral("screen %1 says hello: %2").arg(msg.value("code").toString(), text.left(300)));
    } else if (type == QLatin1String("log")) {
        // The version is the one last sent to this screen, not one the screen reports, so a line
        // logged while it is still building a new scene already carries the new number.
        ScreenLog log{QDateTime::currentDateTime(), screen.version, msg.value("level").toString(),
                      msg.value("message").toString()};
        note(QStringLiteral("screen %1 · version %2 · %3: %4")
                 .arg(screen.hello.value("code").toString(QStringLiteral("?")))
                 .arg(log.version)
                 .arg(log.level, log.text.left(2000)));
        // Moved only after the note above has read it. The terminal gets at most 2000 characters
        // of the text, while the kept entry has all of it.
        logs_.push_back(std::move(log));
        while (logs_.size() > size_t(kKeptLogs))
            logs_.pop_front();
    } else if (type == QLatin1String("status")) {
        fleet_[code].status = msg;
    } else if (type == QLatin1String("logs")) {
        FleetRow& row = fleet_[code];
        // Counts refusals as well as logs, because the log page polls until this number rises; a
        // refusal left out would keep it waiting for its full 15 seconds. An error changes only
        // the state and leaves the last lines in place.
        ++row.logAnswers;
        if (msg.contains("error")) {
            row.logState = msg.value("error").toString();
        } else {
            row.log = msg.value("lines").toVariant().toStringList();
            // Gives for example "120 lines at 14:03:05 (more there)" when the screen marked its
            // answer as truncated.
            row.logState = QStringLiteral("%1 lines at %2%3")
                               .arg(row.log.size())
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                                    msg.value("truncated").toBool() ? QStringLiteral(" (more there)") : QString());
        }
    } else if (type == QLatin1String("screenshot")) {
        Shot shot;
        shot.error = msg.value("error").toString();
        shot.takenAt = msg.value("taken_at").toString();
        shot.width = msg.value("width").toInt();
        shot.height = msg.value("height").toInt();
        const QString image = msg.value("image").toString();
        const QLatin1String prefix("data:image/jpeg;base64,");
        // Only a JPEG data URL is accepted. Anything else leaves jpeg empty, which the next check
        // turns into an error, so an entry without an error always has picture bytes.
        if (shot.error.isEmpty() && image.startsWith(prefix))
            shot.jpeg = QByteArray::fromBase64(image.mid(prefix.size()).toLatin1());
        if (shot.error.isEmpty() && shot.jpeg.isEmpty())
            shot.error = QStringLiteral("no picture in the answer");
        note(shot.error.isEmpty() ? QStringLiteral("screen %1 sent a picture: %2 x %3, %4 bytes, taken %5")
                                        .arg(code)
                                        .arg(shot.width)
                                        .arg(shot.height)
                                        .arg(shot.jpeg.size())
                                        .arg(shot.takenAt)
                                  : QStringLiteral("screen %1 sent no picture: %2").arg(code, shot.error));
        // A refusal leaves the last picture shown, with the reason beside it.
        if (!shot.error.isEmpty() && shots_.count(code)) {
            shots_[code].error = shot.error;
        } else {
            // Also taken by a refusal when there is no earlier entry: the error is then stored
            // with an empty picture, which the fleet table shows as "none yet".
            shots_[code] = std::move(shot);
        }
    } else if (type != QLatin1String("pong")) {
        note(QStringLiteral("screen says: ") + text.left(300));
    }
    // Emitted for each message, pongs included, and after the state above is updated, so a
    // receiver that reads the server's state finds this message already counted.
    emit screenMessage(msg);
}

// Serialises once for all sockets. Only a "config.full" moves the version noted for each screen;
// pings and commands leave it alone.
void DevServer::broadcast(const QJsonObject& message) {
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    const bool content = message.value("type").toString() == QLatin1String("config.full");
    for (auto& s : sockets_) {
        s->sendTextMessage(text);
        if (content)
            screens_[s.get()].version = message.value("version").toInt();
    }
}

// Returns how many sockets were asked, not how many pictures will come: the answers arrive later
// in onScreenText. The id rises with each round, and one round uses the same id for all screens.
int DevServer::requestScreenshots(int maxWidth) {
    broadcast(QJsonObject{{"type", "cmd"}, {"action", "screenshot"}, {"id", ++shotRequests_}, {"max_width", maxWidth}});
    return sessions();
}

int DevServer::sendCommand(const QString& action, const QString& reason) {
    // Counted first, because dropAll() empties the list and the answer would then be 0.
    const int reached = sessions();
    // With a pause set, a kick sends no message: the connections are cut and logins refused until
    // the pause is over. Without one, it goes out as an ordinary command with its reason, and it
    // is up to the screen to act on it.
    if (action == QLatin1String("kick") && opt_.kickRejoinSeconds > 0) {
        refuseLoginsUntil_ = QDateTime::currentDateTimeUtc().addSecs(opt_.kickRejoinSeconds);
        tokens_.clear(); // the player must log in again, after the pause
        dropAll();
        return reached;
    }
    QJsonObject cmd{{"type", "cmd"}, {"action", action}};
    if (!reason.isEmpty())
        cmd["reason"] = reason;
    broadcast(cmd);
    return reached;
}

// Runs one typed line and returns the reply to show. An empty line has an empty verb and, like an
// unknown one, gets the list of commands.
QString DevServer::command(const QString& line) {
    const QStringList words = line.trimmed().split(' ', Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == QLatin1String("reload"))
        return QStringLiteral("reload: ") + screens(sendCommand(verb));
    if (verb == QLatin1String("kick")) {
        // Runs of spaces in the reason shrink to one: "kick  moved   away" gives the reason "moved
        // away".
        const int reached = sendCommand(verb, words.mid(1).join(' '));
        if (opt_.kickRejoinSeconds > 0)
            return QStringLiteral(
                       "kick: %1 dropped; logins refused for %2 s, then the player reconnects by itself")
                .arg(screens(reached))
                .arg(opt_.kickRejoinSeconds);
        return QStringLiteral("kick: ") + screens(reached);
    }
    if (verb == QLatin1String("push")) {
        // Raises the version even if nothing changed on disk. If scene.json cannot be read,
        // nothing is sent and the reply names the version still in force.
        reloadScene(true);
        return QStringLiteral("push: version %1 to %2").arg(version_).arg(screens(sessions()));
    }
    return QStringLiteral("commands: reload, kick [reason], push");
}

void DevServer::dropAll() {
    for (auto& s : sockets_) {
        // Disconnected before abort(), which would otherwise call the disconnected handler and
        // erase from sockets_ during this loop. After release() the list holds null pointers, so
        // it has to be cleared before anything else walks it.
        s->disconnect(this);
        s->abort();
        s.release()->deleteLater();
    }
    sockets_.clear();
    screens_.clear();
}

// The state as JSON: screens are those connected now, unlike the fleet table, which also keeps
// those that left. The logs run from oldest to newest.
QJsonObject DevServer::status() const {
    QJsonArray screenList;
    for (const auto& [socket, screen] : screens_)
        screenList.append(QJsonObject{{"hello", screen.hello}, {"version", screen.version}});
    QJsonArray logList;
    for (const ScreenLog& l : logs_)
        logList.append(QJsonObject{{"at", l.at.toString(Qt::ISODate)},
                                   {"version", l.version},
                                   {"level", l.level},
                                   {"text", l.text}});
    QJsonArray findingList;
    for (const scene::Finding& f : findings_)
        findingList.append(f.toJson());
    return QJsonObject{{"version", version_},
                       {"screens", screenList},
                       {"logs", logList},
                       {"findings", findingList},
                       {"scene_ok", !sceneBroken_},
                       {"preview", QJsonObject{{"version", previewVersion_}, {"error", previewError_}}}};
}

// One row a screen: what an operator of a fleet looks at first.
QString DevServer::fleetTable() const {
    auto esc = [](const QString& t) { return t.toHtmlEscaped(); };
    // Divides by 1048576 and drops the decimals: 157286400 bytes read "150 MiB".
    auto mib = [](const QJsonValue& v) { return QString::number(v.toDouble() / (1 << 20), 'f', 0) + " MiB"; };
    QString html = QStringLiteral(
        "<table id=\"fleet\"><tr><th>screen</th><th>online</th><th>version</th><th>shows</th><th>next</th>"
        "<th>graphics</th><th>clock</th><th>memory, CPU</th><th>errors (1 h)</th><th>picture</th></tr>");
    for (const auto& [code, row] : fleet_) {
        const QJsonObject st = row.status, showing = st.value("showing").toObject(),
                          graphics = st.value("graphics").toObject(), res = st.value("resources").toObject(),
                          errors = st.value("errors").toObject(), next = showing.value("next").toObject();
        const QString link = esc(QString::fromLatin1(QUrl::toPercentEncoding(code)));
        QString shows = QStringLiteral("version %1").arg(showing.value("version").toDouble());
        // Three cases: no "entry" adds nothing, a null one means the screen's own scene, and a
        // string names the entry shown.
        if (showing.contains("entry"))
            shows += QStringLiteral(", ") + (showing.value("entry").isNull() ? QStringLiteral("its own scene")
                                                                              : esc(showing.value("entry").toString()));
        QString gfx = esc(graphics.value("api").toString());
        if (graphics.contains("adapter"))
            gfx += QStringLiteral(" on ") + esc(graphics.value("adapter").toString());
        QStringList from;
        for (const QJsonValue& f : graphics.value("fell_back_from").toArray())
            from << esc(f.toObject().value("api").toString() + ": " + f.toObject().value("reason").toString());
        if (!from.isEmpty())
            gfx = QStringLiteral("<span class=\"fallback err\">%1 (fell back from %2)</span>").arg(gfx, from.join("; "));
        const Shot* shot = shots_.count(code) ? &shots_.at(code) : nullptr;
        // The placeholders %1 to %11 are filled by one call. The picture's address carries the
        // time it was taken, so a new picture has a new address and the browser does not show the
        // old one from its cache.
        html += QStringLiteral("<tr class=\"screen\" data-code=\"%1\"><td title=\"%12\"><a href=\"/log/%2\">%1</a></td><td>%3</td>"
                               "<td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td><td>%10</td>"
                               "<td>%11</td></tr>")
                    .arg(esc(code), link,
                         (row.online ? QStringLiteral("online since ") : QStringLiteral("<span class=\"err\">offline since "
                                                                                         "</span>")) +
                             row.since.toString(QStringLiteral("HH:mm:ss")),
                         esc(st.value("version").toString()), shows,
                         next.isEmpty() ? QStringLiteral("–")
                                        : esc(next.value("at").toString() + " " +
                                              (next.value("entry").isNull() ? QStringLiteral("its own scene")
                                                                            : next.value("entry").toString())),
                         gfx,
                         st.contains("clock")
                             ? QStringLiteral("%1 s off").arg(st.value("clock").toObject().value("offset_ms").toDouble() / 1000)
                             : QStringLiteral("–"),
                         res.isEmpty() ? QStringLiteral("–")
                                       : mib(res.value("memory_bytes")) + ", " +
                                             QString::number(res.value("cpu_percent").toDouble()) + " %",
                         errors.isEmpty() ? QStringLiteral("–")
                                          : QString::number(errors.value("last_hour").toInt()) +
                                                (errors.contains("last")
                                                     ? QStringLiteral(": ") + esc(errors.value("last").toObject().value("text").toString().left(120))
                                                     : QString()),
                         shot && !shot->jpeg.isEmpty()
                             ? QStringLiteral("<a href=\"/screenshot/%1.jpg\"><img class=\"shot\" width=\"160\" "
                                              "src=\"/screenshot/%1.jpg?t=%2\" alt=\"%1\"></a>")
                                   .arg(link, esc(QString::fromLatin1(QUrl::toPercentEncoding(shot->takenAt))))
                             : QStringLiteral("none yet"))
                    .arg(esc(compact(row.hello)));
    }
    return html + QStringLiteral("</table>");
}

// A screen's log, asked for by the page when it opens and shown as it arrives.
QString DevServer::logPage(const QString& code) {
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(code));
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>Log of %1</title><style>body{font:13px "
               "monospace;background:#111;color:#ddd;margin:24px}pre{white-space:pre-wrap}</style></head><body>"
               "<h1>Log of %1</h1><p><a href=\"/\">all screens</a> · <a href=\"/screenshot/%2.jpg\">its "
               "picture</a></p><p id=\"state\">asking the screen…</p><pre id=\"log\"></pre><script>"
               "const url='/log/%2.json';"
               "fetch('/admin/logs?code=%2',{method:'POST'}).then(r=>r.json()).then(asked=>{"
               "const until=Date.now()+15000;"
               "function show(){fetch(url).then(r=>r.json()).then(d=>{"
               "document.getElementById('state').textContent=d.state;"
               "document.getElementById('log').textContent=d.lines.join('\\n');"
               "if(d.answers<=asked.answers&&Date.now()<until)setTimeout(show,300);});}"
               "show();});"
               "</script></body></html>")
        .arg(code.toHtmlEscaped(), path.toHtmlEscaped());
}

// Looks up with find() rather than [], so that asking for an unknown code adds no row to the
// fleet. Its answer has the same three fields as a known screen's, so the page needs no special
// case.
QJsonObject DevServer::logOf(const QString& code) const {
    const auto it = fleet_.find(code);
    if (it == fleet_.end())
        return QJsonObject{{"state", "no such screen"}, {"lines", QJsonArray()}, {"answers", 0}};
    return QJsonObject{{"state", it->second.logState},
                       {"lines", QJsonArray::fromStringList(it->second.log)},
                       {"answers", it->second.logAnswers}};
}

// Sends the request to each connection whose hello carries this code and returns how many there
// were. With 0, for a screen that is offline, the state is left alone instead of claiming "asked
// for".
int DevServer::requestLog(const QString& code) {
    int reached = 0;
    for (const auto& [socket, screen] : screens_)
        if (screen.hello.value("code").toString() == code) {
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
                {"type", "cmd"}, {"action", "logs"}, {"id", ++logRequests_}}).toJson(QJsonDocument::Compact)));
            ++reached;
        }
    if (fleet_.count(code) && reached)
        fleet_[code].logState = QStringLiteral("asked for");
    return reached;
}

// Builds the whole page from the current state at each request; the page reloads itself every 2
// seconds. Text from screens, the scene or the renderer passes through esc() before it enters the
// HTML.
QString DevServer::statusPage() const {
    auto esc = [](const QString& t) { return t.toHtmlEscaped(); };
    QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
        "<title>Panoply development server</title><style>body{font:14px "
        "sans-serif;background:#111;color:#ddd;"
        "margin:24px}h2{margin:20px 0 8px}table{border-collapse:collapse}td,th{padding:3px "
        "10px;text-align:left;"
        "vertical-align:top}tr:nth-child(even){background:#1b1b1b}.err{color:#f87171}img{border:1px solid "
        "#333;"
        "max-width:100%}</style></head><body>");
    html += QStringLiteral("<h1>Scene version %1</h1>").arg(version_);
    if (sceneBroken_)
        html += QStringLiteral("<p class=\"err\">scene.json cannot be read; the screens keep version %1.</p>")
                    .arg(version_);
    html += QStringLiteral("<h2>Preview</h2>");
    if (!previewError_.isEmpty()) // a failure of the newest version shows even above an older picture
        html += QStringLiteral("<p class=\"err\">%1</p>").arg(esc(previewError_));
    // The version in the image's address makes the browser fetch the picture again only when a
    // newer one has been rendered, despite the frequent reloads.
    if (!preview_.isEmpty())
        html += QStringLiteral("<p>version %1</p><img src=\"/preview.png?v=%1\" alt=\"preview\">")
                    .arg(previewVersion_);
    else if (previewError_.isEmpty())
        html += QStringLiteral("<p>none yet</p>");
    html += QStringLiteral("<h2>Findings</h2>");
    if (findings_.empty())
        html += QStringLiteral("<p>none</p>");
    else {
        html += QStringLiteral("<table><tr><th>where</th><th>field</th><th>finding</th></tr>");
        for (const scene::Finding& f : findings_)
            html += QStringLiteral("<tr><td>%1:%2</td><td>%3</td><td>%4</td></tr>")
                        .arg(f.line)
                        .arg(f.column)
                        .arg(esc(f.path), esc(f.message));
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral("<h2>Screens</h2>");
    if (fleet_.empty())
        html += QStringLiteral("<p>none connected</p>");
    else
        html += QStringLiteral(
                    "<p><button id=\"shoot\" onclick=\"fetch('/admin/screenshot',{method:'POST'})\">Take a picture "
                    "of each screen</button></p>") +
                fleetTable();
    html += QStringLiteral("<h2>Recent logs</h2>");
    if (logs_.empty())
        html += QStringLiteral("<p>none</p>");
    else {
        html += QStringLiteral("<table><tr><th>time</th><th>version</th><th>level</th><th>text</th></tr>");
        // Walks backwards so that the newest line is on top.
        for (auto it = logs_.rbegin(); it != logs_.rend(); ++it)
            html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                        .arg(it->at.toString(QStringLiteral("HH:mm:ss")))
                        .arg(it->version)
                        .arg(esc(it->level), esc(it->text));
        html += QStringLiteral("</table>");
    }
    return html + QStringLiteral("</body></html>");
}

// Renders the current version with panoply-render, one at a time; a change during a render
// renders again afterwards.
void DevServer::renderPreview() {
    if (opt_.renderTool.isEmpty())
        return;
    // A set renderer_ means a render is under way. Any number of changes in that time need only
    // one more: if versions 5 and 6 arrive while 4 is rendering, 6 is rendered next and 5 is
    // skipped.
    if (renderer_) {
        renderAgain_ = true;
        return;
    }
    if (!scratch_)
        scratch_ = std::make_unique<QTemporaryDir>();
    const QDir dir(scratch_->path());
    const QDir media(QDir(opt_.sceneFolder).filePath("media"));
    // Gives the renderer local file paths by media id, so it reads the pictures from disk and not
    // through this server.
    QJsonArray list;
    for (const QJsonValue& m : config_.value("media").toArray())
        list.append(QJsonObject{{"id", m["id"]}, {"src", media.absoluteFilePath(m["id"].toString())}});
    QFile scene(dir.filePath("scene.json")), mediaFile(dir.filePath("media.json"));
    if (!scene.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !mediaFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        previewError_ = QStringLiteral("cannot write the preview's files");
        return;
    }
    scene.write(QJsonDocument(config_.value("data").toObject()).toJson());
    mediaFile.write(QJsonDocument(list).toJson());
    // Closed before the process starts, so that the buffered text is on disk when the renderer
    // reads it.
    scene.close();
    mediaFile.close();
    // The number is kept for the handler, since version_ may have moved on by the time the process
    // ends.
    const int rendering = version_;
    renderer_ = new QProcess(this);
    renderer_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(renderer_, &QProcess::finished, this, [this, rendering, dir](int code, QProcess::ExitStatus how) {
        const QByteArray err = renderer_->readAllStandardError();
        renderer_->deleteLater();
        // Cleared before renderPreview() is called again below, which would otherwise take the
        // finished process for a running one and only set renderAgain_.
        renderer_ = nullptr;
        QFile png(dir.filePath("preview.png"));
        if (how == QProcess::NormalExit && code == 0 && png.open(QIODevice::ReadOnly)) {
            preview_ = png.readAll();
            previewVersion_ = rendering;
            previewError_.clear();
        } else {
            // Takes the last line of the error output as the reason. preview_ and previewVersion_
            // stay, so the page shows the older picture under the message.
            const QList<QByteArray> lines = err.trimmed().split('\n');
            previewError_ = QStringLiteral("preview of version %1 failed: %2")
                                .arg(rendering)
                                .arg(QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last()));
            note(previewError_);
        }
        emit previewChanged();
        if (renderAgain_) {
            renderAgain_ = false;
            renderPreview();
        }
    });
    // A process that cannot start never emits finished, so its cleanup is done here. A crash does
    // emit it and is left to the handler above.
    connect(renderer_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || !renderer_)
            return;
        previewError_ = QStringLiteral("cannot start %1").arg(opt_.renderTool);
        renderer_->deleteLater();
        renderer_ = nullptr;
        renderAgain_ = false; // the next change tries again
        emit previewChanged();
    });
    renderer_->start(opt_.renderTool,
                     {"--scene", dir.filePath("scene.json"), "--media", dir.filePath("media.json"), "--size",
                      QStringLiteral("%1x%2").arg(opt_.previewSize.width()).arg(opt_.previewSize.height()),
                      "--at", "1", "--out", dir.filePath("preview.png")});
}

} // namespace panoply::devserver
