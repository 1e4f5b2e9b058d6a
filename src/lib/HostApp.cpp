#include "HostApp.h"

#include "Allocator.h"
#include "AppPaths.h"
#include "Autostart.h"
#include "Commands.h"
#include "DisplayAwake.h"
#include "GraphicsCheck.h"
#include "HostStatus.h"
#include "Identity.h"
#include "KnownFolders.h"
#include "LocalServices.h"
#include "Log.h"
#include "LogFile.h"
#include "MainWindow.h"
#include "Presentation.h"
#include "ScreenApp.h"
#include "ProcessClock.h"
#include "SingleInstance.h"
#include "StageItem.h"
#include "Supervision.h"
#include "Supervisor.h"
#include "Watchdog.h"
#include "WatchdogLoop.h"

#include "HostUpdater.h"
#include "Install.h"
#include "OnScreenKeyboard.h"
#ifndef Q_OS_WIN
#include "PackageInstall.h"
#endif

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QIcon>
#include <QPointer>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>

#include <QDateTime>
#include <QThread>
#include <QDir>

#ifdef Q_OS_WIN
#include "SessionEndWin.h"

#include <windows.h>
#endif
#ifndef Q_OS_WIN
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <QThreadPool>

#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace panoply::host {

namespace {
void mark(const char* step) {
    if (log::timing().isInfoEnabled())
        log::startStep(step, qint64(platform::processAgeMs()));
}

// The local log: where a Windows operator finds it (a GUI program's standard error goes nowhere
// there), and what a server may ask for on either system.
std::atomic<RotatingLogFile*> logFile{nullptr};
// Qt's own lines tell when a pipeline or shader of the graphics API fails.
std::atomic<GraphicsCheck*> graphicsCheck{nullptr};

// The player's word to its supervisor that this end is an ordinary one.
void markOrdinaryEnd() {
    QFile f(QString::fromStdU16String(ordinaryEndMark().generic_u16string()));
    if (!f.open(QIODevice::WriteOnly) || !f.flush())
        log::warn(log::Area::Main,
                  QStringLiteral("cannot mark this end as an ordinary one: ") + f.errorString());
}

void writeLine(QtMsgType, const QMessageLogContext& context, const QString& msg) {
    if (GraphicsCheck* check = graphicsCheck.load();
        check && !(context.category && std::strncmp(context.category, "panoply", 7) == 0))
        check->noteQtMessage(msg);
    // Qt's own messages may quote outside text too: one message, one line.
    const QString text = log::oneLine(msg);
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (RotatingLogFile* file = logFile.load()) {
        const QByteArray utf8 =
            QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + text.toUtf8();
        file->write(utf8.toStdString());
    }
}
} // namespace

namespace {
// The display's power for the schedule: held awake while content shows; in a power window the
// hold steps aside and the display is asked to sleep. The system's command runs off the GUI
// thread (Windows' broadcast waits on every window).
class HostDisplay : public DisplayPower {
public:
    void keepAwake() {
        std::string whyNot;
        awake_ = platform::keepDisplayAwake(identity::kProductName, "shows content on a public screen", &whyNot);
        if (!awake_)
            log::warn(log::Area::Main, QStringLiteral("the display may go to sleep: ") + QString::fromStdString(whyNot));
    }
    void setDisplayOn(bool on) override {
        if (!on)
            awake_.reset();
        QThreadPool::globalInstance()->start([on] {
            std::string why;
            if (platform::setDisplayPower(on, &why))
                log::info(log::Area::Main, on ? QStringLiteral("display woken") : QStringLiteral("display asked to sleep"));
            else
                log::warn(log::Area::Main, QStringLiteral("the display cannot be %1: %2")
                                               .arg(on ? QStringLiteral("woken") : QStringLiteral("put to sleep (the "
                                                                                                  "stage shows black)"),
                                                    QString::fromStdString(why)));
        });
        if (on)
            keepAwake();
    }

private:
    std::unique_ptr<platform::AwakeHold> awake_;
};

// The update service as this build configures it. Without one (no endpoint, or a setting that
// does not hold) every press of the panel's button is answered with the reason.
std::unique_ptr<AppUpdater> makeUpdater(RestartService* restart, [[maybe_unused]] LocalStoreService& store) {
    if (!*identity::kUpdateEndpoint) {
        log::info(log::Area::Updater, QStringLiteral("updates are not configured in this build"));
        return std::make_unique<update::UnavailableUpdater>(
            QStringLiteral("updates are not configured in this build"));
    }
#ifdef Q_OS_WIN
    const QString target = QStringLiteral("windows");
#else
    const QString target = QStringLiteral("linux");
#endif
    const QString executable = QString::fromStdU16String(platform::executablePath().u16string());
    const QString bundleType = update::bundleTypeFor(executable, QLatin1String(identity::kBundleType));
    auto service = update::UpdateService::create({{QString::fromUtf8(identity::kUpdateEndpoint)},
                                                  QByteArray(identity::kUpdatePublicKey),
                                                  QLatin1String(identity::kVersion),
                                                  target,
                                                  QStringLiteral("x86_64"),
                                                  bundleType,
                                                  QByteArray(identity::kUpdateCaCertificates)});
    if (!service.ok()) {
        log::error(log::Area::Updater, QStringLiteral("") + service.error());
        return std::make_unique<update::UnavailableUpdater>(service.error());
    }
    // Installing is the platform's part: on Windows the installer takes over and this process
    // ends; a Debian package goes to the root-owned helper, after which the restart service
    // starts the new program. Any other Linux build cannot install what it downloads and says so.
    update::Installer installer;
#ifdef Q_OS_WIN
    installer = [&store](const QByteArray& bytes, const QByteArray&, Callback<Done> done) {
        done(update::installOnWindows(bytes, QLatin1String(identity::kVersion), update::InstallMode::Passive,
                                      {}, [&store] {
                                          // What the store accepted is written before the
                                          // installer, which waits for this process, takes over.
                                          store.waitForWrites();
                                          markOrdinaryEnd();
                                          std::fflush(nullptr);
                                      }));
    };
#else
    if (bundleType == QLatin1String("deb")) {
        update::PackageInstall settings;
        settings.helper = update::helperBeside(executable);
        installer = [settings](const QByteArray& bytes, const QByteArray& signature, Callback<Done> done) {
            update::installPackage(bytes, signature, settings, qApp, std::move(done));
        };
    }
#endif
    return std::make_unique<update::HostUpdater>(std::move(service.value()), std::move(installer),
                                                 [restart] { return restart->restart(); });
}
} // namespace

void installLogHandler() {
    qInstallMessageHandler(writeLine);
}

#ifdef Q_OS_WIN
namespace {
// The end of the session or of the system, not one program's close; a cancelled end leaves
// nothing behind.
struct SessionEndFilter : QAbstractNativeEventFilter {
    platform::SessionEndWatch watch;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* msg = static_cast<const MSG*>(message);
        if (type != "windows_generic_MSG" || !msg)
            return false;
        switch (watch.onMessage(msg->message, msg->wParam, msg->lParam)) {
        case platform::SessionEndWatch::Change::Ending:
            log::info(log::Area::Main, QStringLiteral("the session is ending"));
            break;
        case platform::SessionEndWatch::Change::Cancelled:
            log::info(log::Area::Main, QStringLiteral("the end of the session was cancelled"));
            break;
        default:
            break;
        }
        return false;
    }
};
} // namespace
#endif

#ifndef Q_OS_WIN
namespace {
int stopPipe[2] = {-1, -1};
void onStopSignal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto n = ::write(stopPipe[1], &byte, 1);
}

// A stop signal (the system shutting down, the supervisor passing one on) ends the event loop in
// order, so that what the settings store accepted is written before the process goes. The status
// is the signal's, as the shell gives it: no ordinary end, so a player stopped alone is started
// again, while a supervisor that was asked to stop too does not start it.
void endInOrderOnStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        unsigned char sig = 0;
        if (::read(stopPipe[0], &sig, 1) != 1)
            return;
        log::info(log::Area::Main, QStringLiteral("asked to stop (signal %1): ending in order").arg(int(sig)));
        // An end in order that hangs (a driver, a media pipeline) must not hold the stop.
        std::thread([sig] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::fflush(nullptr);
            std::_Exit(128 + int(sig));
        }).detach();
        QCoreApplication::exit(128 + int(sig));
    });
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}
} // namespace
#endif

namespace {
#ifdef PANOPLY_TEST_HOOKS
// Test builds only: a fault on request, so that tests can make the real program crash or lose
// its graphics device. The file named by PANOPLY_TEST_FAULT_FILE says which; it is removed first,
// so the next start runs on.
void armTestFaults(QQuickWindow* window, StoreService& store) {
    const QString path = qEnvironmentVariable("PANOPLY_TEST_FAULT_FILE");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, path, &store] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray fault = file.readAll().trimmed();
        file.close();
        QFile::remove(path);
        log::warn(log::Area::Main, QStringLiteral("test fault: ") + QString::fromLatin1(fault));
        if (fault == "abort")
            std::abort();
        if (fault == "segv")
            std::raise(SIGSEGV);
        if (fault == "exit_app") // as the panel's "退出程序" ends it
            Commands::exitApp();
        if (fault == "stall") { // a render thread stuck in its driver
            QObject::connect(
                window, &QQuickWindow::beforeRendering, window,
                [] {
                    for (;;)
                        QThread::sleep(60);
                },
                Qt::DirectConnection);
            window->update();
        }
        if (fault == "qt-failure-line") { // what Qt says while it makes a device again
            qWarning("Failed to create RHI (backend 2)");
            QTimer::singleShot(1000, window, [] { log::info(log::Area::Main, QStringLiteral("test fault: passed")); });
        }
        if (fault == "graphics")
            emit window->sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("device lost (test)"));
        if (fault == "write-then-graphics") { // a large write accepted, then the device lost
            if (auto file = store.open(QStringLiteral("fault-write")); file.ok())
                file.value()->write(QByteArray(16 << 20, 'w'), [](const Result<Done>&) {});
            emit window->sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("device lost (test)"));
        }
    });
    timer->start(200);
}
#endif
} // namespace

int run(int argc, char** argv) {
    // A mark that does not name this process's parent: this start is a supervisor after all.
    if (platform::takeSupervisorMark() <= 0)
        return runSupervisor();
    // Every line of the host goes one way, from the first: through Qt's log, which writes to
    // standard error (the journal or the terminal on Linux) and to the log file, opened before
    // anything can speak (on Windows a GUI program's standard error goes nowhere).
    installLogHandler();
    // A crash ends the process at once, with no dialog to wait for: its supervisor takes over.
    platform::endAtOnceOnCrash();
    platform::boundHeapArenas(); // before the first thread: months without growing
    const bool haveFolders = !platform::roamingAppDataFolder().empty() && !platform::localAppDataFolder().empty();
    // Two files of 4 MB at most in the local-data folder, one pair for each process: where a
    // Windows operator finds the log, and what the server may ask for on either system.
    // Never freed: the watchdog's thread may write a line while the process ends.
    if (haveFolders)
        logFile = new RotatingLogFile(
            std::filesystem::path(QDir(localDataFolder())
                                      .filePath(QStringLiteral("logs/panoply.log"))
                                      .toStdWString()),
            kLogFileBytes);
    if (!haveFolders) {
        log::error(log::Area::Main,
                   QStringLiteral("no home folder for this user (HOME is not set and the account has "
                                  "none): nowhere to keep the settings"));
        return 1;
    }
    // The API asked for is the ladder's first step, not the only one; Qt is told the step itself.
    const QByteArray askedApi = qgetenv("QSG_RHI_BACKEND");
    qunsetenv("QSG_RHI_BACKEND");
    // What the supervisor saw fail: not left for what this program starts.
    const QByteArray carriedFailures = qgetenv(platform::kGraphicsFailedVariable);
    qunsetenv(platform::kGraphicsFailedVariable);

    QGuiApplication::setApplicationName(QLatin1String(identity::kProductName));
    QGuiApplication::setOrganizationName(QLatin1String(identity::kCompanyName));
    QGuiApplication::setApplicationVersion(QLatin1String(identity::kVersion));
    overlay::OnScreenKeyboard::selectInputMethod();
    stage::chooseRasteriserThreads();
    QGuiApplication app(argc, argv);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/panoply.png")));
#ifndef Q_OS_WIN
    endInOrderOnStopSignals();
#endif
    // The user's session or the system ends (log off, shut down: Windows asks every window
    // first): an end of the session is no failure, and nothing is started again in it.
    // (Linux: the session's end stops both processes with a signal.) Windows' Restart Manager
    // asks the same question with ENDSESSION_CLOSEAPP: that close is answered by the supervisor.
#ifdef Q_OS_WIN
    static SessionEndFilter sessionEnd;
    app.installNativeEventFilter(&sessionEnd);
    const auto sessionEnding = [] { return sessionEnd.watch.ending(); };
#else
    const auto sessionEnding = [] { return false; };
#endif
    mark("application");

    // The host's services, in order: store, file, HTTP, (update), restart; the path and media
    // URL services belong to the host itself.
    LocalHost host(appDataFolder(), localDataFolder());

    // Created before any window: the first heartbeat is awaited from this moment.
    auto watchdog = std::make_shared<Watchdog>();

    Commands commands(*watchdog);
    HostServices services = host.services();
    services.commands = &commands;
    HostDisplay display;
    services.display = &display;
    const auto updater = makeUpdater(services.restart, host.store);
    services.updater = updater.get();

    mark("services");
    // Kept for the process: its thread and Qt's log may speak to it until the very end.
    auto* graphics = new GraphicsCheck(localDataFolder() + QStringLiteral("/graphics.json"), askedApi,
                                       QLatin1String(identity::kVersion), carriedFailures, [](int status) {
                                           std::fflush(nullptr);
                                           std::_Exit(status);
                                       });
    graphicsCheck = graphics;
    if (!graphics->prepare())
        return 1; // ended already
    const QDir logs(QDir(localDataFolder()).filePath(QStringLiteral("logs")));
    LocalHostStatus hostStatus(appDataFolder() + QStringLiteral("/media"),
                           {logs.filePath(QStringLiteral("panoply.log")), logs.filePath(QStringLiteral("supervisor.log"))},
                           graphics);
    services.status = &hostStatus;
    std::unique_ptr<QQuickWindow> window(createMainWindow([graphics](QQuickWindow* w) { graphics->watch(w); }));
    mark("window");
    if (!window) {
        log::error(log::Area::Main, QStringLiteral("cannot create the main window"));
        return 1;
    }
    // A device that cannot be made at start: this API cannot draw, and the supervisor starts
    // the player on the next one. One lost later (a driver reset or update) ends this run as a
    // failure, and the new start makes a new device.
    auto drawn = std::make_shared<bool>(false);
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &app, [drawn] { *drawn = true; });
    QObject::connect(window.get(), &QQuickWindow::sceneGraphError, &app,
                     [drawn, graphics](QQuickWindow::SceneGraphError, const QString& message) {
                         // Through the log handler: on Windows standard error goes nowhere.
                         if (!*drawn) {
                             log::error(log::Area::Main,
                                        QStringLiteral("cannot create the main window: ") + message);
                             graphics->cannotDraw(message);
                             return;
                         }
                         log::error(
                             log::Area::Main,
                             QStringLiteral("the graphics device failed: %1; starting again").arg(message));
                         // The GUI thread is free: the run ends through the event loop, which
                         // writes what the settings store accepted before the process ends.
                         QCoreApplication::exit(1);
                     });
#ifdef PANOPLY_TEST_HOOKS
    armTestFaults(window.get(), host.store);
#endif
    // A presentation reload: everything of the presentation goes and the bootstrap runs again,
    // later in the event loop; the window and the services stay.
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<WatchdogLoop> loop;
    std::function<void()> requestReload;
    auto makePresentation = [&] {
        PresentationOptions options;
        options.reload = requestReload;
        options.processAgeMs = [] { return qint64(platform::processAgeMs()); };
        return std::make_unique<Presentation>(window.get(), services, std::move(options));
    };
    auto reload = [&] {
        // Everything of the presentation goes but its picture, which stays until the new one's
        // first scene is on the stage.
        if (presentation)
            presentation->keepPicture();
        presentation.reset();
        presentation = makePresentation();
        graphics->offerNotice(); // what the old one had not told yet
        // Deleting the items under a still pointer gives the window Qt's default arrow.
        hidePointer(window.get());
        if (loop)
            loop->reloadRan();
    };
    requestReload = [&app, reload] { QMetaObject::invokeMethod(&app, reload, Qt::QueuedConnection); };
    presentation = makePresentation();
    graphics->onNotice([&presentation](const QString& text, std::function<void()> sent) {
        if (presentation && presentation->app())
            presentation->app()->tellServer(text, std::move(sent));
    });
    // The watchdog asks from its own thread; the reload itself runs on the GUI thread.
    // A hung GUI thread cannot end in order: the process ends at once and its supervisor starts
    // it again.
    loop = std::make_unique<WatchdogLoop>(*watchdog, requestReload, [] {
        std::fflush(nullptr);
        std::_Exit(1); // a failure like any other: the supervisor's back-off applies
    });

    // Start-up hook: pointer, the display kept awake, autostart registration, watchdog thread.
    hidePointer(window.get());
    display.keepAwake();
    if (std::string why; !platform::setAutostart(true, &why))
        log::error(log::Area::Autostart, QStringLiteral("register failed: ") + QString::fromStdString(why));
    if (!loop->start()) {
        log::error(log::Area::Main, QStringLiteral("cannot start the watchdog thread"));
        return 1;
    }

    log::info(log::Area::Main, QStringLiteral("%1 %2 started; app data %3")
                                   .arg(QLatin1String(identity::kProductName),
                                        QLatin1String(identity::kVersion), appDataFolder()));
    const int status = app.exec();
    loop->stop(); // its thread lives on, and what its reload would use is going
    // A windowed run's window closed by its user is an ordinary end, as for any program.
    const bool ordinary =
        (status == 0 && (ordinaryExitAsked() || !windowedSize().isEmpty())) || sessionEnding();
    if (ordinary)
        markOrdinaryEnd();
    else if (status == 0)
        log::warn(log::Area::Main, QStringLiteral("the window was closed by the system: this end is no ordinary one"));
    presentation.reset();
    if (!ordinary) {
        // What the settings store accepted is written; then the process ends at once, as wine's
        // and a dying session's processes may not end in order after a window was shown. The
        // status tells the supervisor this was no ordinary end.
        host.store.waitForWrites();
        std::fflush(nullptr);
        std::_Exit(status == 0 ? 3 : status);
    }
    // The watchdog thread is never joined: what it uses stays alive until the process is gone.
    static std::shared_ptr<Watchdog> keepRecord = watchdog;
    (void)loop.release();
    return status;
}

} // namespace panoply::host
