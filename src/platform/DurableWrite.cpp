#include "DurableWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace panoply::host {

// A power cut must leave either the old file or the whole new one: the data reaches the disk
// before the rename, and the rename itself before the caller hears of success.
bool syncFile(QFileDevice& file) {
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void syncFolder(const QString& path) {
#ifndef Q_OS_WIN
    // NTFS journals the rename; elsewhere the folder entry needs its own sync.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

Result<Done> writeFileAtomically(const QString& path, const QByteArray& bytes, bool privateFile) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    if (privateFile)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size() || !syncFile(f) || !f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    syncFolder(QFileInfo(path).absolutePath());
    return Done{};
}

namespace {
std::filesystem::path nativePath(const QString& path) {
#ifdef Q_OS_WIN
    // Narrow names would be read in the ANSI code page, which cannot hold most of Unicode.
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
} // namespace

Result<Done> replaceFile(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(nativePath(from), nativePath(to), ec);
    if (ec)
        return fail(QStringLiteral("cannot move %1 to %2: %3").arg(from, to, QString::fromStdString(ec.message())));
    return Done{};
}

} // namespace panoply::host
