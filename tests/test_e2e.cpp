// The whole player against the development server on loopback: the presentation in-process in a
// real window (its timers on a manual clock), and the real program as a separate process.

#include "DevServer.h"
#include "HeldFrame.h"
#include "HostUpdater.h"
#include "LocalServices.h"
#include "Overlays.h"
#include "PackageInstall.h"
#include "Presentation.h"
#include "ReleaseServer.h"
#include "Scene.h"
#include "Screenshots.h"
#include "ScreenApp.h"
#include "TestTools.h"
#include "TextureCache.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace panoply;

namespace {

class CountingCommands : public HostCommands {
public:
    int heartbeats = 0;
    void heartbeat() override { ++heartbeats; }
    void exit_app() override {}
    bool autostart_enabled() override { return false; }
    Result<Done> set_autostart(bool) override { return Done{}; }
};

QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray settingsWithConfig(quint16 port, const char* extra = "") {
    return QStringLiteral(R"({%1 "config": {"server": {"host": "127.0.0.1", "port": %2, "tls": false},
        "code": "DEMO0001", "password": "demo", "screen_token": "stale-token"}})")
        .arg(QLatin1String(extra))
        .arg(port)
        .toUtf8();
}

// The program's log lines while it lives, passed on to the handler before it (the test's own,
// which matches them against the lines a test expects).
class LogWatch {
public:
    LogWatch() : previous_(qInstallMessageHandler(&LogWatch::handle)) { current_ = this; }
    ~LogWatch() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    bool saw(const QString& part) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const QString& l) { return l.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (current_) {
            current_->lines_ << text;
            current_->previous_(type, context, text);
        }
    }
    static inline LogWatch* current_ = nullptr;
    QtMessageHandler previous_;
    QStringList lines_;
};

bool testNear(QRgb got, QRgb want, int tol) {
    return std::abs(qRed(got) - qRed(want)) <= tol && std::abs(qGreen(got) - qGreen(want)) <= tol &&
           std::abs(qBlue(got) - qBlue(want)) <= tol;
}

// A scene folder: an image background from a medium and one text component.
void writeSceneFolder(const QString& folder, QColor colour) {
    QDir().mkpath(folder + "/media");
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(colour);
    if (!img.save(folder + "/media/wall.png", "PNG"))
        qFatal("cannot write picture");
    writeText(folder + "/scene.json", R"({"background": {"type": "image", "image": {"media_id": "wall.png"}},
        "components": [{"id": "hello", "type": "text", "x": 0.1, "y": 0.1, "content": "Hello",
                        "font_size": 0.05, "color": "white"}]})");
}

// Accepts connections and never answers: a download that makes no progress.
class StallServer : public QTcpServer {
public:
    std::vector<QPointer<QTcpSocket>> peers;
    int closed = 0;
    StallServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, this, [this] { ++closed; });
                peers.emplace_back(s);
            }
        });
    }
};

// The host's update side, scripted: what the check finds and what the download reports.
class ScriptedUpdater : public AppUpdater {
public:
    Result<std::optional<QString>> found = std::optional<QString>();
    std::vector<Event> events;
    Result<Done> installed = Done{};
    int downloads = 0;
    void check(Callback<std::optional<QString>> done) override {
        QTimer::singleShot(0, [this, done] { done(found); });
    }
    void downloadAndInstall(std::function<void(const Event&)> report, Callback<Done> done) override {
        ++downloads;
        QTimer::singleShot(0, [this, report, done] {
            for (const Event& e : events)
                report(e);
            done(installed);
        });
    }
};

class CountingRestart : public RestartService {
public:
    int restarts = 0;
    bool fails = false; // as when the new program does not start
    Result<Done> restart() override {
        ++restarts;
        if (fails)
            return fail(QStringLiteral("cannot start panoply"));
        return Done{};
    }
};

// Stands in for the configuration panel: records what the controller asks of it.
struct PanelLog {
    int opens = 0;
    std::optional<ScreenConfig> config;
    bool closable = true;
    bool open = false;
    int prompts = 0;
    std::function<void(const QString&, PanelView::Verdict)> verify;
};
class RecordingPanel : public PanelView {
public:
    explicit RecordingPanel(PanelLog* log) : log_(log) {}
    bool isOpen() const override { return log_->open; }
    void open(const std::optional<ScreenConfig>& config, bool closable) override {
        ++log_->opens;
        log_->open = true;
        log_->config = config;
        log_->closable = closable;
    }
    void refreshInfo() override {}
    void openPasswordPrompt(std::function<void(const QString&, Verdict)> verify) override {
        ++log_->prompts;
        log_->verify = std::move(verify);
    }

private:
    PanelLog* log_;
};

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<host::LocalHost> host;
    CountingCommands commands;
    ManualTimers timers;
    std::unique_ptr<devserver::DevServer> server;
    // Every server of a test listens on this port, held for the whole run: a server started again
    // finds its number free although the player's own connections took local ports meanwhile.
    testtools::HeldPort serverPortHeld{true};
    std::unique_ptr<Presentation> presentation;
    std::vector<QJsonObject> messages;
    int sessionsOpened = 0;
    int reloads = 0;
    PanelLog panel;
    AppUpdater* updater = nullptr;
    CountingRestart restarts;
    bool realPanel = false; // the overlay's own panel instead of the recording one

    QString appData() const { return dir->filePath("app"); }
    QString settingsPath() const { return appData() + "/settings.json"; }
    ScreenApp* app() const { return presentation->app(); }

    void startServer(quint16 port = 0) {
        devserver::Options o;
        o.sceneFolder = dir->filePath("scene");
        o.port = port ? port : serverPortHeld.port();
        o.pingIntervalMs = 200;
        server = std::make_unique<devserver::DevServer>(o);
        QVERIFY(server->listen());
        connect(server.get(), &devserver::DevServer::screenMessage, this,
                [this](const QJsonObject& m) { messages.push_back(m); });
        connect(server.get(), &devserver::DevServer::sessionOpened, this, [this] { ++sessionsOpened; });
    }
    quint16 serverPort() const { return quint16(QUrl(server->baseUrl()).port()); }

    void startPresentation() {
        HostServices services = host->services();
        services.commands = &commands;
        services.updater = updater;
        services.restart = &restarts;
        PresentationOptions options;
        // As the host does it: the old presentation goes later in the event loop.
        options.reload = [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    presentation->keepPicture();
                    presentation.reset();
                    ++reloads;
                    startPresentation();
                },
                Qt::QueuedConnection);
        };
        options.timers = &timers;
        if (!realPanel)
            options.makePanel = [this] { return std::make_unique<RecordingPanel>(&panel); };
        presentation = std::make_unique<Presentation>(window.get(), services, std::move(options));
    }

    // Waits with the manual clock standing still (zero-delay timers still run).
    // One run of the panel's update action: what it reported and how it ended.
    struct UpdateRun {
        std::vector<std::pair<qint64, std::optional<qint64>>> reports;
        std::optional<overlay::UpdateOutcome> outcome;
    };
    bool pressUpdate(UpdateRun* run, int ms = 10000) {
        *run = {};
        app()->actions().updateApp(
            [run](qint64 done, std::optional<qint64> total) { run->reports.emplace_back(done, total); },
            [run](overlay::UpdateOutcome o) { run->outcome = o; });
        return waitFor([run] { return run->outcome.has_value(); }, ms);
    }

    bool waitFor(const std::function<bool()>& what, int ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                timers.advance(0);
                return what();
            },
            ms);
    }
    // The server up, its settings stored, the presentation started and showing the scene.
    bool startShowingTheServersScene() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        return waitFor([&] { return sceneHas("hello"); });
    }
    bool online() const { return presentation && app()->session().state() == ConnState::Online; }
    bool sceneHas(const QString& id) const {
        auto* s = presentation ? app()->pipeline().scene() : nullptr;
        if (!s || !s->live())
            return false;
        for (const auto& e : s->mounted())
            if (e.id.toString() == id)
                return true;
        return false;
    }
    std::optional<QJsonObject> message(const QString& type, const QString& text = {}) const {
        for (const auto& m : messages)
            if (m.value("type").toString() == type &&
                (text.isEmpty() || m.value("message").toString() == text))
                return m;
        return std::nullopt;
    }
    QColor pixel(int x, int y) { return window->grabWindow().pixelColor(x, y); }
    void broadcast(const char* json) { server->broadcast(QJsonDocument::fromJson(json).object()); }
    // Gives the stall server's address to a configuration's text.
    static QByteArray withUrl(const char* json, const QString& url) {
        return QByteArray(json).replace("URL", url.toUtf8());
    }

    // A first start with the real panel: it opens by itself, laid out on a 1280 x 720 window.
    void startWithTheFirstStartPanel() {
        window->setGeometry(0, 0, 1280, 720);
        realPanel = true;
        startServer();
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        overlay::ConfigPanel& panel = presentation->overlays()->panel();
        QVERIFY(panel.isOpen());
        QQuickItem* view = panel.item();
        QTRY_VERIFY(view->isVisible() && view->findChild<QQuickItem*>("card")->width() == 560);
    }

private slots:
    void initTestCase() {
        window = std::make_unique<QQuickWindow>();
        window->setColor(Qt::black);
        window->setGeometry(0, 0, 480, 270);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        host = std::make_unique<host::LocalHost>(appData(), dir->filePath("local"));
        writeSceneFolder(dir->filePath("scene"), QColor(20, 160, 60));
        messages.clear();
        sessionsOpened = 0;
        reloads = 0;
        commands.heartbeats = 0;
        panel = {};
        realPanel = false;
        updater = nullptr;
        restarts.restarts = 0;
    }

    void cleanup() {
        presentation.reset();
        window->setGeometry(0, 0, 480, 270);
        server.reset();
        host.reset();
        dir.reset();
    }

    // A stored configuration with plain secrets: log in, connect, hello, pongs, media, stored
    // content, secrets rewritten protected, the scene on screen.
    void storedConfigLogsInAndShowsPushedContent() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QCOMPARE(commands.heartbeats, 1);
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));

        QVERIFY(waitFor([&] { return message("hello").has_value(); }));
        const auto hello = message("hello");
        QCOMPARE(hello->value("code").toString(), QString("DEMO0001"));
        QCOMPARE(hello->value("version").toDouble(), 0.0);
        QVERIFY(waitFor([&] { return message("pong").has_value(); }));

        const QJsonObject stored = readJson(settingsPath());
        const QJsonObject last = stored.value("last_config").toObject();
        QCOMPARE(last.value("version").toDouble(), server->currentConfig().value("version").toDouble());
        QCOMPARE(last.value("media").toArray().size(), 1);
        const QString hash = last.value("media").toArray()[0].toObject().value("hash").toString();
        QVERIFY(QFile::exists(appData() + "/media/" + hash + ".png"));
        const QJsonObject config = stored.value("config").toObject();
        for (const char* secret : {"password", "screen_token"}) {
            QVERIFY2(config.value(secret).toString().startsWith("sealed:v1:"), secret);
        }
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("stale-token"));

        QVERIFY(waitFor([&] { return pixel(400, 250) == QColor(20, 160, 60); }));
        // What the panel shows.
        QCOMPARE(app()->pipeline().contentVersion(), server->currentConfig().value("version").toDouble());
        QCOMPARE(connStateName(app()->session().state()), QString("online"));
    }

    // A restart with the server gone: the cached scene shows although the session is offline.
    void restartShowsCachedSceneOffline() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));
        presentation.reset();
        server.reset();

        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));
        QVERIFY(app()->session().state() != ConnState::Online);
        QVERIFY(waitFor([&] { return pixel(400, 250) == QColor(20, 160, 60); }));
    }

    // A cached scene that never goes live (the process hangs or dies while building it) is
    // built again at the next start, with a word to the log and the server, and skipped after
    // two such starts until content from the server goes live. A normal start never trips it,
    // and neither does a presentation that ends in order while it builds.
    void startsThatNeverWentLiveSkipTheCachedScene() {
        StallServer stall;
        QVERIFY(stall.listen(QHostAddress::LocalHost));
        const QString record = appData() + "/startup.json";
        auto unfinished = [&] { return readJson(record).value("unfinished_starts").toInt(-1); };
        // A normal start and restart: the record stays at 0.
        QVERIFY(startShowingTheServersScene());
        presentation.reset();
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));
        QVERIFY(waitFor([&] { return unfinished() == 0; }));
        presentation.reset();
        server.reset();
        // A write the presentation began (the server's content, stored) lands after it went:
        // the settings are edited below once the file has kept still.
        QByteArray last = readAll(settingsPath());
        QElapsedTimer still;
        still.start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray now = readAll(settingsPath());
                if (now != last) {
                    last = now;
                    still.restart();
                }
                return still.elapsed() > 500;
            },
            10000));

        // Stored content whose build never ends: its background loads from a silent address.
        QJsonObject settings = readJson(settingsPath());
        settings["last_config"] =
            QJsonDocument::fromJson(
                withUrl(R"({"version": 9,
            "data": {"background": {"type": "image", "image": {"media_id": "far"}},
                     "components": [{"id": "stuck", "type": "text", "content": "S", "font_size": 0.05}]},
            "media": [{"id": "far", "url": "URL"}]})",
                        QStringLiteral("http://127.0.0.1:%1/x.png").arg(stall.serverPort())))
                .object();
        writeText(settingsPath(), QJsonDocument(settings).toJson());
        for (int start = 1; start <= 2; ++start) {
            if (start == 2)
                QTest::ignoreMessage(QtWarningMsg,
                                     "[app] the cached scene did not go live in the previous run");
            startPresentation();
            // (A bound for a loaded machine: the start reads the settings and builds first.)
            QVERIFY2(waitFor([&] { return int(stall.peers.size()) >= start; }, 30000),
                     qPrintable(QString("start %1: %2 connections; record %3")
                                    .arg(start)
                                    .arg(stall.peers.size())
                                    .arg(QString::fromUtf8(readAll(record)))));
            QCOMPARE(unfinished(), start - 1); // earlier failures, and the mark before the build
            QVERIFY(readJson(record).value("mounting").toBool());
            // Dies while building: the record stays as it was then (a presentation that ends in
            // order would clear its mark).
            const QByteArray atDeath = readAll(record);
            presentation.reset();
            QVERIFY(waitFor([&] { return !readJson(record).value("mounting").toBool(); }));
            writeText(record, atDeath);
        }
        QTest::ignoreMessage(QtWarningMsg, "[app] the cached scene did not go live in 2 runs in a row: it is "
                                           "skipped until new content goes live");
        LogWatch log;
        startPresentation();
        // The choice, made once the start record is read: no scene, nothing asked of the silent
        // address.
        QVERIFY(waitFor([&] { return log.saw("it is skipped until new content goes live"); }));
        QCOMPARE(int(stall.peers.size()), 2); // not built again
        QVERIFY(app()->pipeline().scene() == nullptr);
        QCOMPARE(unfinished(), 2);

        // The server comes back; its content goes live, the record returns to 0 and the server
        // heard why the screen was blank.
        startServer(quint16(readJson(settingsPath())
                                .value("config")
                                .toObject()
                                .value("server")
                                .toObject()
                                .value("port")
                                .toInt()));
        QVERIFY(waitFor([&] {
            timers.advance(1000); // the session's back-off runs on the manual clock
            return sceneHas("hello");
        }));
        QVERIFY(waitFor([&] { return unfinished() == 0; }));
        QVERIFY(waitFor([&] {
            return message("log",
                           "the cached scene did not go live in 2 runs in a row: it is skipped until new "
                           "content goes live")
                .has_value();
        }));
    }

    // Content whose stored form would blow up is refused whole: reported, not stored, the
    // content on screen kept.
    void configurationsThatCannotBeStoredSafelyAreRefused() {
        QVERIFY(startShowingTheServersScene());
        const QByteArray before = QFile(settingsPath()).exists() ? readAll(settingsPath()) : QByteArray();
        QString deep = "0";
        for (int i = 0; i < 1000; ++i)
            deep = "[" + deep + "]";
        QTest::ignoreMessage(QtWarningMsg, "[app] configuration refused: nested deeper than 64 levels");
        server->broadcast(
            QJsonDocument::fromJson(
                QString(R"({"type": "config.full", "version": 77, "data": {"x": %1}})").arg(deep).toUtf8())
                .object());
        QVERIFY(waitFor([&] {
            return message("log", "configuration refused: nested deeper than 64 levels").has_value();
        }));
        QVERIFY(sceneHas("hello"));
        QCOMPARE(readAll(settingsPath()), before);
        QVERIFY(app()->pipeline().lastConfig()->version != 77);

        // Not deep, but a long list of small lists: huge once indented.
        QJsonArray wide;
        QJsonArray inner;
        for (int i = 0; i < 40; ++i)
            inner = QJsonArray{inner, 0};
        for (int i = 0; i < 20000; ++i)
            wide.append(inner);
        QTest::ignoreMessage(QtWarningMsg, "[app] configuration refused: larger than 64 MiB when stored");
        server->broadcast(
            QJsonObject{{"type", "config.full"}, {"version", 78}, {"data", QJsonObject{{"w", wide}}}});
        // (Measuring it takes a while on a loaded machine under the sanitizers.)
        QVERIFY(waitFor(
            [&] { return message("log", "configuration refused: larger than 64 MiB when stored").has_value(); },
            60000));
        QCOMPARE(readAll(settingsPath()), before);
        QVERIFY(sceneHas("hello"));
    }

    void kickShowsNoticeAndReconnectReconnects() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return online(); }));
        server->sendCommand("kick", "maintenance");
        auto& notice = presentation->overlays()->notice();
        QVERIFY(waitFor([&] { return notice.visible(); }));
        QCOMPARE(notice.message(), QString("连接已被服务器断开(maintenance)。"));
        QCOMPARE(app()->session().state(), ConnState::Stopped);
        timers.advance(SessionController::kOfflineDelayMs);
        QVERIFY(!presentation->overlays()->badge().visible());

        const int before = sessionsOpened;
        notice.pressAction();
        QVERIFY(!notice.visible());
        QVERIFY(waitFor([&] { return online() && sessionsOpened > before; }));
    }

    // Every frame the window presents across every change of content has content on it: the
    // scene shown until the next one is on the stage, in the same frame, and across a reload the
    // last picture until the new presentation's first scene. (Each frame's state is read while
    // the GUI thread waits for the frame's sync.) An update that keeps the pictures decodes none.
    void noFrameWithoutContent() {
        auto put = [&](const QString& name, QColor colour, QSize size) {
            QImage img(size, QImage::Format_RGB32);
            img.fill(colour);
            QVERIFY(img.save(dir->filePath("scene/media/") + name, "PNG"));
        };
        auto scene = [&](const QString& wall, const QString& text, int texts) {
            QString comps = QString(R"({"id": "hello", "type": "text", "x": 0.1, "y": 0.1, "content": "%1",
                                        "font_size": 0.05, "color": "white"})").arg(text);
            for (int i = 0; i < texts; ++i)
                comps += QString(R"(, {"id": "t%1", "type": "text", "x": 0.05, "y": %2, "content": "行 %1 line",
                                     "font_size": 0.04, "color": "white"})").arg(i).arg(0.2 + i * 0.06);
            writeText(dir->filePath("scene/scene.json"),
                      QString(R"({"background": {"type": "image", "image": {"media_id": "%1"}}, "components": [%2]})")
                          .arg(wall, comps)
                          .toUtf8());
        };
        QVERIFY(startShowingTheServersScene());
        std::atomic<int> frames{0}, empty{0}, step{0}, emptyStep{-1};
        std::atomic<bool> content{false};
        auto hasContent = [this] {
            if (HeldFrame::in(window.get()))
                return true;
            auto* s = presentation ? app()->pipeline().scene() : nullptr;
            return s && s->live() && s->root() && s->root()->parent();
        };
        QVERIFY(hasContent());
        content = true; // the frame drawing now was synced with the scene shown
        const auto sync = connect(window.get(), &QQuickWindow::beforeSynchronizing, this,
                                  [&] { content = hasContent(); }, Qt::DirectConnection);
        const auto swapped = connect(window.get(), &QQuickWindow::frameSwapped, this, [&] {
            ++frames;
            if (!content) {
                ++empty;
                emptyStep = int(step);
            }
        }, Qt::DirectConnection);
        const auto stop = qScopeGuard([&] {
            disconnect(sync);
            disconnect(swapped);
        });
        auto pushed = [&](const char* what) {
            ++step;
            const double before = app()->pipeline().contentVersion();
            server->reloadScene(true);
            return waitFor([&] { return app()->pipeline().contentVersion() > before && sceneHas("hello") &&
                                        app()->pipeline().scene()->mounted().size() > 0; }, 20000)
                ? true
                : (qWarning("%s: not shown", what), false);
        };
        put("wall2.png", QColor(160, 40, 40), {64, 64});
        scene("wall2.png", "new picture", 0);
        QVERIFY(pushed("a new picture"));
        QVERIFY(waitFor([&] { return pixel(400, 250) == QColor(160, 40, 40); }));
        put("photo.png", QColor(40, 40, 160), {3840, 2160});
        scene("photo.png", "4K and texts", 12);
        QVERIFY(pushed("a 4K picture with many texts"));
        QVERIFY(waitFor([&] { return pixel(470, 260) == QColor(40, 40, 160); }));
        const int decodes = stage::TextureCache::decodesStarted();
        scene("photo.png", "one text changed", 12);
        QVERIFY(pushed("the same picture, one text changed"));
        QCOMPARE(stage::TextureCache::decodesStarted(), decodes); // the picture is shared, not decoded again
        ++step; // 4: a resize
        window->setGeometry(0, 0, 400, 300);
        const quint64 seq = app()->pipeline().generation();
        QVERIFY(waitFor([&] {
            timers.advance(ContentPipeline::kResizeDebounceMs);
            return app()->pipeline().generation() > seq && sceneHas("hello") && app()->pipeline().scene()->live();
        }));
        ++step; // 5: a reload
        server->sendCommand("reload");
        QVERIFY(waitFor([&] { return reloads == 1 && sceneHas("hello") && !HeldFrame::in(window.get()); }, 20000));
        QTest::qWait(200);
        QVERIFY2(frames > 5, qPrintable(QString::number(frames)));
        QVERIFY2(empty == 0, qPrintable(QString("%1 of %2 frames without content, the last in step %3")
                                .arg(int(empty))
                                .arg(int(frames))
                                .arg(int(emptyStep))));
    }

    // A QML warning of the overlays' views is reported; one while a presentation goes (its views'
    // bindings meeting objects already gone) comes after the controller has gone: it must not
    // reach for it.
    void qmlWarningWhileThePresentationGoes() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));
        QQmlEngine* engine = presentation->overlays()->engine();
        QVERIFY(engine);
        // While it lives, what the views' engine says is a fault the server hears of, from the
        // engine's making on (it is made with the first view).
        QTest::ignoreMessage(QtCriticalMsg, "[app] uncaught fault: <Unknown File>: ReferenceError: shown is not defined");
        QQmlError live;
        live.setDescription("ReferenceError: shown is not defined");
        emit engine->warnings({live});
        connect(presentation->app(), &QObject::destroyed, engine, [engine] {
            QQmlError e;
            e.setDescription("TypeError: Cannot read property 'opened' of null");
            emit engine->warnings({e});
        });
        presentation.reset();
    }

    // The server's reload: a new presentation, which shows the cached scene before it is online.
    void reloadCommandReloadsThePresentation() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello") && online(); }));
        QPointer<Presentation> old = presentation.get();
        server->sendCommand("reload");
        QVERIFY(waitFor([&] { return reloads == 1; }));
        QVERIFY(old.isNull()); // the old presentation is gone, not merely a counter moved
        std::optional<ConnState> stateAtScene;
        connect(presentation.get(), &Presentation::sceneAttached, this,
                [&] { stateAtScene = stateAtScene ? stateAtScene : app()->session().state(); });
        QVERIFY(waitFor([&] { return stateAtScene.has_value(); }));
        QVERIFY(*stateAtScene != ConnState::Online);
        QVERIFY(waitFor([&] { return online() && sceneHas("hello"); }));
    }

    // A tapped picture opens the image viewer; a new scene rebuilds beneath it and the viewer
    // stays open, finding its pictures through the new scene's media.
    void tappedPictureOpensTheViewerAcrossARebuild() {
        writeText(dir->filePath("scene/scene.json"),
                  R"({"components": [{"id": "hello", "type": "image", "media_id": "wall.png",
                  "x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5, "popup_enabled": true,
                  "popup": {"title": "Wall", "image_ids": ["wall.png", "gone.png"]}}]})");
        QVERIFY(startShowingTheServersScene());
        (void)window->grabWindow();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(240, 135));
        overlay::ImagePopup& popup = presentation->overlays()->popup();
        QVERIFY(waitFor([&] { return popup.isOpen() && popup.hasPicture(); }));
        QCOMPARE(popup.title(), QString("Wall"));
        QCOMPARE(popup.count(), 2);
        QVERIFY(waitFor([&] {
            const QColor c = pixel(240, 135);
            return c.green() > 140 && c.red() < 40; // the picture, fitted over the dimmed scene
        }));

        writeText(dir->filePath("scene/scene.json"),
                  R"({"components": [{"id": "second", "type": "text", "content": "B", "font_size": 0.05}]})");
        server->reloadScene();
        QVERIFY(waitFor([&] { return sceneHas("second"); }));
        QVERIFY(popup.isOpen());
        popup.step(1); // not in any media list: no picture, still open
        QVERIFY(waitFor([&] { return !popup.hasPicture(); }));
        popup.step(1);
        QVERIFY(waitFor([&] { return popup.hasPicture(); }));
        QVERIFY(popup.isOpen());
    }

    void missingMediumIsReportedOnTheSession() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));
        const QByteArray config = withUrl(R"({"type": "config.full", "version": 50, "data": {},
            "media": [{"id": "gone", "hash": "h404", "url": "URL", "size": 10}]})",
                                          server->baseUrl() + "/media/gone.png");
        server->broadcast(QJsonDocument::fromJson(config).object());
        QVERIFY(waitFor([&] { return message("log", "media download failed: gone: HTTP 404").has_value(); }));
        QCOMPARE(message("log", "media download failed: gone: HTTP 404")->value("level").toString(),
                 QString("error"));
        // Not applied: the last content stays on screen and in the settings.
        QVERIFY(sceneHas("hello"));
        QVERIFY(readJson(settingsPath()).value("last_config").toObject().value("version").toDouble() != 50);
    }

    // A build that a newer configuration overtook prunes nothing: the newer content's files
    // stay, and so does everything the stored content names.
    void supersededBuildPrunesNothing() {
        StallServer stall;
        QVERIFY(stall.listen(QHostAddress::LocalHost));
        QVERIFY(startShowingTheServersScene());

        // Its picture has no hash: it loads from its address, which never answers.
        server->broadcast(QJsonDocument::fromJson(
                              withUrl(R"({"type": "config.full", "version": 200,
            "data": {"background": {"type": "image", "image": {"media_id": "far"}},
                     "components": [{"id": "first", "type": "text", "content": "A", "font_size": 0.05}]},
            "media": [{"id": "far", "url": "URL"}]})",
                                      QStringLiteral("http://127.0.0.1:%1/far.png").arg(stall.serverPort())))
                              .object());
        QVERIFY(waitFor([&] { return !stall.peers.empty(); }));
        const QString wall = server->baseUrl() + "/media/wall.png";
        server->broadcast(QJsonDocument::fromJson(withUrl(R"({"type": "config.full", "version": 201,
            "data": {"background": {"type": "image", "image": {"media_id": "w"}},
                     "components": [{"id": "second", "type": "text", "content": "B", "font_size": 0.05}]},
            "media": [{"id": "w", "hash": "hb", "url": "URL", "size": 10}]})",
                                                          wall))
                              .object());
        QVERIFY(waitFor([&] { return sceneHas("second"); }));
        QVERIFY(QFile::exists(appData() + "/media/hb.png"));
        // The overtaken build went without being shown when the newer one started: its picture
        // failing now (every connection dropped) reports nothing and prunes nothing.
        for (int i = 0; i < 5; ++i) {
            for (auto& peer : stall.peers)
                if (peer)
                    peer->abort();
            QTest::qWait(100);
            timers.advance(0);
        }
        QVERIFY(!message("log").has_value());
        QVERIFY(QFile::exists(appData() + "/media/hb.png"));
        QVERIFY(sceneHas("second"));
    }

    // The presentation loads pictures only from its own cache and from remote addresses: never a
    // local path, a share or a resource of the program, whatever a server names.
    void picturesOnlyFromTheCacheOrRemote() {
        QVERIFY(startShowingTheServersScene());
        auto load = [&](const QString& source) {
            std::optional<Result<stage::TexturePtr>> out;
            presentation->textures()->load(source,
                                           [&](Result<stage::TexturePtr> r) { out.emplace(std::move(r)); });
            if (!waitFor([&] { return out.has_value(); }))
                qFatal("no answer");
            return std::move(*out);
        };
        const QString cached = *app()->pipeline().resolveSrc(QJsonValue("wall.png"));
        QVERIFY(cached.startsWith("file://"));
        QVERIFY(load(cached).ok());
        QVERIFY(load(server->baseUrl() + "/media/wall.png").ok()); // through the host's HTTP service
        const QString mediaFolder = QUrl(cached).adjusted(QUrl::RemoveFilename).toLocalFile();
        for (const QString& refused :
             {QUrl::fromLocalFile(mediaFolder + "../settings.json").toString(),
              QString("file:///etc/hostname"), QString("file://fileserver/share/x.png"),
              QString("file:////fileserver/share/x.png"), QString("qrc:/icons/panoply.png"),
              mediaFolder + "wall.png"}) {
            auto r = load(refused);
            QVERIFY2(!r.ok() && r.error().endsWith("source not allowed"), qPrintable(refused));
        }
    }

    // A second configuration while the first one's media still download: only the second is
    // stored and shown, and the first download is cut off.
    void secondConfigurationDuringDownloadWins() {
        StallServer stall;
        QVERIFY(stall.listen(QHostAddress::LocalHost));
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));

        const QByteArray first =
            withUrl(R"({"type": "config.full", "version": 100,
            "data": {"components": [{"id": "first", "type": "text", "content": "A", "font_size": 0.05}]},
            "media": [{"id": "slow", "hash": "hslow", "url": "URL", "size": 1000}]})",
                    QStringLiteral("http://127.0.0.1:%1/slow.png").arg(stall.serverPort()));
        server->broadcast(QJsonDocument::fromJson(first).object());
        QVERIFY(waitFor([&] { return !stall.peers.empty(); }));
        QVERIFY(presentation->overlays()->progress().shown());

        broadcast(R"({"type": "config.full", "version": 101,
            "data": {"components": [{"id": "second", "type": "text", "content": "B", "font_size": 0.05}]}})");
        QVERIFY(waitFor([&] { return sceneHas("second"); }));
        QVERIFY(waitFor([&] { return stall.closed == 1; }));
        QCOMPARE(app()->pipeline().lastConfig()->version, 101.0);
        QCOMPARE(readJson(settingsPath()).value("last_config").toObject().value("version").toDouble(), 101.0);
        QVERIFY(!presentation->overlays()->progress().shown());
        QVERIFY(!QFile::exists(appData() + "/media/hslow.png"));
    }

    void offlineBadgeAfterThreeSeconds_data() {
        QTest::addColumn<bool>("badgeSetting");
        QTest::addColumn<bool>("serverAtStart");
        QTest::newRow("server goes away") << true << true;
        QTest::newRow("no server from the start") << true << false;
        QTest::newRow("badge off") << false << true;
    }
    void offlineBadgeAfterThreeSeconds() {
        QFETCH(bool, badgeSetting);
        QFETCH(bool, serverAtStart);
        startServer();
        writeText(settingsPath(),
                  settingsWithConfig(serverPort(), badgeSetting ? "" : R"("show_offline_badge": false,)"));
        if (!serverAtStart)
            server.reset();
        startPresentation();
        auto& badge = presentation->overlays()->badge();
        if (serverAtStart) {
            QVERIFY(waitFor([&] { return online(); }));
            QSignalSpy stateChanges(app(), &ScreenApp::connectionStateChanged);
            server.reset(); // the server goes away
            QVERIFY(waitFor([&] { return app()->session().state() != ConnState::Online; }));
            QVERIFY(stateChanges.count() >= 1);
            QVERIFY(connStateName(app()->session().state()) != "online");
        } else {
            QVERIFY(waitFor([&] { return app()->session().socket() != nullptr; })); // the first attempt began
        }
        timers.advance(SessionController::kOfflineDelayMs - 1);
        QVERIFY(!badge.visible());
        timers.advance(1);
        QCOMPARE(badge.visible(), badgeSetting);
    }

    // Nothing but the first-start panel while no connection settings are stored, even with
    // stored content.
    void unconfiguredScreenOpensOnlyThePanel_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("no settings file") << QByteArray();
        QTest::newRow("content without config")
            << QByteArray(R"({"last_config": {"version": 3, "data": {"components": [
                {"id": "hello", "type": "text", "content": "x", "font_size": 0.05}]}, "media": []}})");
        QTest::newRow("damaged file") << QByteArray("{\"config\": ");
    }
    void unconfiguredScreenOpensOnlyThePanel() {
        QFETCH(QByteArray, settings);
        if (!settings.isEmpty())
            writeText(settingsPath(), settings);
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        QCOMPARE(panel.opens, 1);
        QVERIFY(!panel.config.has_value());
        QVERIFY(!panel.closable);
        QVERIFY(app()->session().socket() == nullptr);
        QVERIFY(app()->pipeline().scene() == nullptr); // decided at boot: no session, no stored scene built
        QCOMPARE(app()->pipeline().generation(), quint64(0));
        // The corner taps, panel open: nothing more.
        app()->onHotzone();
        QCOMPARE(panel.opens, 1);
    }

    // Five taps with a configuration: the password prompt, which logs in before the panel opens.
    void hotzoneAsksForThePasswordFirst() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return online(); }));
        app()->onHotzone();
        QCOMPARE(panel.prompts, 1);
        QCOMPARE(panel.opens, 0);

        std::optional<std::optional<QString>> verdict;
        panel.verify("wrong", [&](std::optional<QString> e) {
            verdict = e;
            return true;
        });
        QVERIFY(waitFor([&] { return verdict.has_value(); }));
        QVERIFY(verdict->has_value()); // refused, with the server's message
        QCOMPARE(panel.opens, 0);

        verdict.reset();
        panel.verify("demo", [&](std::optional<QString> e) {
            verdict = e;
            return true;
        });
        QVERIFY(waitFor([&] { return verdict.has_value(); }));
        QVERIFY(!verdict->has_value());
        QCOMPARE(panel.opens, 1);
        QVERIFY(panel.closable);
        QCOMPARE(panel.config->code, QString("DEMO0001"));

        // The server gone: the prompt answers that it cannot be reached.
        server.reset();
        verdict.reset();
        panel.verify("demo", [&](std::optional<QString> e) {
            verdict = e;
            return true;
        });
        QVERIFY(waitFor([&] { return verdict.has_value(); }));
        QCOMPARE(verdict->value_or(QString()), apitext::kUnreachable);
    }

    // One rebuild 300 ms after the last size change; none while the notice covers the screen.
    void resizeRebuildsOnceAfterTheDebounce() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello") && online(); }));
        const quint64 seq = app()->pipeline().generation();
        window->setGeometry(0, 0, 400, 250);
        QVERIFY(QTest::qWaitFor([&] { return window->contentItem()->width() == 400; }));
        timers.advance(200);
        window->setGeometry(0, 0, 420, 260);
        QVERIFY(QTest::qWaitFor([&] { return window->contentItem()->width() == 420; }));
        timers.advance(ContentPipeline::kResizeDebounceMs - 1);
        QCOMPARE(app()->pipeline().generation(), seq);
        timers.advance(1);
        QCOMPARE(app()->pipeline().generation(), seq + 1);
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));

        server->sendCommand("kick");
        QVERIFY(waitFor([&] { return presentation->overlays()->notice().visible(); }));
        window->setGeometry(0, 0, 480, 270);
        QVERIFY(QTest::qWaitFor([&] { return window->contentItem()->width() == 480; }));
        timers.advance(ContentPipeline::kResizeDebounceMs);
        QCOMPARE(app()->pipeline().generation(), seq + 1);
    }

    // Every configuration is applied in full, the same version included; scene failures go to
    // the server as "error" logs and leave the stage empty.
    void configurationsApplyInFullAndReportSceneFaults() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello"); }));
        const quint64 seq = app()->pipeline().generation();
        server->broadcast(server->currentConfig());
        QVERIFY(waitFor([&] { return app()->pipeline().generation() == seq + 1 && sceneHas("hello"); }));

        broadcast(R"({"type": "config.full", "version": 7, "data": {"components": 5}})");
        QVERIFY(waitFor([&] {
            return message("log", "scene build failed: scene components is not a list").has_value();
        }));
        QVERIFY(sceneHas("hello")); // a build that fails keeps the scene shown
        QCOMPARE(app()->pipeline().lastConfig()->version, 7.0);

        broadcast(R"({"type": "config.full", "version": 8, "data": {"components": [
            {"id": "bad", "type": "text", "content": "x", "color": "nope"},
            {"id": "good", "type": "text", "content": "y", "font_size": 0.05}]}})");
        QVERIFY(waitFor([&] { return sceneHas("good"); }));
        QVERIFY(!sceneHas("bad"));
        QVERIFY(waitFor([&] {
            return std::any_of(messages.begin(), messages.end(), [](const QJsonObject& m) {
                return m.value("level").toString() == "error" &&
                       m.value("message").toString().startsWith("component mount failed: text/bad: ");
            });
        }));
    }

    // Content that cannot be stored is not applied, and the failure reaches the server.
    void contentThatCannotBeStoredIsNotApplied() {
        startServer();
        writeText(settingsPath(), settingsWithConfig(serverPort()));
        startPresentation();
        QVERIFY(waitFor([&] { return sceneHas("hello") && online(); }));
        QVERIFY(QFile::remove(settingsPath()));
        QVERIFY(QDir().mkdir(settingsPath())); // the file cannot be replaced now
        broadcast(R"({"type": "config.full", "version": 9, "data": {"components": [
            {"id": "new", "type": "text", "content": "y", "font_size": 0.05}]}})");
        QVERIFY(waitFor([&] {
            return std::any_of(messages.begin(), messages.end(), [](const QJsonObject& m) {
                return m.value("level").toString() == "error" &&
                       m.value("message").toString().startsWith(kUnhandledFailurePrefix +
                                                                "cannot store the content: ");
            });
        }));
        QVERIFY(sceneHas("hello"));
        QVERIFY(app()->pipeline().lastConfig()->version != 9);
    }

    // A bootstrap that cannot open the settings ends in the start-up failure notice; the
    // heartbeat keeps going.
    void bootstrapFailureShowsTheNotice() {
        HostServices services = host->services();
        services.commands = &commands;
        services.store = nullptr;
        PresentationOptions options;
        options.timers = &timers;
        presentation = std::make_unique<Presentation>(window.get(), services, std::move(options));
        QVERIFY(
            QTest::qWaitFor([&] { return window->contentItem()->findChildren<QQuickItem*>().size() > 0; }));
        bool shown = false;
        for (QQuickItem* item : window->contentItem()->findChildren<QQuickItem*>()) {
            auto* notice = qobject_cast<overlay::NoticeOverlay*>(item->property("model").value<QObject*>());
            // The error's text form: its kind, then its message.
            shown |= item->isVisible() && notice && notice->title() == QString("启动失败") &&
                     notice->message().startsWith("Error: ");
        }
        QVERIFY(shown);
        QCOMPARE(commands.heartbeats, 1);
        timers.advance(10000);
        QCOMPARE(commands.heartbeats, 2);
    }

    // A picture too large for its bound is sent at a lower quality, then narrower, always within
    // the bound; one that never fits is no picture.
    void picturesShrinkToTheirBound() {
        QImage noise(640, 360, QImage::Format_RGB32); // noise: JPEG cannot make it small
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, random.generate() | 0xff000000u);
        auto jpeg = [&](int quality) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            noise.save(&buffer, "JPEG", quality);
            return bytes;
        };
        auto urlBytes = [](const QByteArray& b) { return int((b.size() + 2) / 3 * 4 + 32); };
        const QByteArray at80 = jpeg(80), at60 = jpeg(60), at40 = jpeg(40);
        QVERIFY(urlBytes(at80) > urlBytes(at60) && urlBytes(at60) > urlBytes(at40));

        QCOMPARE(Screenshots::encode(noise, 640, urlBytes(at80)).jpeg, at80);
        QCOMPARE(Screenshots::encode(noise, 640, urlBytes(at60)).jpeg, at60);
        QCOMPARE(Screenshots::encode(noise, 640, urlBytes(at40)).jpeg, at40);
        const Screenshots::Encoded narrower = Screenshots::encode(noise, 640, urlBytes(at40) - 1);
        QVERIFY(!narrower.jpeg.isEmpty());
        QVERIFY2(narrower.width < 640, qPrintable(QString::number(narrower.width)));
        QCOMPARE(narrower.height, int(std::lround(narrower.width * 360.0 / 640)));
        QVERIFY(urlBytes(narrower.jpeg) < urlBytes(at40));
        QCOMPARE(QImage::fromData(narrower.jpeg, "JPEG").size(), QSize(narrower.width, narrower.height));
        QVERIFY(Screenshots::encode(noise, 640, 200).jpeg.isEmpty());
    }

    // The picture held across a reload is the scene's alone: the operator's panel (what was
    // typed there), its prompt and its keyboard are never in it.
    void heldPictureNeverShowsThePanel() {
        startWithTheFirstStartPanel();
        const QColor bare = QColor(Qt::black); // no scene yet: the window's clear colour
        QVERIFY(waitFor([&] { return pixel(640, 360) != bare; })); // the panel's card
        presentation->keepPicture();
        HeldFrame* held = HeldFrame::in(window.get());
        QVERIFY(held);
        QCOMPARE(held->picture().pixelColor(640, 360), bare);
    }

    // The program itself: start-up, the session, and the timing line when the scene is live.
    // First start: the real panel, filled in by key and mouse, logs in, stores the configuration
    // and brings the session online; reopened through the corner and the password prompt, its
    // info line follows the session.
    void firstStartPanelConnectsToTheServer() {
        startWithTheFirstStartPanel();
        overlay::ConfigPanel& panel = presentation->overlays()->panel();
        QVERIFY(!panel.closable());
        QQuickItem* view = panel.item();
        auto entry = [&](const char* field) {
            return view->findChild<QQuickItem*>(field)->findChild<QQuickItem*>("entry");
        };
        auto click = [&](QQuickItem* item) {
            QTest::mouseClick(window.get(), Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        auto type = [&](const char* field, const QString& text) {
            click(entry(field));
            QTRY_VERIFY(entry(field)->hasActiveFocus());
            QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window.get(), Qt::Key_Backspace);
            for (const QChar c : text)
                QTest::keyClick(window.get(), c.toLatin1());
        };
        type("host", QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()));
        type("code", "demo0001");
        type("password", "demo");
        QTest::keyClick(window.get(), Qt::Key_Return);
        QVERIFY(waitFor([&] { return online(); }));
        QVERIFY(!panel.isOpen());
        QTRY_VERIFY(!view->isVisible());
        QTRY_VERIFY(readJson(settingsPath()).contains("config"));
        const auto stored = ScreenConfig::fromJson(readJson(settingsPath()).value("config"));
        QVERIFY(stored);
        QCOMPARE(stored->server.host, QString("127.0.0.1"));
        QCOMPARE(stored->server.port, int(serverPort()));
        QVERIFY(!stored->server.tls);
        QCOMPARE(stored->code, QString("DEMO0001"));

        // Five presses in the corner, then the password.
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(1270, 10));
        QVERIFY(waitFor([&] { return presentation->overlays()->prompt() != nullptr; }));
        for (const char c : QByteArray("demo"))
            QTest::keyClick(window.get(), c);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QVERIFY(waitFor([&] { return panel.isOpen(); }));
        QVERIFY(panel.closable());
        QVERIFY(!presentation->overlays()->prompt());
        QCOMPARE(panel.stateText(), QString("在线"));
        server.reset();
        QVERIFY(waitFor([&] { return panel.stateText() != QString("在线"); }));
        QCOMPARE(panel.stateText(), connStateDisplay(app()->session().state()));
    }

    // The panel's update action: not configured, no newer release, a failed check, and an
    // install with its progress (the total only in the first report); the restart is the host's.
    void updateActionReportsAndRestarts() {
        using Kind = AppUpdater::Event::Kind;
        ScriptedUpdater scripted;
        UpdateRun press;
        auto run = [&] { return pressUpdate(&press); };
        auto& reports = press.reports;
        auto& outcome = press.outcome;

        startPresentation(); // no updater
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        QTest::ignoreMessage(QtCriticalMsg, "[updater] updates are not configured in this build");
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);

        presentation.reset();
        updater = &scripted;
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::NoUpdate);
        QCOMPARE(scripted.downloads, 0);

        scripted.found = fail("Could not fetch a valid release JSON from the remote");
        QTest::ignoreMessage(QtCriticalMsg, "[updater] Could not fetch a valid release JSON from the remote");
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);

        scripted.found = std::optional<QString>("1.3.0");
        scripted.events = {{Kind::Started, 1000, 0},
                           {Kind::Progress, {}, 400},
                           {Kind::Progress, {}, 600},
                           {Kind::Finished, {}, 0}};
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Installed);
        QCOMPARE(reports,
                 (std::vector<std::pair<qint64, std::optional<qint64>>>{{0, 1000}, {400, {}}, {1000, {}}}));

        scripted.installed = fail("The signature verification failed");
        QTest::ignoreMessage(QtCriticalMsg, "[updater] The signature verification failed");
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);
        QCOMPARE(restarts.restarts, 0);
    }

    // The whole update against a release endpoint over loopback HTTPS (the development server's,
    // with a certificate made here and trusted by this updater only): the check finds 1.2.3, the
    // package downloads with its progress, its signature is checked, the package and signature go
    // to the helper through (a stand-in) pkexec, and the program restarts. A release signed with
    // another key fails before anything is handed over.
    void updateFromReleaseEndpoint() {
        const QString rel = dir->filePath("release");
        QVERIFY(QDir().mkpath(rel + "/panoply"));
        // The tools are not ours: no preloaded sanitizer runtime for them.
        QProcessEnvironment tools = QProcessEnvironment::systemEnvironment();
        tools.remove("LD_PRELOAD");
        auto tool = [&](const QString& program, const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(tools);
            p.start(program, args);
            p.closeWriteChannel();
            const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
            if (!ok)
                qWarning() << program << args << p.readAllStandardError();
            return ok;
        };
        QVERIFY(tool("minisign", {"-G", "-W", "-f", "-p", rel + "/k.pub", "-s", rel + "/k.key"}));
        QVERIFY(tool("minisign", {"-G", "-W", "-f", "-p", rel + "/other.pub", "-s", rel + "/other.key"}));
        QVERIFY(tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 rel + "/tls-key.pem", "-out", rel + "/tls-cert.pem", "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));

        devserver::ReleaseServer endpoint({rel + "/panoply", rel + "/tls-cert.pem", rel + "/tls-key.pem"});
        QString error;
        const quint16 port = endpoint.listen(&error);
        QVERIFY2(port, qPrintable(error));
        const QByteArray package = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(300000, 'p');
        writeText(rel + "/panoply_1.2.3_amd64.deb", package);
        auto publish = [&](const QString& key) {
            return tool("bash", {PANOPLY_SOURCE_DIR "/scripts/release", "--key", key, "--version", "1.2.3",
                                 "--url", QStringLiteral("https://127.0.0.1:%1/panoply").arg(port), "--out",
                                 rel + "/panoply", rel + "/panoply_1.2.3_amd64.deb=linux-x86_64-deb"});
        };
        QVERIFY(publish(rel + "/k.key"));

        // pkexec stands in: it records what it was asked to run and keeps copies of the files.
        const QString pkexec = rel + "/pkexec";
        writeText(pkexec,
                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > %1/asked\ncp \"$2\" %1/handed.deb\n"
                                 "cp \"$3\" %1/handed.sig\n")
                      .arg(rel)
                      .toUtf8());
        QVERIFY(QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        update::PackageInstall install{pkexec, "/usr/lib/panoply/panoply-update-helper", rel};
        // A host updater as the program makes one: the restart is the host's own.
        auto makeUpdater = [&] {
            auto service = update::UpdateService::create({{endpoint.endpoint()},
                                                          readAll(rel + "/k.pub").toBase64(),
                                                          "1.2.2",
                                                          "linux",
                                                          "x86_64",
                                                          "deb",
                                                          readAll(rel + "/tls-cert.pem")});
            if (!service.ok())
                qFatal("%s", qPrintable(service.error()));
            return std::make_unique<update::HostUpdater>(
                std::move(service.value()),
                [&](const QByteArray& bytes, const QByteArray& signature, Callback<Done> done) {
                    update::installPackage(bytes, signature, install, this, std::move(done));
                },
                [&] { return restarts.restart(); });
        };
        // The shell stand-in must not inherit a preloaded sanitizer runtime either.
        const testtools::ScopedEnv noPreload("LD_PRELOAD", std::nullopt);

        auto real = makeUpdater();
        updater = real.get();
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        UpdateRun press;
        auto run = [&] { return pressUpdate(&press, 60000); };
        auto& reports = press.reports;
        auto& outcome = press.outcome;
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Installed);
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.front(), (std::pair<qint64, std::optional<qint64>>(0, package.size())));
        QCOMPARE(reports.back(), (std::pair<qint64, std::optional<qint64>>(package.size(), std::nullopt)));
        QCOMPARE(restarts.restarts, 1);
        const QStringList asked = QString::fromUtf8(readAll(rel + "/asked")).trimmed().split('\n');
        QCOMPARE(asked.value(0), install.helper);
        QCOMPARE(readAll(rel + "/handed.deb"), package);
        QCOMPARE(readAll(rel + "/handed.sig"), readAll(rel + "/panoply/panoply_1.2.3_amd64.deb.sig"));
        // The program is ending: nothing more starts.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("[updater] " + update::kUpdateUnderWay));
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);

        // A second press while an update runs is refused; a presentation reload in the middle
        // drops the panel's answer, and the host still installs and restarts.
        presentation.reset();
        real = makeUpdater();
        updater = real.get();
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        QFile::remove(rel + "/asked");
        UpdateRun first;
        app()->actions().updateApp(
            [&](qint64 done, std::optional<qint64> total) { first.reports.emplace_back(done, total); },
            [&](overlay::UpdateOutcome o) { first.outcome = o; });
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("[updater] " + update::kUpdateUnderWay));
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);
        QVERIFY(waitFor([&] { return !first.reports.empty(); }, 30000));
        presentation.reset(); // the reload
        startPresentation();
        QVERIFY(waitFor([&] { return restarts.restarts == 2; }, 60000));
        QVERIFY(!first.outcome);
        QVERIFY(QFile::exists(rel + "/asked"));

        // The new program does not start: the failure is reported and this one goes on.
        presentation.reset();
        real = makeUpdater();
        updater = real.get();
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        restarts.fails = true;
        QTest::ignoreMessage(QtCriticalMsg,
                             "[updater] installed, but the new program did not start: cannot start panoply");
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);
        QVERIFY(!real->busy());
        restarts.fails = false;

        // A build that cannot install downloads nothing.
        presentation.reset();
        auto noRoute = update::UpdateService::create({{endpoint.endpoint()}, readAll(rel + "/k.pub").toBase64(),
                                                      "1.2.2", "linux", "x86_64", "deb",
                                                      readAll(rel + "/tls-cert.pem")});
        QVERIFY(noRoute.ok());
        update::HostUpdater cannotInstall(std::move(noRoute.value()), {});
        updater = &cannotInstall;
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));
        QTest::ignoreMessage(QtCriticalMsg, "[updater] installing updates is not available in this build");
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);
        QVERIFY(reports.empty());
        presentation.reset();
        updater = real.get();
        startPresentation();
        QVERIFY(waitFor([&] { return presentation->booted(); }));

        // Signed with another key: refused after the download, nothing handed over, no restart.
        QFile::remove(rel + "/asked");
        QVERIFY(publish(rel + "/other.key"));
        QTest::ignoreMessage(
            QtCriticalMsg, "[updater] The signature was created with a different key than the one provided");
        QVERIFY(run());
        QCOMPARE(*outcome, overlay::UpdateOutcome::Failed);
        QVERIFY(!QFile::exists(rel + "/asked"));
        QCOMPARE(restarts.restarts, 3);
        presentation.reset(); // before the updater it was given
        updater = nullptr;
    }

    // The real program, with its own folders, stored settings for the test's server and `env`
    // on top of this process's environment; false when it did not start.
    bool startRealPlayer(QProcess& player, const QStringList& env = {}) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_DATA_HOME", dir->filePath("xdg-data"));
        e.insert("XDG_STATE_HOME", dir->filePath("xdg-state"));
        e.insert("XDG_CONFIG_HOME", dir->filePath("xdg-config"));
        e.insert("QT_LOGGING_RULES", "panoply.timing=true");
        for (const QString& kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        player.setProcessEnvironment(e);
        writeText(dir->filePath("xdg-data/com.brindle.panoply/settings.json"),
                  settingsWithConfig(serverPort()));
        player.start(PANOPLY_EXE, {});
        return player.waitForStarted();
    }
    static bool untilLogged(QProcess& player, QByteArray* err, const QByteArray& line, int ms = 30000) {
        return QTest::qWaitFor(
            [&] {
                *err += player.readAllStandardError();
                return err->contains(line);
            },
            ms);
    }

    void realProgramLogsSceneLive() {
        startServer();
        QProcess player;
        QVERIFY(startRealPlayer(player));
        QByteArray err;
        const bool live = untilLogged(player, &err, "scene live generation=");
        const bool greeted = waitFor([&] { return message("hello").has_value(); });
        // A second start for the same user leaves the first alone and ends.
        QProcess second;
        QVERIFY(startRealPlayer(second));
        const bool secondEnded = second.waitForFinished(30000);
        const QByteArray secondErr = second.readAllStandardError();
        const bool firstRuns = player.state() == QProcess::Running;
        player.kill();
        player.waitForFinished();
        QVERIFY2(secondEnded && second.exitCode() == 0, secondErr.constData());
        QVERIFY2(secondErr.contains("[main] Panoply already runs for this user: this start ends"),
                 secondErr.constData());
        QVERIFY(firstRuns);
        QVERIFY2(live, err.constData());
        QVERIFY(greeted);
        const QRegularExpression line("scene live generation=(\\d+) ms=(\\d+)\\n");
        QVERIFY2(line.match(QString::fromUtf8(err)).hasMatch(), err.constData());
        QVERIFY(QFile::exists(dir->filePath("xdg-config/autostart/Panoply.desktop")));
    }

    // The real program drawing with Vulkan (Mesa's lavapipe), the API-neutral path that Direct3D
    // 11 takes on the screens: pictures, text, a carousel and a playing video, on the screen's
    // own pixels.
    void realProgramOnVulkan() {
        const QString icd = qEnvironmentVariable("PANOPLY_VULKAN_ICD");
        QVERIFY2(QFile::exists(icd),
                 "Mesa's Vulkan driver is not installed (scripts/setup --tests installs it)");
        const QString scene = dir->filePath("scene");
        QDir().mkpath(scene + "/media");
        auto picture = [&](const QString& name, QColor colour) {
            QImage img(64, 64, QImage::Format_RGB32);
            img.fill(colour);
            QVERIFY(img.save(scene + "/media/" + name, "PNG"));
        };
        picture("wall.png", QColor(20, 40, 120));
        picture("a.png", QColor(220, 30, 30));
        picture("b.png", QColor(30, 200, 60));
        picture("c.png", QColor(230, 120, 20));
        // Yellow and magenta, half a second each: a screen that shows both is playing.
        QCOMPARE(QProcess::execute("ffmpeg", {"-v",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=yellow:s=320x180:r=25:d=0.5",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=magenta:s=320x180:r=25:d=0.5",
                                              "-filter_complex",
                                              "[0][1]concat=n=2:v=1",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "ultrafast",
                                              "-pix_fmt",
                                              "yuv420p",
                                              scene + "/media/clip.mp4"}),
                 0);
        writeText(scene + "/scene.json",
                  R"({"background": {"type": "image", "image": {"media_id": "wall.png"}},
            "components": [
              {"id": "hello", "type": "text", "x": 0.05, "y": 0.05, "content": "你好 Vulkan",
               "font_size": 0.06, "color": "white"},
              {"id": "pic", "type": "image", "media_id": "a.png", "x": 0.05, "y": 0.55, "w": 0.25, "h": 0.3},
              {"id": "gallery", "type": "carousel", "media_ids": ["b.png", "c.png"], "x": 0.25, "y": 0.55,
               "w": 0.25, "h": 0.3, "interval": 2},
              {"id": "reel", "type": "video", "media_ids": ["clip.mp4"], "x": 0.5, "y": 0.1, "w": 0.5, "h": 0.3}]})");
        startServer();
        QProcess player;
        QVERIFY(startRealPlayer(player, {"QSG_RHI_BACKEND=vulkan", "QSG_INFO=1", "QT_MEDIA_BACKEND=gstreamer",
                                         "VK_ICD_FILENAMES=" + icd}));
        const auto stop = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        QByteArray err;
        QVERIFY2(untilLogged(player, &err, "scene live generation="), err.constData());
        QVERIFY2(err.contains("backend Vulkan"), err.constData());

        // The screen as X shows it (1920 x 1080; s = 1080), until every moving part has shown
        // each of its states: both clip colours, both carousel pictures.
        const QString shotPath = dir->filePath("vulkan.png");
        QImage shot;
        auto grab = [&] {
            QFile::remove(shotPath);
            shot = QProcess::execute("ffmpeg",
                                     {"-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i",
                                      qEnvironmentVariable("DISPLAY"), "-frames:v", "1", shotPath}) == 0
                       ? QImage(shotPath).convertToFormat(QImage::Format_RGB32)
                       : QImage();
            return !shot.isNull();
        };
        QSet<QString> seen;
        const bool moving = QTest::qWaitFor(
            [&] {
                if (!grab())
                    return false;
                const std::pair<const char*, QRgb> states[] = {{"video yellow", qRgb(255, 255, 0)},
                                                               {"video magenta", qRgb(255, 0, 255)}};
                for (const auto& [name, colour] : states)
                    if (testNear(shot.pixel(1230, 270), colour, 40))
                        seen.insert(name);
                if (testNear(shot.pixel(615, 756), qRgb(30, 200, 60), 12))
                    seen.insert("carousel green");
                if (testNear(shot.pixel(615, 756), qRgb(230, 120, 20), 12))
                    seen.insert("carousel orange");
                return seen.size() == 4;
            },
            40000);
        err += player.readAllStandardError();
        QVERIFY2(moving, qPrintable(QStringList(seen.values()).join(", ") + "\n" + QString::fromUtf8(err)));
        QVERIFY(testNear(shot.pixel(1800, 1000), qRgb(20, 40, 120), 12)); // background
        QVERIFY(testNear(shot.pixel(231, 756), qRgb(220, 30, 30), 12));   // picture
        int white = 0;                                                    // the text's glyphs, Han and Latin
        for (int y = 54; y < 150; ++y)
            for (int x = 96; x < 700; ++x)
                white += testNear(shot.pixel(x, y), qRgb(255, 255, 255), 30) ? 1 : 0;
        QVERIFY2(white > 500, qPrintable(QString::number(white)));
        // The clip's frames went to the GPU as they came, converted by no one on the way.
        QVERIFY2(!err.contains("converted on the CPU"), err.constData());
    }
};

QTEST_MAIN(EndToEndTest)
#include "test_e2e.moc"
