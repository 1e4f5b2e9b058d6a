/*
 * Carries one update through asynchronous steps, each started from the callback of the one before.
 * A check leaves its release in found_, and downloadAndInstall works only from that, so a check
 * has to come first. Both calls share busy_, which is taken before the service is asked and given
 * back on each failure.
 */
#include "HostUpdater.h"

namespace panoply::update {

HostUpdater::HostUpdater(std::unique_ptr<UpdateService> service, Installer installer, Restart restart)
    : service_(std::move(service)), installer_(std::move(installer)), restart_(std::move(restart)) {}

void HostUpdater::check(Callback<std::optional<QString>> done) {
    if (busy_)
        return done(fail(kUpdateUnderWay));
    busy_ = true;
    // Forgotten before asking, so after a failed check an earlier release cannot be installed.
    found_.reset();
    service_->check([this, done](Result<std::optional<UpdateInfo>> r) {
        // Cleared before done is called, so the callback may start the next step at once.
        busy_ = false;
        if (!r.ok())
            return done(fail(r.error()));
        found_ = r.value();
        // An empty optional is a successful answer: there is no release to offer.
        done(found_ ? std::optional<QString>(found_->version) : std::nullopt);
    });
}

void HostUpdater::downloadAndInstall(std::function<void(const Event&)> events, Callback<Done> done) {
    if (busy_)
        return done(fail(kUpdateUnderWay));
    if (!found_)
        return done(fail(QStringLiteral("no release was found to install")));
    // Nothing is downloaded that this build could not install.
    if (!installer_)
        return done(fail(QStringLiteral("installing updates is not available in this build")));
    busy_ = true;
    // The signature is copied into the completion callback here, so the installer gets the one
    // belonging to this download.
    service_->download(
        *found_,
        [events](const DownloadEvent& e) {
            const auto kind = e.kind == DownloadEvent::Kind::Started    ? Event::Kind::Started
                              : e.kind == DownloadEvent::Kind::Finished ? Event::Kind::Finished
                                                                        : Event::Kind::Progress;
            events(Event{kind, e.total, e.length});
        },
        [this, done, signature = found_->entry.signature.toUtf8()](Result<QByteArray> bytes) {
            if (!bytes.ok()) {
                // found_ is kept, so the download can be tried again without a new check.
                busy_ = false;
                return done(fail(bytes.error()));
            }
            installer_(bytes.value(), signature, [this, done](Result<Done> installed) {
                if (!installed.ok()) {
                    busy_ = false;
                    return done(installed);
                }
                if (restart_) {
                    if (auto r = restart_(); !r.ok()) {
                        busy_ = false;
                        return done(fail(QStringLiteral("installed, but the new program did not start: ") +
                                         r.error()));
                    }
                }
                // Still busy: this program is ending.
                done(Done{});
            });
        });
}

} // namespace panoply::update
