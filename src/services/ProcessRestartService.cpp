#include "ProcessRestartService.h"

#include "KnownFolders.h"

#include <QCoreApplication>
#include <QProcess>

namespace panoply::host {

Result<Done> ProcessRestartService::restart() {
    // The platform's path, not Qt's: after a package upgrade it names the new program.
    const QString program = QString::fromStdU16String(platform::executablePath().u16string());
    // This one ends only once the new one runs: a failed start must not leave a dark screen.
    if (!QProcess::startDetached(program, {}))
        return fail(QStringLiteral("cannot start ") + program);
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return Done{};
}

} // namespace panoply::host
