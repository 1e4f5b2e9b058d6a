/*
 * Builds the per-user folder paths as text, joining a platform base folder with the program's
 * identifier.
 */
#include "AppPaths.h"

#include "Identity.h"
#include "KnownFolders.h"

#include <QDir>

namespace panoply::host {

namespace {
QString joined(const std::filesystem::path& base) {
    // UTF-16 keeps non-ASCII folder names intact whatever the locale; the generic form uses Qt's
    // forward slashes.
    const QString b = QString::fromStdU16String(base.generic_u16string());
    return QDir::cleanPath(b + QLatin1Char('/') + QLatin1String(identity::kIdentifier));
}
} // namespace

QString appDataFolder() {
    return joined(platform::roamingAppDataFolder());
}
QString localDataFolder() {
    return joined(platform::localAppDataFolder());
}

} // namespace panoply::host
