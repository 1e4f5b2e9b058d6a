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

class HostUpdater : public AppUpdater {
public:
    HostUpdater(std::unique_ptr<UpdateService> service, Installer installer);
    void check(Callback<std::optional<QString>> done) override;
    void downloadAndInstall(std::function<void(const Event&)> events, Callback<Done> done) override;

private:
    std::unique_ptr<UpdateService> service_;
    Installer installer_;
    std::optional<UpdateInfo> found_;
};

} // namespace panoply::update
