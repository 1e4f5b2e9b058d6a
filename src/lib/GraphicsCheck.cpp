/*
 * Picks the graphics API for a run from a ladder of steps, finds out whether it really draws, and
 * ends the run with a telling exit status when it does not. The constructor loads the record of
 * earlier runs, prepare() sets the step up before a window exists, and watch() then hooks the
 * window's signals. From there either drawing() confirms the step after the first frame, or
 * cannotDraw() or stalled() gives it up. The GUI thread, the render thread and a watching thread
 * all take part, so mutex_ guards the choice, and the atomic ending_ lets one ending through.
 */
#include "GraphicsCheck.h"

#include <QJsonArray>

#include "DrawProbe.h"
#include "Log.h"
#include "ProcessClock.h"
#include "Supervision.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickGraphicsConfiguration>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtGui/private/qrhi_p.h>

#if QT_CONFIG(vulkan)
#include <QVulkanFunctions>
#include <QVulkanInstance>
#endif

#ifdef Q_OS_WIN
#include <d3d11.h>
#include <dxgi.h>
#endif

#include <algorithm>
#include <thread>

namespace panoply::host {

namespace {
// Milliseconds on a clock that never jumps when the system time is set, so a changed wall clock
// cannot look like a stall.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A run that draws this long on its step has nothing left to prove: an earlier stall on the
// step is forgotten.
constexpr int kSteadyMs = 5 * 60 * 1000;
// After the first frame: Qt builds the pipelines of what is shown in the first frames.
constexpr int kVerifyMs = 3000;

#if QT_CONFIG(vulkan)
// The player's one instance, made before the window and kept for the process.
QVulkanInstance& vulkanInstance() {
    // Held by a pointer that is not deleted, so no destructor takes the instance away at process
    // exit while a window may still refer to it.
    static auto* instance = new QVulkanInstance;
    return *instance;
}
#endif

struct Adapter {
    QString name, driver;
};

#ifdef Q_OS_WIN
// A DXGI adapter's description and its user-mode driver's version.
Adapter dxgiAdapter(IDXGIAdapter* adapter) {
    // Each half is filled only when its query succeeds, so either string may be left empty. Vendor
    // 0x8086 with device 0x46 ends the name with "(8086:0046)", as the ids are padded to four hex
    // digits.
    Adapter a;
    DXGI_ADAPTER_DESC desc{};
    if (SUCCEEDED(adapter->GetDesc(&desc)))
        a.name = QStringLiteral("%1 (%2:%3)")
                     .arg(QString::fromWCharArray(desc.Description))
                     .arg(desc.VendorId, 4, 16, QLatin1Char('0'))
                     .arg(desc.DeviceId, 4, 16, QLatin1Char('0'));
    // The version comes as four 16-bit fields in two 32-bit halves: a HighPart of 0x001F0000 and a
    // LowPart of 0x000F0E11 give "31.0.15.3601".
    LARGE_INTEGER umd{};
    if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &umd)))
        a.driver = QStringLiteral("%1.%2.%3.%4")
                       .arg(HIWORD(umd.HighPart))
                       .arg(LOWORD(umd.HighPart))
                       .arg(HIWORD(umd.LowPart))
                       .arg(LOWORD(umd.LowPart));
    return a;
}
#endif

// What the device runs on, read on the render thread while its context is current.
Adapter adapterOf(QQuickWindow* window) {
    // An API without a branch here, or a resource that cannot be had, gives empty strings;
    // drawing() then logs "?" for the name. OpenGL fills the name alone.
    Adapter a;
    QSGRendererInterface* ri = window->rendererInterface();
    if (!ri)
        return a;
    switch (ri->graphicsApi()) {
    case QSGRendererInterface::OpenGL:
        // What the device read when it was made (vendor, renderer and version): asking the
        // driver again would make some keep copies of their strings for good.
        if (auto* rhi = static_cast<QRhi*>(ri->getResource(window, QSGRendererInterface::RhiResource)))
            a.name = QString::fromUtf8(rhi->driverInfo().deviceName);
        break;
#if QT_CONFIG(vulkan)
    case QSGRendererInterface::Vulkan:
        // For Vulkan, Qt hands out a pointer to the device handle rather than the handle itself,
        // hence the dereference below; the Direct3D branch gets the device object directly.
        if (auto* device = static_cast<VkPhysicalDevice*>(
                ri->getResource(window, QSGRendererInterface::PhysicalDeviceResource));
            device && window->vulkanInstance()) {
            VkPhysicalDeviceProperties p{};
            window->vulkanInstance()->functions()->vkGetPhysicalDeviceProperties(*device, &p);
            a.name = QStringLiteral("%1 (%2:%3)")
                         .arg(QString::fromUtf8(p.deviceName))
                         .arg(p.vendorID, 4, 16, QLatin1Char('0'))
                         .arg(p.deviceID, 4, 16, QLatin1Char('0'));
            // The packed number is kept as it is, since drivers do not agree on how to split it
            // into fields.
            a.driver = QString::number(p.driverVersion);
        }
        break;
#endif
#ifdef Q_OS_WIN
    case QSGRendererInterface::Direct3D11:
        if (auto* device =
                static_cast<ID3D11Device*>(ri->getResource(window, QSGRendererInterface::DeviceResource))) {
            // QueryInterface and GetAdapter each add a reference, which must be released here. The
            // device itself came from Qt without one and is not released.
            IDXGIDevice* dxgi = nullptr;
            if (SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi)))) {
                IDXGIAdapter* adapter = nullptr;
                if (SUCCEEDED(dxgi->GetAdapter(&adapter))) {
                    a = dxgiAdapter(adapter);
                    adapter->Release();
                }
                dxgi->Release();
            }
        }
        break;
#endif
    default:
        break;
    }
    return a;
}
} // namespace

// Notes the time of the oldest frame still owed: the exchange succeeds only while nothing is
// pending, so wants at 1000 and 1016 leave 1000 in place and the wait is not restarted by every
// animation tick. Zero means nothing is wanted, so a time of zero or less is stored as 1.
void FrameWatch::wanted(qint64 now) {
    qint64 none = 0;
    wantedSince_.compare_exchange_strong(none, now > 0 ? now : 1);
}

// A frame on the screen settles all wants so far and allows a fresh nudge for the next wait.
void FrameWatch::presented() {
    wantedSince_ = 0;
    nudged_ = false;
}

// Gives one Nudge per wait, and Stalled only after a nudge has been given. Even if the first check
// comes later than kStallAfterMs, as after a long pause of the watching thread, it answers Nudge,
// and only a later check can answer Stalled.
FrameWatch::Verdict FrameWatch::check(qint64 now) {
    const qint64 since = wantedSince_.load();
    if (since == 0)
        return Verdict::Fine;
    const qint64 waited = now - since;
    if (waited >= kStallAfterMs && nudged_)
        return Verdict::Stalled;
    // The exchange both tests and sets the flag, so the same wait is not nudged twice.
    if (waited >= kNudgeAfterMs && !nudged_.exchange(true))
        return Verdict::Nudge;
    return Verdict::Fine;
}

// Describes the first adapter DXGI lists, before any device exists, so that the choice can take
// the machine into account. Empty when the factory or the adapter cannot be had, and on other
// platforms.
QString GraphicsCheck::machineAdapter() {
#ifdef Q_OS_WIN
    IDXGIFactory1* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))))
        return {};
    QString out;
    IDXGIAdapter1* adapter = nullptr;
    if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
        const Adapter a = dxgiAdapter(adapter);
        out = a.driver.isEmpty() ? a.name : a.name + QLatin1Char(' ') + a.driver;
        adapter->Release();
    }
    factory->Release();
    return out;
#else
    return {};
#endif
}

GraphicsCheck::GraphicsCheck(QString recordFile, const QByteArray& asked, QString version, const QByteArray& carried,
                             EndRun end)
    : choice_(std::move(recordFile), graphicsLadder(graphicsStepAsked(asked)), std::move(version),
              GraphicsMachine{QString::fromStdString(platform::bootIdentity()), machineAdapter(), {}}),
      end_(std::move(end)) {
    // An unreadable record is only logged; the run goes on with whatever choice_ then holds.
    QString why;
    choice_.load(&why);
    if (!why.isEmpty())
        log::warn(log::Area::Main, why);
    for (const QString& step : choice_.retried())
        log::info(log::Area::Main, QStringLiteral("trying again a graphics API found wanting: ") + step);
    // Comes after load(), so the carried steps are applied on top of what the record said. They
    // arrive separated by commas: "vulkan,,opengl" gives two names, the empty one being dropped.
    if (!carried.isEmpty())
        choice_.carry(QString::fromLatin1(carried).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (choice_.exhausted())
        log::warn(
            log::Area::Main,
            QStringLiteral("no graphics API could draw on this machine in the last runs: trying them again "
                           "from %1")
                .arg(graphicsStepName(choice_.step())));
}

// The adapter and driver appear only once drawing() has stored them, and "fell_back_from" only
// when the record lists failed steps. The lock is needed because the watching thread can change
// the choice in stalled().
QJsonObject GraphicsCheck::status() const {
    std::lock_guard lock(mutex_);
    QJsonArray from;
    for (const QJsonValue& v : choice_.record().value(QLatin1String("failed")).toArray())
        from.append(QJsonObject{{QStringLiteral("api"), graphicsStepName(v.toObject().value(QLatin1String("step")).toString())},
                                {QStringLiteral("reason"), v.toObject().value(QLatin1String("why")).toString().left(200)}});
    QJsonObject out{{QStringLiteral("api"), graphicsStepName(choice_.step())}};
    if (!adapter_.isEmpty())
        out.insert(QStringLiteral("adapter"), adapter_);
    if (!driver_.isEmpty())
        out.insert(QStringLiteral("driver"), driver_);
    if (!from.isEmpty())
        out.insert(QStringLiteral("fell_back_from"), from);
    return out;
}

// Takes the mutex itself; code that already holds it reads choice_.step() directly, as
// cannotDraw() and drawing() do.
QString GraphicsCheck::step() const {
    std::lock_guard lock(mutex_);
    return choice_.step();
}

// Must run before the first window is made, since Qt Quick fixes its graphics API by then. On
// false, cannotDraw() has already been called and the caller must not go on to make a window. A
// step not named here leaves Qt's own choice of API and returns true.
bool GraphicsCheck::prepare() {
    const QString s = step();
    if (s == QLatin1String("opengl")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    } else if (s == QLatin1String("vulkan")) {
#if QT_CONFIG(vulkan)
        // Qt Quick makes its own instance when none is given, and a failed one ends in a crash.
        QVulkanInstance& instance = vulkanInstance();
        // The extensions take effect only in create(), so they have to be set first.
        instance.setExtensions(QQuickGraphicsConfiguration::preferredInstanceExtensions());
        if (!instance.create()) {
            cannotDraw(QStringLiteral("no Vulkan driver: the instance cannot be made (%1)")
                           .arg(instance.errorCode()));
            return false;
        }
        // An instance can be made on a machine that has no usable device. Passing null for the
        // array asks for the count alone.
        uint32_t devices = 0;
        instance.functions()->vkEnumeratePhysicalDevices(instance.vkInstance(), &devices, nullptr);
        if (devices == 0) {
            cannotDraw(QStringLiteral("no Vulkan device"));
            return false;
        }
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
#else
        cannotDraw(QStringLiteral("this build has no Vulkan"));
        return false;
#endif
    } else if (s == QLatin1String("d3d11") || s == QLatin1String("d3d11-warp")) {
        // Both Direct3D steps use the same API; only the environment variable set below tells the
        // software one apart.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Direct3D11);
        // Read when the device is made; not left for what this program starts.
        if (s == QLatin1String("d3d11-warp"))
            qputenv("QSG_RHI_PREFER_SOFTWARE_RENDERER", "1");
    }
    log::info(log::Area::Main, QStringLiteral("drawing on %1").arg(graphicsStepName(s)));
    return true;
}

void GraphicsCheck::watch(QQuickWindow* window) {
#if QT_CONFIG(vulkan)
    // The instance is valid only if prepare() created it, so on the other steps the window is
    // given none.
    if (vulkanInstance().isValid())
        window->setVulkanInstance(&vulkanInstance());
#endif
    QPointer<QQuickWindow> guarded(window);
    auto frames = frames_;
    // The device's adapter, once, on the render thread: the frames after the first carry
    // nothing of this.
    QObject::connect(
        window, &QQuickWindow::afterRendering, window,
        [this, window] {
            // The direct connection runs this on the render thread, where the device may be asked.
            // The result is then queued to the main thread, where the probe and the timer belong.
            const Adapter a = adapterOf(window);
            QMetaObject::invokeMethod(
                qApp,
                [this, a, window] {
                    qunsetenv("QSG_RHI_PREFER_SOFTWARE_RENDERER");
                    // Once: what the stage's own materials draw is read back from a frame.
                    bool blind = false;
#ifdef PANOPLY_TEST_HOOKS
                    // Tests: a step whose sprite material draws nothing, without a word from Qt.
                    blind = qEnvironmentVariable("PANOPLY_TEST_BLIND_API") == step();
#endif
                    new stage::DrawProbe(
                        window,
                        [this](const QString& failure) {
                            if (!failure.isEmpty())
                                cannotDraw(QStringLiteral("what the stage draws does not reach the screen: ") +
                                           failure);
                            else
                                log::info(log::Area::Main, QStringLiteral("the stage's drawing reaches the screen"));
                        },
                        blind);
                    // The wait leaves time for the probe or a Qt message to report a failure.
                    // Either one sets ending_ through cannotDraw(), and drawing() then returns
                    // without confirming the step.
                    QTimer::singleShot(kVerifyMs, qApp, [this, a] { drawing(a.name, a.driver); });
                },
                Qt::QueuedConnection);
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    // Direct, so the swap is noted on the render thread at once; a queued call would wait for a
    // busy main thread and make good frames look late.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [frames] { frames->presented(); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::afterAnimating, window, [frames] { frames->wanted(steadyMs()); });
    // Never joined: it ends with the process, and holds only what it shares.
    std::thread([this, frames, guarded] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            switch (frames->check(steadyMs())) {
            case FrameWatch::Verdict::Fine:
                break;
            case FrameWatch::Verdict::Nudge:
                // A frame that Qt skipped (a swap chain out of date) is not asked for again by
                // itself; a window that is not shown wants none.
                QMetaObject::invokeMethod(
                    qApp,
                    [frames, guarded] {
                        // Checked on the main thread, where the window lives. For a hidden or
                        // destroyed window the want is cleared, or the wait would go on and end in
                        // Stalled.
                        if (!guarded || !guarded->isExposed() || !guarded->isVisible())
                            frames->presented();
                        else
                            guarded->update();
                    },
                    Qt::QueuedConnection);
                break;
            case FrameWatch::Verdict::Stalled:
                // Called on this thread, not queued: a blocked main thread may be the very cause
                // of the stall and would never run a queued call.
                stalled();
                return;
            }
        }
    }).detach();
}

// Matches by case-sensitive substring, so text around the phrase does not matter, but a change in
// Qt's wording would make a failure pass unnoticed here.
bool GraphicsCheck::isDrawFailure(const QString& message) {
    static const char* const kFailures[] = {
        "Failed to build graphics pipeline state", // Qt Quick's renderer, any API
        "HLSL shader compilation failed",          // Direct3D's compiler
        "Failed to create graphics pipeline",      // Vulkan
        "Failed to create shader module",          // Vulkan
        "Failed to link shader program",           // OpenGL
        "Failed to compile shader",                // OpenGL
        "Failed to create RHI",                    // no device at all
        "Failed to create Vulkan instance",
        "No QVulkanInstance set",
    };
    for (const char* f : kFailures)
        if (message.contains(QLatin1String(f)))
            return true;
    return false;
}

// Messages count only until drawing() sets verdict_; later ones no longer end the run. The call is
// queued so that the run is not ended from inside the Qt code that is still reporting.
void GraphicsCheck::noteQtMessage(const QString& message) {
    if (ending_.load() || verdict_.load() || !isDrawFailure(message))
        return;
    QMetaObject::invokeMethod(
        qApp, [this, message] { cannotDraw(message.left(200)); }, Qt::QueuedConnection);
}

// The first caller to set ending_ wins, so a burst of failure messages records one failure and
// ends the run once.
void GraphicsCheck::cannotDraw(const QString& why) {
    if (ending_.exchange(true))
        return;
    QString next, now;
    int place = 0;
    {
        std::lock_guard lock(mutex_);
        now = choice_.step();
        // Taken before choice_.cannotDraw() moves on, because the status must name the step that
        // failed. The third step has place 2 and gives kCannotDrawStatus + 2; a step not on the
        // ladder gives -1, which is clamped to 0.
        place = int(choice_.ladder().indexOf(now));
        next = choice_.cannotDraw(why);
        save();
    }
    if (next.isEmpty())
        // The supervisor, which knows the ladder, backs off, then starts from its top again.
        log::error(log::Area::Main,
                   QStringLiteral("%1 cannot draw (%2), and no other graphics API is left to try")
                       .arg(graphicsStepName(now), why));
    else
        log::error(log::Area::Main, QStringLiteral("%1 cannot draw (%2): starting again on %3")
                                        .arg(graphicsStepName(now), why, graphicsStepName(next)));
    // The status names the step, so that the supervisor can carry it when the record was not
    // written.
    end_(platform::kCannotDrawStatus + std::clamp(place, 0, platform::kLadderSteps - 1));
}

void GraphicsCheck::drawing(const QString& adapter, const QString& driver) {
    if (ending_.load())
        return;
    // From here on noteQtMessage() ignores failures; a stall can still end the run.
    verdict_ = true;
    log::info(log::Area::Main, QStringLiteral("%1 draws on %2%3")
                                   .arg(graphicsStepName(step()), adapter.isEmpty() ? QStringLiteral("?") : adapter,
                                        driver.isEmpty() ? QString() : QStringLiteral(", driver ") + driver));
    QString notice;
    {
        std::lock_guard lock(mutex_);
        adapter_ = adapter;
        driver_ = driver;
        // madeOn() may change the choice, so a copy is kept to go back to if the new record cannot
        // be written.
        const GraphicsChoice before = choice_;
        if (!choice_.madeOn(adapter, driver)) {
            // Only with the record written: the next start would read the old one and end here
            // again, at once, for ever.
            QString why;
            if (choice_.save(&why)) {
                ending_ = true;
                log::warn(
                    log::Area::Main,
                    QStringLiteral("the graphics adapter or its driver changed (%1, %2): trying the graphics "
                                   "APIs from the top again")
                        .arg(adapter, driver));
                end_(platform::kStartAgainStatus);
                return;
            }
            log::warn(log::Area::Main,
                      QStringLiteral("the graphics adapter or its driver changed (%1, %2), and the graphics record "
                                     "cannot be kept (%3): drawing on %4")
                          .arg(adapter, driver, why, graphicsStepName(before.step())));
            choice_ = before; // what this run found still holds for the rest of it
        }
        notice = choice_.fallbackNotice();
        save();
    }
    if (!notice.isEmpty()) {
        log::error(log::Area::Main, notice);
        notice_ = notice;
        offerNotice();
    }
    // The five minutes count from this point, so with kVerifyMs before it the step is called
    // steady about 303 s after the first frame. The record is written again only if steady()
    // reports true.
    QTimer::singleShot(kSteadyMs, qApp, [this] {
        std::lock_guard lock(mutex_);
        if (choice_.steady())
            save();
    });
}

// Without a tell_ handler the notice stays in notice_ and can be offered later. The callback
// compares texts, so an answer given twice, or one for a notice since replaced, does nothing; only
// a matching answer is recorded as told.
void GraphicsCheck::offerNotice() {
    if (notice_.isEmpty() || !tell_)
        return;
    tell_(notice_, [this, notice = notice_] {
        if (notice_ != notice)
            return;
        notice_.clear();
        std::lock_guard lock(mutex_);
        choice_.markTold();
        save();
    });
}

// Runs on the watching thread. A first stall ends with the plain status 1, which does not blame
// the step; when choice_.stalled() reports true, the status names the step's place as in
// cannotDraw().
void GraphicsCheck::stalled() {
    if (ending_.exchange(true))
        return;
    bool cannot = false;
    int place = 0;
    {
        std::lock_guard lock(mutex_);
        // Read before choice_.stalled(), which may move to another step.
        place = int(choice_.ladder().indexOf(choice_.step()));
        cannot = choice_.stalled();
        save();
    }
    log::error(
        log::Area::Main,
        QStringLiteral("frames stopped: none reached the screen for %1 s while the stage wanted them%2")
            .arg(FrameWatch::kStallAfterMs / 1000)
            .arg(cannot ? QStringLiteral(", the second time on this graphics API: it cannot draw")
                        : QStringLiteral("; ending this run")));
    end_(cannot ? platform::kCannotDrawStatus + std::clamp(place, 0, platform::kLadderSteps - 1) : 1);
}

// Call with mutex_ held, as it reads choice_ without locking. A failed write is only logged and
// the run continues; the exit status still carries the failed step to the supervisor.
void GraphicsCheck::save() {
    QString why;
    if (!choice_.save(&why))
        log::warn(log::Area::Main, QStringLiteral("cannot keep the graphics record: ") + why);
}

} // namespace panoply::host
