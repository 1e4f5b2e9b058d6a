/*
 * Builds one host's services from two folders and hands them out as plain pointers that the
 * LocalHost still owns, so it must outlive their users; the platform decides how secrets are
 * protected.
 */
#include "LocalServices.h"

#ifdef Q_OS_WIN
#include "DpapiSecretProtector.h"
#else
#include "SodiumSecretProtector.h"
#endif

namespace panoply::host {

LocalHost::LocalHost(const QString& appData, const QString& localData)
    : store(appData), files(appData), http(localData), paths(appData), mediaUrls(appData) {
#ifdef Q_OS_WIN
    secrets = std::make_unique<DpapiSecretProtector>();
#else
    secrets = std::make_unique<SodiumSecretProtector>(localData + QStringLiteral("/.secret-key"));
#endif
}

HostServices LocalHost::services() {
    return {&store, &files, &http, &restart, &paths, &mediaUrls, secrets.get()};
}

} // namespace panoply::host
