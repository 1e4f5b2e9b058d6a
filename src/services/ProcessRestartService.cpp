#include "ProcessRestartService.h"

#include "Supervision.h"

#include <QCoreApplication>

namespace panoply::host {

Result<Done> ProcessRestartService::restart() {
    // The supervisor starts the program again from its path (after a package upgrade, the new
    // program), the same way as after a hung GUI thread. Without one nothing would start it.
    if (platform::supervisorProcessId() <= 0)
        return fail(QStringLiteral("no supervisor to start the program again"));
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(platform::kStartAgainStatus); },
                              Qt::QueuedConnection);
    return Done{};
}

} // namespace panoply::host
