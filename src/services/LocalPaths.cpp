#include "LocalPaths.h"

#include "AppFolderGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace panoply::host {

QString LocalPathService::join(const QStringList& parts) const {
    return QDir::cleanPath(parts.join(QLatin1Char('/')));
}

Result<QString> LocalMediaUrls::mediaUrl(const QString& absolutePath) const {
    if (!QDir::isAbsolutePath(absolutePath) || !FolderGuard::inside(media_, absolutePath))
        return fail(QStringLiteral("not a cached media file: ") + absolutePath);
    return QUrl::fromLocalFile(QDir::cleanPath(absolutePath)).toString();
}

} // namespace panoply::host
