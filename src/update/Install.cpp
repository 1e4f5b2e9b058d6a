#include "Install.h"

#include "Identity.h"
#include "Log.h"
#include "ShellLaunch.h"
#include "KnownFolders.h"
#include "Supervision.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include <cstdlib>
#include <memory>

namespace panoply::update {

namespace {

// Input shorter than the prefix is simply no match, so empty bytes are compared without reading
// past their end.
bool startsWith(const QByteArray& bytes, const char* prefix, qsizetype n) {
    return bytes.size() >= n && bytes.left(n) == QByteArray(prefix, n);
}

// The first entry named *.exe (NSIS) or *.msi (MSI) of a zip archive.
Result<Installable> fromZip(const QByteArray& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from the caller's bytes, which
    // must therefore stay alive until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source)
        return fail(installtext::kInvalid);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        return fail(installtext::kInvalid);
    }
    // Discarding closes the archive without writing anything back, on every return below.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> owned(archive, &zip_discard);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        const QString extension = name.section(QLatin1Char('.'), -1).toLower();
        // Without a dot, section() gives back the whole name, so an entry called just "exe" would
        // pass as an installer if the dot were not asked for. "Setup.x64.EXE" gives "exe" and is
        // taken.
        if (!name.contains(QLatin1Char('.')) ||
            (extension != QLatin1String("exe") && extension != QLatin1String("msi")))
            continue;
        zip_stat_t stat;
        // The size must be known before the buffer is made, so an entry that does not state it is
        // refused.
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return fail(installtext::kInvalid);
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive, zip_uint64_t(i), 0), &zip_fclose);
        if (!file)
            return fail(installtext::kInvalid);
        QByteArray content(qsizetype(stat.size), Qt::Uninitialized);
        // A short read and the -1 of a read error both differ from the stated size, so a partial
        // installer is never returned.
        if (zip_fread(file.get(), content.data(), stat.size) != zip_int64_t(stat.size))
            return fail(installtext::kInvalid);
        return Installable{extension == QLatin1String("exe") ? InstallerKind::Nsis : InstallerKind::Msi,
                           content};
    }
    return fail(installtext::kNotInArchive);
}

// An NSIS installer shows its full interface when given no switch, hence the empty string, which
// joined() later drops. For MSI the remaining mode still needs a switch of its own.
QString modeArguments(InstallerKind kind, InstallMode mode) {
    if (kind == InstallerKind::Nsis)
        return mode == InstallMode::Passive ? QStringLiteral("/P /R")
               : mode == InstallMode::Quiet ? QStringLiteral("/S /R")
                                            : QString();
    return mode == InstallMode::Passive ? QStringLiteral("/passive")
           : mode == InstallMode::Quiet ? QStringLiteral("/quiet")
                                        : QStringLiteral("/qb+");
}

// Empty parts are left out, so an optional switch that is not wanted leaves no double space
// behind.
QString joined(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(QLatin1Char(' '));
}

} // namespace

Result<Installable> installableFrom(const QByteArray& bytes) {
    if (startsWith(bytes, "MZ", 2))
        return Installable{InstallerKind::Nsis, bytes};
    if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return Installable{InstallerKind::Msi, bytes};
    if (startsWith(bytes, "PK\x03\x04", 4) || startsWith(bytes, "PK\x05\x06", 4) ||
        startsWith(bytes, "PK\x07\x08", 4) || startsWith(bytes, "PK00PK\x03\x04", 8))
        return fromZip(startsWith(bytes, "PK00PK\x03\x04", 8) ? bytes.mid(4) : bytes);
    return fail(installtext::kInvalid);
}

QString quoteArgument(const QString& argument) {
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('/')))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        // Held back and counted, because how many to write depends on the character that follows
        // the run.
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes and then the quote; before
        // any other character the run is written as it was.
        if (c == QLatin1Char('"')) // the backslashes before a quote are doubled, the quote escaped
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, QLatin1Char('\\')); // before the closing quote
    return out + QLatin1Char('"');
}

Command nsisCommand(const QString& installer, InstallMode mode, const QStringList& ownArguments,
                    const QStringList& extra, qint64 waitForPid, quint64 waitForStart) {
    QStringList passed;
    for (const QString& a : ownArguments)
        passed << quoteArgument(a);
    return {installer,
            joined({modeArguments(InstallerKind::Nsis, mode), QStringLiteral("/UPDATE"),
                    waitForPid > 0 ? QStringLiteral("/WAITPID=%1").arg(waitForPid) : QString(),
                    waitForPid > 0 && waitForStart > 0 ? QStringLiteral("/WAITSTART=%1").arg(waitForStart)
                                                       : QString(),
                    QStringLiteral("/ARGS"), passed.join(QLatin1Char(' ')), extra.join(QLatin1Char(' '))})};
}

Command msiCommand(const QString& package, InstallMode mode, const QStringList& ownArguments,
                   const QStringList& extra, const QString& systemRoot) {
    // The full path keeps Windows from searching for msiexec; the bare name is used only when the
    // system folder is unknown.
    const QString msiexec = systemRoot.isEmpty() ? QStringLiteral("msiexec.exe")
                                                 : systemRoot + QStringLiteral("\\System32\\msiexec.exe");
    // A property value is quoted with its inner quotes doubled.
    QString launchArgs = ownArguments.join(QLatin1Char(' '));
    // The argument x="1" ends up as LAUNCHAPPARGS="x=""1""".
    launchArgs.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return {msiexec, joined({QStringLiteral("/i"), quoteArgument(package),
                             modeArguments(InstallerKind::Msi, mode), QStringLiteral("/promptrestart"),
                             extra.join(QLatin1Char(' ')), QStringLiteral("AUTOLAUNCHAPP=True"),
                             QStringLiteral("LAUNCHAPPARGS=\"%1\"").arg(launchArgs)})};
}

// Returns the path of the written installer. The temporary folder must exist already, since
// mkdir() makes only the last level.
Result<QString> writeInstaller(const Installable& installer, const QString& tempFolder, const QString& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    // sizeof counts the closing zero too, so one is taken off: 62 characters, and bounded() gives
    // 0 to 61.
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    // A folder of its own, made now: one that exists already (someone else's) is never used.
    const QString folder = QDir(tempFolder).filePath(name + QStringLiteral("-updater-") + suffix);
    // mkdir() also fails when the folder exists, so a suffix already in use ends in an error
    // instead of sharing that folder.
    if (!QDir(tempFolder).mkdir(QFileInfo(folder).fileName()))
        return fail(QStringLiteral("cannot make the folder ") + folder);
    const QString path = QDir(folder).filePath(
        name + QStringLiteral("-installer") +
        (installer.kind == InstallerKind::Nsis ? QStringLiteral(".exe") : QStringLiteral(".msi")));
    QFile f(path);
    // QFile buffers its writes, so a full disk may show only at the flush. The file closes when f
    // goes out of scope, before the caller starts the installer.
    if (!f.open(QIODevice::WriteOnly) || f.write(installer.bytes) != installer.bytes.size() || !f.flush())
        return fail(QStringLiteral("cannot write the installer: ") + f.errorString());
    return path;
}

Result<Done> installOnWindows(const QByteArray& bytes, const QString& version, InstallMode mode,
                              const QStringList& extra, const std::function<void()>& beforeExit) {
    auto installable = installableFrom(bytes);
    if (!installable.ok())
        return fail(installable.error());
    const QString name = QStringLiteral("%1-%2").arg(QLatin1String(identity::kProductName), version);
    auto path = writeInstaller(installable.value(), QDir::tempPath(), name);
    if (!path.ok())
        return fail(path.error());
    QStringList own = QCoreApplication::arguments();
    if (!own.isEmpty())
        own.removeFirst(); // the program's own path
    // The installer starts once the supervisor has ended, right after this process: only then
    // is nothing of the installed program in use.
    const qint64 supervisor = platform::supervisorProcessId();
    const qint64 waitFor = supervisor > 0 ? supervisor : QCoreApplication::applicationPid();
    const Command command = installable.value().kind == InstallerKind::Nsis
                                ? nsisCommand(QDir::toNativeSeparators(path.value()), mode, own, extra, waitFor,
                                              platform::processStartTime(long(waitFor)))
                                : msiCommand(QDir::toNativeSeparators(path.value()), mode, own, extra,
                                             qEnvironmentVariable("SYSTEMROOT"));
    // With a way back: should the installer die before it starts the program, the program is
    // started again a while after it ended. Without the watcher beside the program (a build
    // run from its build folder), the installer alone.
    platform::WayBack way;
    way.relaunch = platform::executablePath();
    way.folder = QDir::toNativeSeparators(QFileInfo(path.value()).absolutePath()).toStdWString();
    way.waitFor = long(waitFor);
    way.endAfterSeconds = kHandOverSeconds;
    way.graceSeconds = kWayBackGraceSeconds;
    const bool watched = platform::startInstallerWithWayBack(command.program.toStdWString(),
                                                             command.arguments.toStdString(), way);
    if (!watched && !platform::shellOpen(command.program.toStdWString(), command.arguments.toStdString()))
        return fail(QStringLiteral("the installer did not start: ") + command.program);
    // The installer runs: it waits for the program to end, replaces it and starts the new release.
    // Exit status 0: an ordinary end, which the supervisor does not answer with a new start.
    if (beforeExit)
        beforeExit();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace panoply::update
