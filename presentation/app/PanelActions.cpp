/*
 * Turns requests from a user interface into calls on the server API, the session, the content
 * pipeline's cache, the settings store, the platform commands and the updater, and hands results
 * back through the caller's callbacks. Continuations given to those services are wrapped in one
 * guard, which the destructor ends. Failures of the cache, the badge setting and autostart are
 * also reported to the host, while a failed login goes only to the caller and a failed update to
 * the caller and the log. The store must be set before settingsLoaded runs.
 */
#include "PanelActions.h"

#include "ContentPipeline.h"
#include "Log.h"
#include "OfflineBadge.h"
#include "ServerApi.h"
#include "SessionController.h"
#include "SettingsStore.h"

namespace panoply {

// The guard reads the fault handler from the member, since the parameter has been moved from by
// then; parts_ must therefore stay declared before guard_.
PanelActions::PanelActions(Parts parts) : parts_(std::move(parts)), guard_(parts_.onFault) {}

PanelActions::~PanelActions() {
    // Ended while the members still exist: wrapped callbacks capture this and may still be held by
    // the cache, the store or the updater.
    guard_.end();
}

void PanelActions::settingsLoaded() {
    showOfflineBadge_ = store_->flag(stored::kShowOfflineBadge);
    if (parts_.badge)
        parts_.badge->setEnabled(showOfflineBadge_);
}

void PanelActions::login(const ServerAddress& server, const QString& code, const QString& password,
                         Callback<QString> done) {
    parts_.api->screenLogin(server, code, password, guard_([done](ApiOutcome o) {
                                if (!o.ok) {
                                    done(fail(o.error.message));
                                    return;
                                }
                                // An answer that is no object, or a token that is no string, also
                                // yields an empty string here and so ends in the failure below.
                                const QString token =
                                    o.data.toObject().value(QLatin1String("screen_token")).toString();
                                if (token.isEmpty())
                                    done(fail(QStringLiteral("no screen_token in the answer")));
                                else
                                    done(token);
                            }));
}

void PanelActions::saveConfig(const ScreenConfig& config) {
    // The wrapper is called on the spot, so applyConfig runs under the same guard as the
    // asynchronous continuations.
    guard_([this](const ScreenConfig& c) { parts_.host->applyConfig(c); })(config);
}

PanelActions::State PanelActions::state() const {
    return State{parts_.session->state(), parts_.pipeline->contentVersion()};
}

void PanelActions::cacheUsage(Callback<CacheUsage> done) {
    parts_.pipeline->cache().usage(guard_([this, done](Result<CacheUsage> r) {
        if (!r.ok())
            parts_.host->reportUnhandled(QStringLiteral("cache usage: ") + r.error());
        // The error text is read before this move. Unlike in clearCache, done must be callable.
        done(std::move(r));
    }));
}

void PanelActions::clearCache(Callback<Done> done) {
    parts_.pipeline->cache().clear(guard_([this, done](Result<Done> r) {
        if (!r.ok())
            parts_.host->reportUnhandled(QStringLiteral("cache clearing: ") + r.error());
        if (done)
            done(std::move(r));
    }));
}

void PanelActions::exitApp() {
    if (parts_.services.commands)
        parts_.services.commands->exit_app();
}

void PanelActions::setShowOfflineBadge(bool on) {
    // The choice takes effect at once, even without a store; a failed write is reported but does
    // not switch the badge back.
    showOfflineBadge_ = on;
    if (parts_.badge)
        parts_.badge->setEnabled(on);
    if (!store_)
        return;
    store_->set(stored::kShowOfflineBadge.name, on, guard_([this](Result<Done> stored) {
                    if (!stored.ok())
                        parts_.host->reportUnhandled(QStringLiteral("cannot store the badge setting: ") +
                                                     stored.error());
                }));
}

void PanelActions::autostart(std::function<void(bool)> done) {
    // Queued, so done runs from the event loop and not inside this call. Without platform commands
    // the answer is false.
    QMetaObject::invokeMethod(&queue_, guard_([this, done] {
        done(parts_.services.commands && parts_.services.commands->autostart_enabled());
    }),
                              Qt::QueuedConnection);
}

void PanelActions::setAutostart(bool on, Callback<Done> done) {
    QMetaObject::invokeMethod(&queue_, guard_([this, on, done] {
        auto r = setAutostartNow(on);
        if (done)
            done(std::move(r));
    }),
                              Qt::QueuedConnection);
}

// The error goes both to the host and back to the caller: turning autostart off without platform
// commands reports "cannot turn off autostart: not available here".
Result<Done> PanelActions::setAutostartNow(bool on) {
    // A failed write means the screen will not come back after a power cut: said, not dropped.
    Result<Done> r = parts_.services.commands ? parts_.services.commands->set_autostart(on)
                                              : Result<Done>(fail(QStringLiteral("not available here")));
    if (!r.ok())
        parts_.host->reportUnhandled(
            QStringLiteral("cannot %1 autostart: %2")
                .arg(on ? QStringLiteral("turn on") : QStringLiteral("turn off"), r.error()));
    return r;
}

void PanelActions::updateApp(Progress progress, std::function<void(overlay::UpdateOutcome)> done) {
    // The shared exit for a missing updater, a failed check and a failed install, so each is
    // logged and ends in one Failed outcome.
    auto failed = guard_([done](const QString& error) {
        log::error(log::Area::Updater, QStringLiteral("") + error);
        done(overlay::UpdateOutcome::Failed);
    });
    AppUpdater* updater = parts_.services.updater;
    if (!updater) {
        // Queued so that the caller gets its outcome after this call has returned, as with
        // autostart.
        QMetaObject::invokeMethod(
            &queue_, guard_([failed] { failed(QStringLiteral("updates are not configured in this build")); }),
            Qt::QueuedConnection);
        return;
    }
    updater->check(guard_([this, updater, progress, done, failed](Result<std::optional<QString>> found) {
        if (!found.ok())
            return failed(found.error());
        if (!found.value()) {
            log::info(log::Area::Updater, QStringLiteral("no newer release"));
            return done(overlay::UpdateOutcome::NoUpdate);
        }
        log::info(log::Area::Updater, QStringLiteral("downloading release ") + *found.value());
        // Only the first report carries the total; later ones the running sum.
        auto received = std::make_shared<qint64>(0);
        // The sum sits behind a shared pointer, so copies of this callback add to the same number.
        // A start with total 100 and then pieces of 30 and 50 give progress (0, 100), (30, none)
        // and (80, none).
        auto events = guard_([progress, received](const AppUpdater::Event& e) {
            if (e.kind == AppUpdater::Event::Kind::Started) {
                progress(0, e.total);
            } else if (e.kind == AppUpdater::Event::Kind::Progress) {
                *received += e.length;
                progress(*received, std::nullopt);
            }
        });
        // The host restarts the program once the install is over, even when this presentation
        // has been reloaded meanwhile.
        updater->downloadAndInstall(events, guard_([done, failed](Result<Done> installed) {
                                        if (!installed.ok())
                                            return failed(installed.error());
                                        log::info(log::Area::Updater,
                                                  QStringLiteral("installed; restarting"));
                                        done(overlay::UpdateOutcome::Installed);
                                    }));
    }));
}

} // namespace panoply
