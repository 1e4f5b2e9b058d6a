/*
 * Keeps the screen awake, or switches it off and on, by two independent routes. Holding off the
 * screen saver goes over the D-Bus session bus and lasts as long as the returned object lives.
 * Display power goes through X11's DPMS calls, on a connection opened and closed within each
 * request. Switching off records whether DPMS was enabled, and switching on reads that record to
 * decide whether to disable it again.
 */
#include "DisplayAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <dlfcn.h>

#include <type_traits>

namespace panoply::platform {

namespace {
constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

// Owns one granted inhibition: the cookie is what the service needs to end it, so destroying this
// object is the release.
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
    // Invalid when the call fails, for example because no such service runs, and also when the
    // answer is not a single unsigned number.
    if (!cookie.isValid()) {
        if (whyNot)
            *whyNot = "the desktop's screen saver cannot be held off: " + cookie.error().message().toStdString();
        return nullptr;
    }
    return std::make_unique<ScreenSaverInhibition>(cookie.value());
}

namespace {
// libX11 and libXext, loaded when first needed: the program links neither (Qt draws through
// xcb), and a screen on Wayland or without X has no use for them.
struct Dpms {
    using Display = void;
    // Declared by hand without the X headers. dlsym checks no types, so each signature must match
    // the library's own.
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*queryExtension)(Display*, int*, int*) = nullptr;
    int (*capable)(Display*) = nullptr;
    int (*info)(Display*, unsigned short*, unsigned char*) = nullptr;
    int (*enable)(Display*) = nullptr;
    int (*disable)(Display*) = nullptr;
    int (*forceLevel)(Display*, unsigned short) = nullptr;
    bool loaded = false;

    static Dpms& get() {
        // Runs once, on first use, and the outcome stays: a library missing then is not looked for
        // again in this process. The handles are not closed, because the pointers lead into the
        // libraries.
        static Dpms d = [] {
            Dpms x;
            void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            void* ext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
            if (!x11 || !ext)
                return x;
            auto bind = [](void* lib, const char* name, auto& fn) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
                return fn != nullptr;
            };
            // The chain stops at the first symbol not found and leaves `loaded` false, so callers
            // must test it before using any pointer.
            x.loaded = bind(x11, "XOpenDisplay", x.openDisplay) && bind(x11, "XCloseDisplay", x.closeDisplay) &&
                       bind(x11, "XFlush", x.flush) && bind(ext, "DPMSQueryExtension", x.queryExtension) &&
                       bind(ext, "DPMSCapable", x.capable) && bind(ext, "DPMSInfo", x.info) &&
                       bind(ext, "DPMSEnable", x.enable) && bind(ext, "DPMSDisable", x.disable) &&
                       bind(ext, "DPMSForceLevel", x.forceLevel);
            return x;
        }();
        return d;
    }
};
constexpr unsigned short kDpmsOn = 0, kDpmsOff = 3;
bool dpmsWasEnabled = true; // as found before the first sleep
} // namespace

bool setDisplayPower(bool on, std::string* whyNot) {
    auto fail = [whyNot](const char* why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    Dpms& dpms = Dpms::get();
    if (!dpms.loaded)
        return fail("libX11 or libXext is missing");
    // Null means the display named by the DISPLAY variable.
    Dpms::Display* display = dpms.openDisplay(nullptr);
    if (!display)
        return fail("no X display");
    int event = 0, error = 0;
    bool done = false;
    if (dpms.queryExtension(display, &event, &error) && dpms.capable(display)) {
        unsigned short level = 0;
        unsigned char enabled = 0;
        dpms.info(display, &level, &enabled);
        if (!on) {
            dpmsWasEnabled = enabled != 0;
            // The server refuses to force a level while DPMS is disabled, so it is enabled first.
            if (!enabled)
                dpms.enable(display);
            dpms.forceLevel(display, kDpmsOff);
        } else {
            // Forced on before DPMS may be disabled, for the same reason: the level can be set
            // only while it is enabled.
            dpms.forceLevel(display, kDpmsOn);
            if (!dpmsWasEnabled)
                dpms.disable(display); // its own timers stay off, as they were
        }
        dpms.flush(display);
        done = true;
    }
    dpms.closeDisplay(display);
    // `fail` returns false, so this writes a reason only when nothing was done.
    return done || fail("the X server has no DPMS");
}

} // namespace panoply::platform
