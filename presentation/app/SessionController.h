#pragma once
// The session with the content server as the rest of the presentation sees it: the one current
// ScreenSocket (stopped before it is replaced), its state, the offline badge shown 3 s after the
// session went away, the kick notice, and the errors the server is told of (dropped while the
// session is not online, never queued).

#include "Guard.h"
#include "ScreenSocket.h"
#include "Timers.h"

#include <QStringList>

#include <memory>

namespace panoply {

class SessionController {
public:
    static constexpr int kOfflineDelayMs = 3000;

    // What the session needs of the rest of the presentation.
    class Host {
    public:
        virtual ~Host() = default;
        virtual double contentVersion() const = 0;
        // The settings in force now; a login for any others stores nothing.
        virtual std::shared_ptr<ScreenConfig> currentConfig() const = 0;
        virtual void configReceived(const QJsonObject& message) = 0;
        virtual void reloadRequested() = 0;
        // The server sent this screen away; `rejoin` once the notice is answered.
        virtual void kicked(const QString& reason) = 0;
        virtual void showOffline(bool offline) = 0;
        virtual void stateChanged(ConnState state) = 0;
        virtual void screenshotRequested(const QJsonValue& id, const QJsonValue& maxWidth) = 0;
        virtual void statusRequested(const QJsonValue& /*id*/) {}
        virtual void logsRequested(const QJsonObject& /*cmd*/) {}
        // The server's clock minus this one, from a login's answer.
        virtual void serverClock(qint64 /*offsetMs*/) {}
    };

    struct Parts {
        ServerApi* api = nullptr;
        Timers* timers = nullptr;
        std::function<WindowInfo()> windowInfo; // for the hello
        Host* host = nullptr;
        Guard::Report onFault;
    };

    explicit SessionController(Parts parts);
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // Starts a session for `config` (stopping the one before); a renewed token goes to `store`.
    void start(std::shared_ptr<ScreenConfig> config, SettingsStore* store);
    // Connects again after a kick.
    void rejoin();
    ConnState state() const { return socket_ ? socket_->state() : ConnState::Stopped; }
    ScreenSocket* socket() const { return socket_.get(); }
    // Sends an error log while online; drops it otherwise.
    void sendError(const QString& text);
    // A message of the screen's on the session; dropped while it is not online.
    void send(const QByteArray& json);
    // Told to the server once, as soon as the session is online.
    // Sent as an error log once the session is online (at once when it is).
    // `sent`, once it went out on an online session (never, when this controller goes first).
    void tellWhenOnline(const QString& text, std::function<void()> sent = {});

private:
    void onState(ConnState state);
    void flushNotices();

    Parts parts_;
    Guard guard_;
    std::shared_ptr<ScreenConfig> config_;
    std::unique_ptr<ScreenSocket> socket_;
    std::vector<std::pair<QString, std::function<void()>>> pendingNotices_;
    TimerSlot offlineTimer_;
};

} // namespace panoply
