#include "ProcessRestartService.h"

#include "KnownFolders.h"

#include <QCoreApplication>
#include <QProcess>

namespace panoply::host {

void ProcessRestartService::restart() {
    // The platform's path, not Qt's: after a package upgrade it names the new program.
    QProcess::startDetached(QString::fromStdU16String(platform::executablePath().u16string()), {});
    QCoreApplication::exit(0);
}

} // namespace panoply::host
