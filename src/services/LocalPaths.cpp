#include "LocalPaths.h"

#include "AppFolderGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace panoply::host {

namespace {
// Windows' file names are compared without case, everyone else's with it.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif
} // namespace

QString LocalPathService::join(const QStringList& parts) const {
    return QDir::cleanPath(parts.join(QLatin1Char('/')));
}

Result<QString> LocalMediaUrls::mediaUrl(const QString& absolutePath) const {
    // Decided on the text first: a path elsewhere (another folder, a share named by a server's
    // address) is refused before the file system is asked anything, since on Windows merely
    // looking at \\host\share connects to that host and hands it the user's credentials.
    // Then the links: a file below the media folder must not lead out of it.
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(absolutePath));
    const QString base = QDir::cleanPath(media_) + QLatin1Char('/');
    if (!QDir::isAbsolutePath(absolutePath) || !cleaned.startsWith(base, kPathCase) ||
        cleaned.size() == base.size() || !FolderGuard::inside(media_, cleaned))
        return fail(QStringLiteral("not a cached media file: ") + absolutePath);
    return QUrl::fromLocalFile(QDir::cleanPath(absolutePath)).toString();
}

} // namespace panoply::host
