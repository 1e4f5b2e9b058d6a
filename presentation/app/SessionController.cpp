/*
 * Owns the one ScreenSocket and links it to the host: start() builds the socket's options, whose
 * handlers pass server commands and state changes on through guard_. onState() turns those changes
 * into a delayed offline badge and releases the notices queued by tellWhenOnline(). Plain messages
 * and errors go out only while the socket is online, whereas notices wait in pendingNotices_ until
 * it is.
 */
#include "SessionController.h"

#include "Log.h"

namespace panoply {

SessionController::SessionController(Parts parts)
    : parts_(std::move(parts)), guard_(parts_.onFault), offlineTimer_(parts_.timers) {}

// The guard ends before the socket stops, so handlers are cut off first should stopping report
// anything.
SessionController::~SessionController() {
    guard_.end();
    offlineTimer_.cancel();
    if (socket_)
        socket_->stop();
}

void SessionController::start(std::shared_ptr<ScreenConfig> config, SettingsStore* store) {
    config_ = std::move(config);
    if (!config_)
        return;
    if (socket_) {
        socket_->stop();
        socket_.reset();
    }
    // For the callbacks that must return a value even after this controller has gone, and so test
    // the token themselves.
    auto alive = guard_.token();
    ScreenSocketOptions o;
    o.code = config_->code;
    o.getLocalVersion = [this, alive] { return alive.expired() ? 0.0 : parts_.host->contentVersion(); };
    // A login that ends after the settings changed must not store the old record over them,
    // also while the new ones are still being written.
    o.pacing = std::make_shared<LoginPacing>();
    o.pacing->onServerClock = guard_([this](qint64 offsetMs) { parts_.host->serverClock(offsetMs); });
    o.getUrl = makeSessionUrlProvider(
        config_, store, parts_.api,
        [this, alive, record = std::weak_ptr<ScreenConfig>(config_)] {
            // Compares the record by identity, so an equal copy counts as other settings. Without
            // the expired() test, a record that is gone would lock to null and match a host that
            // has no settings.
            return !alive.expired() && !record.expired() && record.lock() == parts_.host->currentConfig();
        },
        o.pacing);
    o.onConfig = guard_([this](const QJsonObject& message) { parts_.host->configReceived(message); });
    o.onReload = guard_([this] {
        log::info(log::Area::App, QStringLiteral("reload requested by the server"));
        parts_.host->reloadRequested();
    });
    o.onKick = guard_([this](const QString& reason) { parts_.host->kicked(reason); });
    o.onScreenshot = guard_([this](const QJsonObject& m) {
        parts_.host->screenshotRequested(m.value(QLatin1String("id")), m.value(QLatin1String("max_width")));
    });
    o.onStatus = guard_([this](const QJsonObject& m) { parts_.host->statusRequested(m.value(QLatin1String("id"))); });
    o.onLogs = guard_([this](const QJsonObject& m) { parts_.host->logsRequested(m); });
    o.onStateChange = guard_([this](ConnState s) { onState(s); });
    o.windowInfo = parts_.windowInfo;
    o.timers = parts_.timers;
    socket_ = std::make_unique<ScreenSocket>(std::move(o));
    // Started only once socket_ holds it, because handlers read the state through socket_.
    socket_->start();
}

// Reuses the present socket with the options start() gave it; does nothing before the first
// start().
void SessionController::rejoin() {
    if (socket_)
        socket_->start();
}

void SessionController::onState(ConnState s) {
    parts_.host->stateChanged(s);
    if (s == ConnState::Online) {
        offlineTimer_.cancel();
        if (!pendingNotices_.empty()) // after the hello, which follows this report
            parts_.timers->start(0, guard_([this] { flushNotices(); }));
        parts_.host->showOffline(false);
        return;
    }
    // The delay runs from the first change away from online: with further changes after 1 s and 2
    // s, the badge is still due at 3 s.
    if (offlineTimer_.active())
        return; // a state change while pending does not re-arm it
    offlineTimer_.start(kOfflineDelayMs, guard_([this] {
                            // Reads the state afresh when the delay ends; a session that is
                            // stopped by then shows no badge.
                            const ConnState now = state();
                            if (now != ConnState::Online && now != ConnState::Stopped)
                                parts_.host->showOffline(true);
                        }));
}

// Queues even while online, so notices keep their order. Of several flushes set off together, the
// first sends everything and the others find the list empty.
void SessionController::tellWhenOnline(const QString& text, std::function<void()> sent) {
    pendingNotices_.emplace_back(text, std::move(sent));
    if (state() == ConnState::Online)
        parts_.timers->start(0, guard_([this] { flushNotices(); }));
}

void SessionController::flushNotices() {
    // The session may have dropped since the timer was set; the notices then stay queued for the
    // next time it is online.
    if (state() != ConnState::Online)
        return;
    // The list is emptied before the loop, so a `sent` callback may queue another notice without
    // disturbing the iteration.
    for (auto& [text, sent] : std::exchange(pendingNotices_, {})) {
        sendError(text);
        if (sent)
            sent();
    }
}

void SessionController::send(const QByteArray& json) {
    if (socket_ && socket_->state() == ConnState::Online)
        socket_->send(json);
}

void SessionController::sendError(const QString& text) {
    // Dropped while the session is not online, never queued.
    if (socket_ && socket_->state() == ConnState::Online)
        socket_->sendLog(QStringLiteral("error"), text);
}

} // namespace panoply
