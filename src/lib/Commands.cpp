#include "Commands.h"

#include "Autostart.h"

#include <QCoreApplication>

#include <cstdlib>

namespace panoply::host {

void Commands::exit_app() {
    // The event loop ends in order, with status 0. Without a running loop, end at once.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    else
        std::exit(0);
}

bool Commands::autostart_enabled() {
    return platform::autostartEnabled();
}

Result<Done> Commands::set_autostart(bool enable) {
    std::string why;
    if (!platform::setAutostart(enable, &why))
        return fail(QString::fromStdString(why));
    return Done{};
}

} // namespace panoply::host
