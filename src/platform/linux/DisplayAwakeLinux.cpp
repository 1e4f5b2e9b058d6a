/*
 * Holds off the desktop's screen saver over the D-Bus session bus for as long as the returned
 * object lives. keepDisplayAwake sends Inhibit and wraps the cookie from the reply; destroying the
 * object sends UnInhibit with that same cookie. On failure the result is null, and the reason goes
 * to whyNot if the caller passed one.
 */
#include "DisplayAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace panoply::platform {

namespace {
constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

class ScreenSaverInhibition : public AwakeHold {
public:
    explicit ScreenSaverInhibition(uint cookie) : cookie_(cookie) {}
    ~ScreenSaverInhibition() override {
        QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
        if (saver.isValid())
            saver.call(QStringLiteral("UnInhibit"), cookie_);
    }

private:
    uint cookie_;
};
} // namespace

std::unique_ptr<AwakeHold> keepDisplayAwake(const std::string& application, const std::string& reason,
                                            std::string* whyNot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (whyNot)
            *whyNot = "no D-Bus session bus";
        return nullptr;
    }
    QDBusInterface saver(kService, kPath, kService, bus);
    const QDBusReply<uint> cookie =
        saver.call(QStringLiteral("Inhibit"), QString::fromStdString(application), QString::fromStdString(reason));
    // A missing service and a refused call both end here, so a hold is not made without a cookie
    // to give back.
    if (!cookie.isValid()) {
        if (whyNot)
            *whyNot = "the desktop's screen saver cannot be held off: " + cookie.error().message().toStdString();
        return nullptr;
    }
    return std::make_unique<ScreenSaverInhibition>(cookie.value());
}

} // namespace panoply::platform
