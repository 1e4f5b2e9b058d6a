#include "HostUpdater.h"

namespace panoply::update {

HostUpdater::HostUpdater(std::unique_ptr<UpdateService> service, Installer installer)
    : service_(std::move(service)), installer_(std::move(installer)) {}

void HostUpdater::check(Callback<std::optional<QString>> done) {
    found_.reset();
    service_->check([this, done](Result<std::optional<UpdateInfo>> r) {
        if (!r.ok())
            return done(fail(r.error()));
        found_ = r.value();
        done(found_ ? std::optional<QString>(found_->version) : std::nullopt);
    });
}

void HostUpdater::downloadAndInstall(std::function<void(const Event&)> events, Callback<Done> done) {
    if (!found_)
        return done(fail(QStringLiteral("no release was found to install")));
    service_->download(
        *found_,
        [events](const DownloadEvent& e) {
            const auto kind = e.kind == DownloadEvent::Kind::Started    ? Event::Kind::Started
                              : e.kind == DownloadEvent::Kind::Finished ? Event::Kind::Finished
                                                                        : Event::Kind::Progress;
            events(Event{kind, e.total, e.length});
        },
        [this, done, signature = found_->entry.signature.toUtf8()](Result<QByteArray> bytes) {
            if (!bytes.ok())
                return done(fail(bytes.error()));
            if (!installer_)
                return done(fail(QStringLiteral("installing updates is not available in this build")));
            installer_(bytes.value(), signature, done);
        });
}

} // namespace panoply::update
