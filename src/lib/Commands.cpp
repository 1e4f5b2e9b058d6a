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

Result<Done> Commands::set_autostart(const QJsonValue& enable) {
    if (!enable.isBool())
        return fail(QStringLiteral("set_autostart: the argument \"enable\" must be true or false"));
    const auto r = platform::setAutostart(enable.toBool());
    if (!r.ok)
        return fail(QString::fromStdString(r.error));
    return Done{};
}

} // namespace panoply::host
