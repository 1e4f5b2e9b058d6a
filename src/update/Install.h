#pragma once
// Installing a verified release on Windows, the parts that are rules rather than system calls:
// the installer's kind from its first bytes (a zip yields the installer inside it), where it is
// written, and the command line for its kind and the install mode.

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace panoply::update {

enum class InstallerKind { Nsis, Msi };
enum class InstallMode { Passive, Quiet, BasicUi };

struct Installable {
    InstallerKind kind;
    QByteArray bytes; // the installer itself (taken out of a zip when it came in one)
};

namespace installtext {
inline const QString kInvalid = QStringLiteral("invalid updater binary format");
inline const QString kNotInArchive = QStringLiteral("binary for the current target not found in the archive");
} // namespace installtext

Result<Installable> installableFrom(const QByteArray& bytes);

// An argument as the Windows command-line rule reads it back: quoted when empty or holding a
// blank, a tab or "/", with inner quotes and the backslashes before them escaped.
QString quoteArgument(const QString& argument);

struct Command {
    QString program;
    QString arguments; // joined with single blanks, as handed to the shell
};

// `waitForPid`: the process the installer waits for (and ends after a while) before it touches
// the installed files, so that it never finds them in use; `waitForStart`, when known, its start
// time (processStartTime), by which the installer tells it from a later process with that id.
Command nsisCommand(const QString& installer, InstallMode mode, const QStringList& ownArguments,
                    const QStringList& extra, qint64 waitForPid = 0, quint64 waitForStart = 0);
// `systemRoot`: the SYSTEMROOT folder, empty when that variable is not set.
Command msiCommand(const QString& package, InstallMode mode, const QStringList& ownArguments,
                   const QStringList& extra, const QString& systemRoot);

// Writes the installer into a new folder "<name>-updater-XXXXXX" under `tempFolder`, as
// "<name>-installer.exe" or ".msi"; the file's path.
Result<QString> writeInstaller(const Installable& installer, const QString& tempFolder, const QString& name);

// The whole Windows install: the kind, the file in a new temporary folder, the command for the
// install mode, the clean-up hook, the start through the shell; then the process ends with exit
// code 0 whether or not the installer started. Returns only when the bytes are no installer or
// cannot be written.
// How long after the installer ended the way back starts the program again (the installer's own
// start of the new release has taken the session's lock by then).
inline constexpr int kWayBackGraceSeconds = 30;
// How long the way back waits for the supervisor to end before it ends it; longer than the
// player's own wait for the settings store's writes.
inline constexpr int kHandOverSeconds = 20;

Result<Done> installOnWindows(const QByteArray& bytes, const QString& version, InstallMode mode,
                              const QStringList& extra, const std::function<void()>& beforeExit);

} // namespace panoply::update
