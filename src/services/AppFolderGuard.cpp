/*
 * Decides whether a path stays within a root folder. resolve first refuses by the text alone, then
 * joins the path to the root and lets inside compare the real locations of both. The path it
 * returns is the joined one, with its links not replaced.
 */
#include "AppFolderGuard.h"

#include <QDir>
#include <QFileInfo>

namespace panoply::host {

FolderGuard::FolderGuard(QString root) : root_(QDir::cleanPath(std::move(root))) {}

namespace {
// The real location of a path whose tail may not exist yet: the nearest existing ancestor is
// resolved through its links, the rest appended.
QString realLocation(const QString& path) {
    QString head = QDir::cleanPath(path);
    QStringList tail;
    // Climbs until something exists. If only /data/a exists and links to /mnt/b, then
    // /data/a/new/x collects "new" and "x" and becomes /mnt/b/new/x.
    while (!head.isEmpty()) {
        const QFileInfo fi(head);
        // exists() is false for a dangling link, which would then pass for a name not yet created.
        if (fi.exists() || fi.isSymLink()) {
            QString canonical = fi.canonicalFilePath();
            if (canonical.isEmpty()) // a dangling link: where it points is unknown, so refuse
                return {};
            for (const QString& t : tail)
                canonical += QLatin1Char('/') + t;
            return QDir::cleanPath(canonical);
        }
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        tail.prepend(head.mid(slash + 1));
        head = head.left(slash);
    }
    return QDir::cleanPath(path);
}
} // namespace

bool FolderGuard::inside(const QString& folder, const QString& absolutePath) {
    const QString base = realLocation(folder);
    const QString real = realLocation(absolutePath);
    if (base.isEmpty() || real.isEmpty())
        return false;
    // The added slash keeps /data/app2 from counting as inside /data/app.
    return real.startsWith(base + QLatin1Char('/'));
}

Result<QString> FolderGuard::resolve(const QString& relative) const {
    auto refuse = [&](const char* why) {
        return fail(QStringLiteral("path refused (%1): %2").arg(QLatin1String(why), relative));
    };
    for (QChar c : relative)
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('%'))
            return refuse("character not allowed");
    if (relative.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(relative))
        return refuse("absolute");
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole parts are compared, so a name such as "a..b" is allowed.
    for (const QString& p : parts)
        if (p == QLatin1String(".."))
            return refuse("leads out");
    const QString joined =
        parts.isEmpty() ? root_ : QDir::cleanPath(root_ + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    // The root is exempt because inside() does not count a folder as inside itself.
    if (joined != root_ && !inside(root_, joined))
        return refuse("leads out");
    return joined;
}

} // namespace panoply::host
