#pragma once
// The session channel: one WebSocket to the content server that logs in again before every
// attempt, reconnects with back-off, and treats 75 s of silence as a lost connection.

#include "HostServices.h"
#include "Lifetime.h"
#include "ServerApi.h"
#include "Timers.h"

#include <QJsonObject>
#include <QPointer>

class QWebSocket;

namespace panoply {

class SettingsStore;

enum class ConnState { Connecting, Online, Offline, Stopped };
QString connStateName(ConnState s);    // "connecting", …
QString connStateDisplay(ConnState s); // "连接中…", …

// "ws(s)://host:port/ws?token=" with the token percent-encoded.
QString sessionUrl(const ServerAddress& server, const QString& token);

struct WindowInfo {
    double width = 0, height = 0, dpr = 1;
};

// What the login learnt of the server's wishes for the next attempt: a busy server (HTTP 429
// or 503) may say how long to wait (Retry-After). Shared by the address provider and the channel.
struct LoginPacing {
    int retryAfterMs = -1; // -1: nothing asked
    // Each login answer's Date against this clock: the server's minus this one, in ms.
    std::function<void(qint64)> onServerClock;
};

struct ScreenSocketOptions {
    QString code;
    std::function<double()> getLocalVersion;
    std::function<void(Callback<QString>)> getUrl;
    std::function<void(const QJsonObject&)> onConfig;
    std::function<void()> onReload;
    std::function<void(const QString& reason)> onKick;
    // A "cmd" whose action is "screenshot" (none: an action this screen does not know).
    std::function<void(const QJsonObject&)> onScreenshot;
    // The server's "status" and "logs" commands, as received.
    std::function<void(const QJsonObject&)> onStatus;
    std::function<void(const QJsonObject&)> onLogs;
    std::function<void(ConnState)> onStateChange;
    std::function<WindowInfo()> windowInfo;
    Timers* timers = nullptr; // real Qt timers when not given
    std::shared_ptr<LoginPacing> pacing; // none: the back-off alone
};

class ScreenSocket {
public:
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kMaxDelayMs = 30000;
    // A busy server's Retry-After is honoured up to this (a server asking for more is asked
    // again then), plus a spread as wide as the wait asked (at most kMaxDelayMs), so that a
    // fleet told the same time does not come back as one wave.
    static constexpr int kMaxAskedWaitMs = 10 * 60 * 1000;
    static constexpr int kIdleLimitMs = 75000;
    // A session must stay open this long before the back-off starts again from its first wait:
    // a server that accepts and closes at once is not asked again every second for ever.
    static constexpr int kSteadySessionMs = 30000;
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
    // The opening handshake, like the login's status and headers.
    static constexpr int kHandshakeTimeoutMs = 10000;

    explicit ScreenSocket(ScreenSocketOptions options);
    ~ScreenSocket();

    void start();
    void stop();
    ConnState state() const { return state_; }
    void send(const QByteArray& json);
    void sendLog(const QString& level, const QString& text);

private:
    void connectNow();
    void scheduleReconnect();
    void armIdle();
    void setState(ConnState s);
    void onOpened(QWebSocket* ws);
    void onText(QWebSocket* ws, const QString& text);
    void onClosed(QWebSocket* ws);
    void handle(const QJsonObject& msg);
    void dropSocket();

    ScreenSocketOptions opt_;
    std::unique_ptr<RealTimers> ownTimers_;
    Timers* timers_;
    QWebSocket* ws_ = nullptr;
    int attempts_ = 0;
    bool stopped_ = false;
    TimerSlot reconnectTimer_;
    TimerSlot idleTimer_;
    TimerSlot handshakeTimer_;
    TimerSlot steadyTimer_;
    bool opened_ = false; // the current socket finished its opening handshake
    ConnState state_ = ConnState::Offline;
    Lifetime lifetime_;
    quint64 attempt_ = 0; // tells late getUrl answers from current ones
};

// The address provider: logs in with the record's credentials, stores a renewed token, and
// gives the session address with the newest token it has. Never fails.
// `stillCurrent` tells whether the record is still the one in force; a login that ends after it
// was replaced stores nothing.
std::function<void(Callback<QString>)> makeSessionUrlProvider(std::shared_ptr<ScreenConfig> record,
                                                              SettingsStore* store, ServerApi* api,
                                                              std::function<bool()> stillCurrent = {},
                                                              std::shared_ptr<LoginPacing> pacing = {});

} // namespace panoply
