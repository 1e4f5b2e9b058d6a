#pragma once
// The host's side of the panel's update action: the update service's check and download, then
// the platform's installer with the verified bytes.

#include "HostServices.h"
#include "UpdateService.h"

#include <functional>
#include <memory>

namespace panoply::update {

// Installs verified installer bytes, given with the signature they were verified against (the
// package route checks it once more on the far side of the privilege boundary). On Windows it
// ends the process and does not return; elsewhere it answers once the install is over.
using Installer =
    std::function<void(const QByteArray& bytes, const QByteArray& signatureBase64, Callback<Done> done)>;

// Starts the newly installed program and ends this one; fails when the new one did not start
// (this one then goes on showing).
using Restart = std::function<Result<Done>()>;

inline const QString kUpdateUnderWay = QStringLiteral("an update is already under way");

// The host owns an update from its check to the restart: the presentation that asked may be
// reloaded meanwhile (its callbacks then go unanswered), a second run is refused while one is
// under way, and a finished install restarts the program by itself.
class HostUpdater : public AppUpdater {
public:
    HostUpdater(std::unique_ptr<UpdateService> service, Installer installer, Restart restart = {});
    void check(Callback<std::optional<QString>> done) override;
    void downloadAndInstall(std::function<void(const Event&)> events, Callback<Done> done) override;
    bool busy() const { return busy_; }

private:
    std::unique_ptr<UpdateService> service_;
    Installer installer_;
    Restart restart_;
    std::optional<UpdateInfo> found_;
    bool busy_ = false;
};

// What a build without a working update service answers: every check fails with the reason (no
// endpoint, an http one, a broken public key), so the panel's operator sees the real cause.
class UnavailableUpdater : public AppUpdater {
public:
    explicit UnavailableUpdater(QString reason) : reason_(std::move(reason)) {}
    void check(Callback<std::optional<QString>> done) override { done(fail(reason_)); }
    void downloadAndInstall(std::function<void(const Event&)>, Callback<Done> done) override {
        done(fail(reason_));
    }

private:
    QString reason_;
};

} // namespace panoply::update
