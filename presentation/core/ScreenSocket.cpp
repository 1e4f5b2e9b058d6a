/*
 * Keeps a WebSocket session with the server alive and passes its messages on to callbacks. An
 * attempt asks getUrl for an address, opens a socket and says hello; a failure or a lost
 * connection leads to a growing wait and a new attempt, until a stop. `ws_` is the one current
 * socket, and handlers compare theirs with it, so late signals of an old socket have no effect.
 * makeSessionUrlProvider builds an address source that logs in first and, through the shared
 * pacing, tells the reconnect wait how long a busy server asked for.
 */
#include "ScreenSocket.h"

#include "NetworkAccess.h"

#include "Identity.h"

#include "JsonText.h"
#include "Log.h"
#include "SettingsStore.h"

#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace panoply {

// Without a default case a compiler can point out a state that has no name yet. A value outside
// the enum gives a null string.
QString connStateName(ConnState s) {
    switch (s) {
    case ConnState::Connecting:
        return QStringLiteral("connecting");
    case ConnState::Online:
        return QStringLiteral("online");
    case ConnState::Offline:
        return QStringLiteral("offline");
    case ConnState::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

QString connStateDisplay(ConnState s) {
    switch (s) {
    case ConnState::Connecting:
        return QStringLiteral("连接中…");
    case ConnState::Online:
        return QStringLiteral("在线");
    case ConnState::Offline:
        return QStringLiteral("离线(自动重连中)");
    case ConnState::Stopped:
        return QStringLiteral("已停止");
    }
    return {};
}

// The token is percent-encoded so that its characters cannot end or split the query: "a+b/c"
// becomes "a%2Bb%2Fc". It is appended after the arg calls, which would otherwise take its percent
// signs for place markers.
QString sessionUrl(const ServerAddress& server, const QString& token) {
    return QStringLiteral("%1://%2:%3/ws?token=")
               .arg(server.tls ? QLatin1String("wss") : QLatin1String("ws"), server.host)
               .arg(server.port) +
           QString::fromLatin1(QUrl::toPercentEncoding(token, "!~*'()"));
}

// Timers passed in the options stay the caller's and must outlive this object, as the destructor
// still cancels through them. Without any, it creates and owns real ones.
ScreenSocket::ScreenSocket(ScreenSocketOptions options) : opt_(std::move(options)) {
    if (!opt_.timers)
        ownTimers_ = std::make_unique<RealTimers>();
    timers_ = opt_.timers ? opt_.timers : ownTimers_.get();
    reconnectTimer_.setTimers(timers_);
    idleTimer_.setTimers(timers_);
    handshakeTimer_.setTimers(timers_);
    steadyTimer_.setTimers(timers_);
}

ScreenSocket::~ScreenSocket() {
    // Ended first, so that a login answer or a queued socket error arriving later finds its token
    // expired and leaves this object alone. No state change is reported from here, unlike in stop.
    lifetime_.end();
    reconnectTimer_.cancel();
    idleTimer_.cancel();
    dropSocket();
}

void ScreenSocket::setState(ConnState s) {
    if (s == state_)
        return;
    // Stored before the callback runs, so a callback that causes another state change starts from
    // the new value.
    state_ = s;
    if (opt_.onStateChange)
        opt_.onStateChange(s);
}

void ScreenSocket::start() {
    stopped_ = false;
    connectNow();
}

void ScreenSocket::connectNow() {
    if (stopped_)
        return;
    setState(ConnState::Connecting);
    // The answer of getUrl counts only if no newer attempt has begun since. This also covers a
    // stop and a new start while a login is under way: `stopped_` is false again by then, but the
    // number has moved on.
    const quint64 attempt = ++attempt_;
    auto alive = lifetime_.token();
    opt_.getUrl([this, alive, attempt](Result<QString> url) {
        if (!alive.lock() || attempt != attempt_)
            return;
        if (!url.ok()) {
            log::warn(log::Area::Ws, QStringLiteral("getUrl failed: ") + url.error());
            scheduleReconnect();
            return;
        }
        if (stopped_)
            return; // stopped while logging in: no connection
        // Strict mode refuses a malformed address instead of repairing it.
        const QUrl address(url.value(), QUrl::StrictMode);
        if (!address.isValid() ||
            (address.scheme() != QLatin1String("ws") && address.scheme() != QLatin1String("wss"))) {
            log::warn(log::Area::Ws, QStringLiteral("construct failed: invalid address"));
            scheduleReconnect();
            return;
        }
        // Must come before the handshake timer is started, because dropping a socket cancels that
        // timer.
        dropSocket();
        auto* ws = net::makeWebSocket(address);
        // Qt's socket has no limit of its own for the opening handshake: one that never completes
        // would leave the channel "connecting" for ever.
        handshakeTimer_.start(kHandshakeTimeoutMs, [this, ws] {
            if (ws != ws_)
                return;
            log::warn(log::Area::Ws, QStringLiteral("opening handshake timed out"));
            onClosed(ws);
        });
        // A message above the limit makes Qt close the connection with CloseCodeTooMuchData, which
        // onClosed reports.
        ws->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        ws->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        // Set before the socket is opened, since the handlers below ignore a socket that is not
        // the current one.
        ws_ = ws;
        QObject::connect(ws, &QWebSocket::connected, ws, [this, ws] { onOpened(ws); });
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                         [this, ws](const QString& t) { onText(ws, t); });
        QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [this, ws](const QByteArray& b) {
            if (ws != ws_)
                return;
            // An unexpected binary frame still proves that the server is there.
            armIdle();
            log::warn(log::Area::Ws, QStringLiteral("bad message: (binary frame, %1 bytes)").arg(b.size()));
        });
        QObject::connect(ws, &QWebSocket::disconnected, ws, [this, ws] { onClosed(ws); });
        // A failed opening (refused, reset, TLS, an HTTP answer other than the upgrade) may end
        // in an error with no disconnection, and the socket's state may still say "connected"
        // for the TCP link when the error arrives: until the upgrade is done, any error ends
        // the attempt. Later, the disconnection that follows an error does the work.
        QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws,
                         [this, ws, alive](QAbstractSocket::SocketError) {
                             // The call is queued so that the socket is not aborted inside its own
                             // error signal. Disconnecting the socket does not withdraw a call
                             // already queued, and the socket lives on until its deferred
                             // deletion, hence the check of `alive` before `this` is used.
                             if (ws == ws_ && !opened_)
                                 QMetaObject::invokeMethod(
                                     ws,
                                     [this, ws, alive] {
                                         if (alive.lock())
                                             onClosed(ws);
                                     },
                                     Qt::QueuedConnection);
                         });
        opened_ = false;
        ws->open(address);
    });
}

// Plans at most one attempt: a second failure while a wait is running changes nothing.
void ScreenSocket::scheduleReconnect() {
    if (stopped_ || reconnectTimer_.active())
        return;
    // The ceiling doubles with each failure: kFirstDelayMs, then 2, 4 and 8 times that, up to
    // kMaxDelayMs. The shift stops at 15 and is done in 64 bits, so a long outage does not
    // overflow it.
    const int ceiling = int(std::min<qint64>(qint64(kFirstDelayMs) << std::min(attempts_, 15), kMaxDelayMs));
    ++attempts_;
    int delay = spreadWait(ceiling, timers_);
    // A server that said it is busy is given the time it asked for, then a share of a band as
    // wide as that time, drawn as the other waits are.
    if (opt_.pacing && opt_.pacing->retryAfterMs > 0) {
        const int asked = std::min(opt_.pacing->retryAfterMs, int(kMaxAskedWaitMs));
        // The clamp needs its lower bound to be no greater than its upper one, which the minimum
        // taken for `ceiling` guarantees. If the server asks for less than the current ceiling,
        // the ceiling is the band.
        const int band = std::clamp(asked, ceiling, int(kMaxDelayMs));
        delay = asked + spreadWait(band, timers_) - band / 2;
    }
    // The server's request counts for one wait only; left in place, it would also stretch the
    // waits after unrelated failures.
    if (opt_.pacing)
        opt_.pacing->retryAfterMs = -1;
    reconnectTimer_.start(delay, [this] { connectNow(); });
}

// Called on opening and for each incoming message, so the limit measures the server's silence, not
// that of this side.
void ScreenSocket::armIdle() {
    idleTimer_.start(kIdleLimitMs, [this] {
        if (ws_ && !stopped_) {
            log::warn(log::Area::Ws, QStringLiteral("idle timeout, force reconnect"));
            QWebSocket* ws = ws_;
            ws->abort();
            // The abort may already have led here through the disconnected signal; `ws` is then no
            // longer current and this call does nothing.
            onClosed(ws);
        }
    });
}

void ScreenSocket::onOpened(QWebSocket* ws) {
    if (ws != ws_)
        return;
    opened_ = true;
    handshakeTimer_.cancel();
    // The count of failures is cleared only once a session has lasted a while. Cleared on opening,
    // it would let a server that accepts and soon drops connections be retried at the shortest
    // wait over and over.
    steadyTimer_.start(kSteadySessionMs, [this] { attempts_ = 0; });
    setState(ConnState::Online);
    armIdle();
    // Missing callbacks fall back to defaults, and a pixel ratio of zero or less is sent as 1. The
    // hello goes out after each opening, so the server learns the current version and window size
    // on a reconnect too.
    const WindowInfo win = opt_.windowInfo ? opt_.windowInfo() : WindowInfo{};
    send(json::compactOrdered(
        {{QStringLiteral("type"), QStringLiteral("hello")},
         {QStringLiteral("code"), opt_.code},
         {QStringLiteral("version"), opt_.getLocalVersion ? opt_.getLocalVersion() : 0.0},
         {QStringLiteral("width"), win.width},
         {QStringLiteral("height"), win.height},
         {QStringLiteral("dpr"), win.dpr > 0 ? win.dpr : 1.0},
         {QStringLiteral("client"), QLatin1String(identity::kVersion)}}));
}

void ScreenSocket::onText(QWebSocket* ws, const QString& text) {
    if (ws != ws_)
        return;
    // Done before parsing, so that even malformed text counts as a sign of life.
    armIdle();
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        log::warn(log::Area::Ws, QStringLiteral("bad message: ") + text.left(200));
        return;
    }
    // Valid JSON that is no object, such as an array, becomes an empty object here and ends up
    // logged as an unknown message.
    handle(doc.object());
}

// A config or reload without a callback is dropped silently, whereas a screenshot, status or logs
// command without one falls through to the "unknown cmd" warning.
void ScreenSocket::handle(const QJsonObject& msg) {
    const QString type = msg.value(QLatin1String("type")).toString();
    if (type == QLatin1String("ping")) {
        send(QByteArrayLiteral("{\"type\":\"pong\"}"));
    } else if (type == QLatin1String("config.full")) {
        if (opt_.onConfig)
            opt_.onConfig(msg);
    } else if (type == QLatin1String("cmd")) {
        const QString action = msg.value(QLatin1String("action")).toString();
        if (action == QLatin1String("reload")) {
            if (opt_.onReload)
                opt_.onReload();
        } else if (action == QLatin1String("screenshot") && opt_.onScreenshot) {
            opt_.onScreenshot(msg);
        } else if (action == QLatin1String("status") && opt_.onStatus) {
            opt_.onStatus(msg);
        } else if (action == QLatin1String("logs") && opt_.onLogs) {
            opt_.onLogs(msg);
        } else if (action == QLatin1String("kick")) {
            // Stopping comes first, so a callback that calls start again is not undone by it.
            // After a kick there is no automatic reconnect.
            stop();
            if (opt_.onKick)
                opt_.onKick(msg.value(QLatin1String("reason")).toString());
        } else {
            const QJsonValue a = msg.value(QLatin1String("action"));
            log::warn(log::Area::Ws, QStringLiteral("unknown cmd: ") +
                                         (a.isString() ? a.toString() : QString::fromUtf8(json::compact(a))));
        }
    } else {
        log::warn(log::Area::Ws,
                  QStringLiteral("unknown message: ") + QString::fromUtf8(json::compact(msg)).left(200));
    }
}

// The common end of a socket, reached from its disconnection, a failed opening, and the handshake
// and idle limits. The first of these to arrive does the work.
void ScreenSocket::onClosed(QWebSocket* ws) {
    if (ws != ws_)
        return;
    // Read before the socket is given up below. The shift by 20 turns bytes into MiB: 8388608
    // gives 8.
    if (ws->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        log::warn(log::Area::Ws,
                  QStringLiteral("closed: a message was larger than %1 MiB").arg(kMaxMessageBytes >> 20));
    dropSocket();
    if (stopped_)
        return;
    // A state callback may call stop; scheduleReconnect then sees `stopped_` and plans nothing.
    setState(ConnState::Offline);
    scheduleReconnect();
}

void ScreenSocket::dropSocket() {
    handshakeTimer_.cancel();
    steadyTimer_.cancel();
    idleTimer_.cancel(); // a limit for the socket that goes
    if (!ws_)
        return;
    QWebSocket* ws = ws_;
    // Cleared before the abort, so anything that runs during it already finds no current socket.
    // The deletion is deferred because this can be called from one of the socket's own signals.
    ws_ = nullptr;
    QObject::disconnect(ws, nullptr, nullptr, nullptr); // its closing is no news any more
    ws->abort();
    ws->deleteLater();
}

void ScreenSocket::stop() {
    // Set before anything is torn down, so that no path can plan a reconnect. A login still under
    // way finishes, but its answer opens no socket.
    stopped_ = true;
    reconnectTimer_.cancel();
    idleTimer_.cancel();
    dropSocket();
    setState(ConnState::Stopped);
}

// Without an open connection the message is dropped, not queued; this holds for sendLog as well.
void ScreenSocket::send(const QByteArray& json) {
    if (ws_ && ws_->state() == QAbstractSocket::ConnectedState)
        ws_->sendTextMessage(QString::fromUtf8(json));
}

void ScreenSocket::sendLog(const QString& level, const QString& text) {
    send(json::compactOrdered({{QStringLiteral("type"), QStringLiteral("log")},
                               {QStringLiteral("level"), level},
                               {QStringLiteral("message"), text}}));
}

// The returned function holds the record and the pacing by shared ownership, but `store` and `api`
// as plain pointers, which must outlive it and any login under way. Apart from a busy server, each
// outcome yields an address: if the login fails, the token already in the record is tried.
std::function<void(Callback<QString>)> makeSessionUrlProvider(std::shared_ptr<ScreenConfig> record,
                                                              SettingsStore* store, ServerApi* api,
                                                              std::function<bool()> stillCurrent,
                                                              std::shared_ptr<LoginPacing> pacing) {
    return [record, store, api, stillCurrent, pacing](Callback<QString> done) {
        api->screenLogin(
            record->server, record->code, record->password,
            [record, store, done, stillCurrent, pacing](ApiOutcome o) {
                if (o.serverClockOffsetMs && pacing && pacing->onServerClock)
                    pacing->onServerClock(*o.serverClockOffsetMs);
                // Reads the token when called, not when created, so a fresh token must be put into
                // the record before this runs.
                auto give = [record, done] { done(sessionUrl(record->server, record->screen_token)); };
                if (!o.ok && o.error.busyWaitMs >= 0) {
                    // No upgrade asked of a server that is busy: it is left alone for the time it
                    // asked, and the screen goes on showing what it has.
                    if (pacing)
                        pacing->retryAfterMs = o.error.busyWaitMs;
                    done(fail(QStringLiteral("the server is busy: ") + o.error.message));
                    return;
                }
                if (!o.ok) {
                    // A network failure is not logged here, while a refusal by the server and
                    // other kinds of error are.
                    if (o.error.kind == ServerError::Kind::Api)
                        log::warn(log::Area::App,
                                  QStringLiteral("screen login rejected: ") + o.error.message);
                    else if (o.error.kind != ServerError::Kind::Network)
                        log::warn(log::Area::App, QStringLiteral("screen login failed: ") + o.error.message);
                    give();
                    return;
                }
                const QString token = o.data.toObject().value(QLatin1String("screen_token")).toString();
                if (token.isEmpty()) {
                    log::warn(log::Area::App,
                              QStringLiteral("screen login failed: no screen_token in the answer"));
                    give();
                    return;
                }
                if (token == record->screen_token) {
                    give(); // nothing new to store: the settings file is not written again
                    return;
                }
                if (stillCurrent && !stillCurrent()) {
                    // The settings were replaced meanwhile: this record is history, not to be stored.
                    record->screen_token = token;
                    give();
                    return;
                }
                // Works on a copy, so the shared record keeps its old token until the store has
                // answered.
                ScreenConfig updated = *record;
                updated.screen_token = token;
                store->set(stored::kConfig.name, updated.toJson(), [record, token, give](Result<Done> r) {
                    if (!r.ok())
                        log::warn(log::Area::App, QStringLiteral("screen login failed: ") + r.error());
                    // The fresh token is used for this attempt either way; it is kept in memory.
                    record->screen_token = token;
                    give();
                });
            });
    };
}

} // namespace panoply
