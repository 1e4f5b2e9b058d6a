#include "Commands.h"

#include "Autostart.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>

namespace panoply::host {

namespace {
std::atomic<bool> exitAsked{false};
}

bool ordinaryExitAsked() {
    return exitAsked.load();
}

void Commands::exitApp() {
    // The event loop ends in order, with status 0. Without a running loop, end at once.
    // Only this end is an ordinary one: a window closed by the system (Alt+F4, a close message,
    // the window manager) ends the loop with status 0 too, and the supervisor answers that.
    exitAsked = true;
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
