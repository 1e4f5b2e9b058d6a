#include "ProcessRestartService.h"

#include <QCoreApplication>
#include <QProcess>

namespace panoply::host {

void ProcessRestartService::restart() {
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    QCoreApplication::exit(0);
}

} // namespace panoply::host
