// The real program as a screen runs it, a process started from its executable, judged by its
// processes and by the X screen's own pixels: it comes back by itself after a crash, a kill or a
// lost graphics device, and an ordinary end stays an end.

#include "DevServer.h"
#include "TestTools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

using namespace panoply;

namespace {

void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

bool near(QRgb got, QRgb want, int tol) {
    return std::abs(qRed(got) - qRed(want)) <= tol && std::abs(qGreen(got) - qGreen(want)) <= tol &&
           std::abs(qBlue(got) - qBlue(want)) <= tol;
}

// The environment of a tool of the system: without the sanitizers' runtime that the test itself
// is given (its leak check would fail the tool); on `display` when given.
QProcessEnvironment toolEnvironment(const QString& display = {}) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("LD_PRELOAD");
    if (!display.isEmpty())
        e.insert("DISPLAY", display);
    return e;
}

// A tool run to its end: its exit status (-1 when it did not end normally) and what it printed.
int tool(const QString& program, const QStringList& args, const QString& display = {}, QString* output = nullptr) {
    QProcess p;
    p.setProcessEnvironment(toolEnvironment(display));
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A picture of one colour, as a scene's medium.
bool savePicture(const QString& path, QColor colour, QSize size = {32, 32}) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    return img.save(path, "PNG");
}

// The X screen as a person sees it (1920 x 1080 unless told), read by ffmpeg from outside the
// program.
QImage grabScreen(const QString& path, QSize size = {1920, 1080}, QString display = {}) {
    QFile::remove(path);
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    const int rc = tool("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-video_size",
                                   QString("%1x%2").arg(size.width()).arg(size.height()), "-i", display, "-frames:v",
                                   "1", path});
    return rc == 0 ? QImage(path).convertToFormat(QImage::Format_RGB32) : QImage();
}

// The screen recorded from outside at 25 frames a second for `seconds`, each frame scaled to
// 192 x 108, while `meanwhile` runs (after the recorder has had a moment to start); the top-left
// `size` of `display` when given.
struct Recording {
    QByteArray frames;
    static constexpr int kWidth = 192, kHeight = 108, kFrameBytes = kWidth * kHeight * 3;
    int count() const { return int(frames.size() / kFrameBytes); }
    // A frame's pixel at (x, y), as fractions of the screen.
    QRgb at(int frame, double x, double y) const {
        const char* p = frames.constData() + frame * kFrameBytes + (int(y * kHeight) * kWidth + int(x * kWidth)) * 3;
        return qRgb(uchar(p[0]), uchar(p[1]), uchar(p[2]));
    }
};
Recording record(const QString& file, int seconds, const std::function<void()>& meanwhile = {},
                 QSize size = {1920, 1080}, QString display = {}) {
    QFile::remove(file);
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    QProcess rec;
    rec.setProcessEnvironment(toolEnvironment());
    rec.start("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-framerate", "25", "-video_size",
                         QString("%1x%2").arg(size.width()).arg(size.height()), "-i", display, "-t",
                         QString::number(seconds), "-vf",
                         QString("scale=%1:%2").arg(Recording::kWidth).arg(Recording::kHeight), "-f", "rawvideo",
                         "-pix_fmt", "rgb24", file});
    if (!rec.waitForStarted())
        return {};
    if (meanwhile) {
        QTest::qWait(400);
        meanwhile();
    }
    if (!rec.waitForFinished(seconds * 1000 + 30000))
        return {};
    QFile f(file);
    return {f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()};
}

// A real X server whose screen changes size at run time, as a kiosk's (Xorg's dummy driver with
// two modes, no window manager); its display name, or empty when it did not start.
class ChangingDisplay {
public:
    explicit ChangingDisplay(const QString& folder) {
        const QString config = PANOPLY_FIXTURES "/xorg-dummy.conf";
        server_.setProcessEnvironment(toolEnvironment());
        server_.start("Xorg", {"-config", config, "-noreset", "-nolisten", "tcp", "-logfile", folder + "/xorg.log",
                               "-displayfd", "1"});
        if (!server_.waitForStarted() ||
            !QTest::qWaitFor([&] { return server_.canReadLine() || server_.state() != QProcess::Running; }, 20000))
            return;
        const QByteArray number = server_.readLine().trimmed();
        if (!number.isEmpty())
            display_ = ":" + QString::fromLatin1(number);
    }
    ~ChangingDisplay() {
        server_.terminate();
        if (!server_.waitForFinished(10000))
            server_.kill();
    }
    const QString& name() const { return display_; }
    bool setMode(const QString& mode) { return tool("xrandr", {"--output", "DUMMY0", "--mode", mode}, display_) == 0; }
    bool switchOff() { return tool("xrandr", {"--output", "DUMMY0", "--off"}, display_) == 0; }

private:
    QProcess server_;
    QString display_;
};

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<devserver::DevServer> server;
    testtools::HeldPort port{true};
    QProcess player;
    QByteArray err;
    QStringList reports; // the error logs the player sent on its session

    QString faultFile() const { return dir->filePath("fault"); }

    void startServer() {
        devserver::Options o;
        o.sceneFolder = dir->filePath("scene");
        o.port = port.port();
        o.pingIntervalMs = 500;
        server = std::make_unique<devserver::DevServer>(o);
        QVERIFY(server->listen());
        connect(server.get(), &devserver::DevServer::screenMessage, this, [this](const QJsonObject& m) {
            if (m.value("type").toString() == "log")
                reports << m.value("message").toString();
        });
    }

    // The program as the Run key starts it: the supervisor, which starts the player.
    // `freshSettings`: the connection settings alone, as a screen set up a moment ago has them.
    void startProgram(const QStringList& env = {}, const QString& program = PANOPLY_EXE, bool freshSettings = true) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_DATA_HOME", dir->filePath("xdg-data"));
        e.insert("XDG_STATE_HOME", dir->filePath("xdg-state"));
        e.insert("XDG_CONFIG_HOME", dir->filePath("xdg-config"));
        e.insert("QT_LOGGING_RULES", "panoply.timing=true");
        e.insert("PANOPLY_TEST_FAULT_FILE", faultFile());
        for (const QString& kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        if (program != PANOPLY_EXE)
            e.remove("LD_PRELOAD"); // the sanitizers' runtime is for the test build alone
        player.setProcessEnvironment(e);
        if (freshSettings)
            writeText(dir->filePath("xdg-data/com.brindle.panoply/settings.json"),
                  QStringLiteral(R"({"config": {"server": {"host": "127.0.0.1", "port": %1, "tls": false},
                      "code": "DEMO0001", "password": "demo"}})")
                      .arg(port.port())
                      .toUtf8());
        player.start(program, {});
        QVERIFY(player.waitForStarted());
    }
    bool untilLogged(const QByteArray& line, int after = 0, int ms = 60000) {
        return QTest::qWaitFor(
            [&] {
                err += player.readAllStandardError();
                return err.indexOf(line, after) >= 0;
            },
            ms);
    }
    // The process ids of the players the supervisor started, in order.
    QList<qint64> players() {
        err += player.readAllStandardError();
        QList<qint64> pids;
        static const QRegularExpression started("\\[supervisor\\] started the player \\(pid (\\d+)\\)");
        for (auto it = started.globalMatch(QString::fromUtf8(err)); it.hasNext();)
            pids << it.next().captured(1).toLongLong();
        return pids;
    }
    bool screenShows(QRgb colour, int ms = 30000) {
        return QTest::qWaitFor(
            [&] {
                const QImage shot = grabScreen(dir->filePath("shot.png"));
                return !shot.isNull() && near(shot.pixel(1700, 900), colour, 12) && near(shot.pixel(200, 900), colour, 12);
            },
            ms);
    }

    // A window manager on the test's display (openbox), ended with the returned object; none
    // when it did not start.
    std::shared_ptr<QProcess> windowManager() {
        auto wm = std::shared_ptr<QProcess>(new QProcess, [](QProcess* p) {
            p->terminate();
            p->waitForFinished(10000);
            delete p;
        });
        wm->setProcessEnvironment(toolEnvironment());
        wm->start("openbox", {});
        return wm->waitForStarted() ? wm : nullptr;
    }

    // The scene cached by an ordinary run, the program stopped and the server gone.
    void cacheScene() {
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        const QString settings = dir->filePath("xdg-data/com.brindle.panoply/settings.json");
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile f(settings);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("last_config");
            },
            10000));
        player.terminate();
        QVERIFY(player.waitForFinished(20000));
        server.reset();
        err.clear();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        err.clear();
        reports.clear();
        const QString scene = dir->filePath("scene");
        QDir().mkpath(scene + "/media");
        QVERIFY(savePicture(scene + "/media/wall.png", QColor(20, 160, 60)));
        writeText(scene + "/scene.json", R"({"background": {"type": "image", "image": {"media_id": "wall.png"}},
            "components": [{"id": "hello", "type": "text", "x": 0.1, "y": 0.1, "content": "Hello",
                            "font_size": 0.05, "color": "white"}]})");
    }
    void cleanup() {
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished();
        }
        server.reset();
        dir.reset();
    }

    // However the player ends abnormally, the supervisor starts it again within seconds, and
    // the new player shows the cached scene on the screen with the server gone.
    void comesBackAfterAnAbnormalEnd_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("killed") << QByteArray() << QByteArray("killed by signal 9");
        QTest::newRow("abort") << QByteArray("abort") << QByteArray("ended abnormally");
        QTest::newRow("segfault") << QByteArray("segv") << QByteArray("ended abnormally");
        QTest::newRow("graphics device lost")
            << QByteArray("graphics") << QByteArray("[main] the graphics device failed: device lost (test)");
        // What the store accepted before is written before the run ends.
        QTest::newRow("graphics device lost with a write pending")
            << QByteArray("write-then-graphics")
            << QByteArray("[main] the graphics device failed: device lost (test)");
    }
    void comesBackAfterAnAbnormalEnd() {
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, logged);
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        const QList<qint64> first = players();
        QCOMPARE(first.size(), 1);
        QVERIFY(first[0] != player.processId()); // the player is the supervisor's child

        server.reset(); // from here on only the cache can show the scene
        const int mark = int(err.size());
        QElapsedTimer since;
        since.start();
        if (fault.isEmpty())
            QCOMPARE(::kill(pid_t(first[0]), SIGKILL), 0);
        else
            writeText(faultFile(), fault);
        QVERIFY2(untilLogged(logged, mark), err.constData());
        QVERIFY2(untilLogged("scene live generation=", mark), err.constData());
        const qint64 back = since.elapsed();
        const QList<qint64> now = players();
        QCOMPARE(now.size(), 2);
        QVERIFY(now[1] != first[0]);
        QVERIFY2(::kill(pid_t(first[0]), 0) != 0, "the old player still runs");
        QVERIFY2(back < 15000, qPrintable(QString::number(back)));
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        QVERIFY(player.state() == QProcess::Running);
        if (fault == "write-then-graphics")
            QCOMPARE(QFileInfo(dir->filePath("xdg-data/com.brindle.panoply/fault-write")).size(), qint64(16 << 20));
    }

    // The supervisor only waits, for months: none of the player's libraries (Qt, the graphics
    // driver, the media and network libraries) is in its memory, while the player has them.
    void theSupervisorWaitsWithoutThePlayersLibraries() {
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        const auto maps = [](qint64 pid) {
            QFile f(QStringLiteral("/proc/%1/maps").arg(pid));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray supervisor = maps(player.processId()), child = maps(players().value(0));
        QVERIFY(child.contains("libpanoply-player.so") && child.contains("libQt6Quick"));
        // What a sanitizer run preloads into every process is no load of the supervisor's.
        const QByteArray preloaded = qgetenv("PANOPLY_TEST_PRELOAD");
        for (const char* lib : {"libQt6", "libpanoply-player", "libGL", "libEGL", "dri/", "libav", "libgst", "libssl"})
            QVERIFY2(!supervisor.contains(lib) || preloaded.contains(lib), lib);
    }

    // A damaged install: the program without its player module. The supervisor holds on (its
    // back-off), and the player's log says why, not only its exit status; no module is looked
    // for on a search path (a library path that holds one is not used).
    void aMissingPlayerModuleIsLoggedAndBackedOff() {
        const QString folder = dir->filePath("damaged");
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + "/panoply";
        QVERIFY(QFile::copy(PANOPLY_EXE, program));
        startProgram({"LD_LIBRARY_PATH=" + QFileInfo(PANOPLY_EXE).absolutePath()}, program);
        QVERIFY2(untilLogged("2 times in a row within 60 s of its start, backing off"), err.constData());
        QVERIFY(err.contains("[main] the player cannot start: no player module (" + folder.toUtf8()));
        QVERIFY(player.state() == QProcess::Running);
        QFile log(dir->filePath("xdg-state/com.brindle.panoply/logs/panoply.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("[main] the player cannot start: no player module"));
    }

    // A push whose scene cannot be built, then a kill: the new start cannot build the stored
    // content either, and shows the last one that went live, from its cached files.
    void aBrokenPushNeverDarkensARestart() {
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        writeText(dir->filePath("scene/scene.json"),
                  R"({"background": {"type": "image", "image": {"media_id": "wall.png"}}, "components": "none"})");
        QVERIFY2(untilLogged("scene build failed: scene components is not a list"), err.constData());
        const QString settings = dir->filePath("xdg-data/com.brindle.panoply/settings.json");
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile f(settings);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("last_live");
            },
            10000));
        server.reset();
        const int mark = int(err.size());
        QCOMPARE(::kill(pid_t(players().value(0)), SIGKILL), 0);
        QVERIFY2(untilLogged("cannot be shown: showing the last content that went live (version 1)", mark),
                 err.constData());
        QVERIFY2(untilLogged("scene live generation=", mark), err.constData());
        QCOMPARE(players().size(), 2);
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        // Its files stay: a further restart shows it again.
        QCOMPARE(QDir(dir->filePath("xdg-data/com.brindle.panoply/media")).entryList(QDir::Files).size(), 1);
    }

    // A schedule kept by the screen, offline, with its clock a day on (libfaketime): the entry
    // due at a boundary shows by its pixels within a second of it, never before, and no frame
    // in between is black. On the shipped build too when there is one.
    void aScheduledChangeShowsOnTimeOffline_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("test build") << QString(PANOPLY_EXE);
        const QString shipped = qEnvironmentVariable("PANOPLY_SHIPPED_PROGRAM");
        if (QFileInfo(shipped).isExecutable())
            QTest::newRow("shipped build") << shipped;
    }
    void aScheduledChangeShowsOnTimeOffline() {
        QFETCH(QString, program);
        const QString faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
        if (!QFileInfo::exists(faketime))
            QSKIP("no libfaketime (scripts/setup --tests installs faketime)");
        // The boundary: 25 s from now, on tomorrow's clock; the window is daily, in UTC.
        const qint64 boundary = (QDateTime::currentMSecsSinceEpoch() / 1000 + 25) * 1000;
        const QString from = QDateTime::fromMSecsSinceEpoch(boundary, Qt::UTC).toString("HH:mm:ss");
        const QString to = QDateTime::fromMSecsSinceEpoch(boundary + 3600000, Qt::UTC).toString("HH:mm:ss");
        writeText(dir->filePath("scene/scene.json"),
                  QStringLiteral(R"({"data": {"background": {"type": "image", "image": {"media_id": "wall.png"}}},
                      "schedule": {"time_zone": "UTC", "entries": [{"id": "lunch",
                        "data": {"background": {"type": "color", "color": "#d01010"}},
                        "windows": [{"from": "%1", "to": "%2"}]}]}})")
                      .arg(from, to)
                      .toUtf8());
        cacheScene();
        QStringList env{"FAKETIME=+86400", "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_NO_CACHE=1"};
        const QString preload = program == PANOPLY_EXE ? qEnvironmentVariable("LD_PRELOAD") : QString();
        env << "LD_PRELOAD=" + (preload.isEmpty() ? faketime : preload + " " + faketime);
        startProgram(env, program, false);
        QVERIFY2(untilLogged("schedule: showing the content's own scene"), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        const qint64 wait = boundary - 4000 - QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(wait > 0, qPrintable(QString::number(wait)));
        QTest::qWait(int(wait));
        // Frame k was captured 40 k ms after the first; the frames land in the file as taken.
        const QString file = dir->filePath("rec.rgb");
        qint64 started = -1;
        const Recording rec = record(file, 8, [&] {
            (void)QTest::qWaitFor(
                [&] {
                    const qint64 frames = QFileInfo(file).size() / Recording::kFrameBytes;
                    if (frames > 0)
                        started = QDateTime::currentMSecsSinceEpoch() - (frames - 1) * 40;
                    return started >= 0;
                },
                5000);
        });
        QVERIFY(started > 0 && rec.count() > 150);
        int firstRed = -1;
        for (int i = 0; i < rec.count(); ++i) {
            const QRgb px = rec.at(i, 0.9, 0.8);
            const bool red = near(px, qRgb(0xd0, 0x10, 0x10), 30), green = near(px, qRgb(20, 160, 60), 30);
            QVERIFY2(red || green, qPrintable(QString("frame %1: %2").arg(i).arg(QColor(px).name())));
            if (red && firstRed < 0)
                firstRed = i;
            QVERIFY2(!green || firstRed < 0, qPrintable(QString("green again at frame %1").arg(i)));
        }
        QVERIFY(firstRed >= 0);
        // The change within a second of the boundary, and not before it.
        const qint64 shownAt = started + firstRed * 40;
        qInfo("the scheduled change showed %lld ms after its boundary", shownAt - boundary);
        QVERIFY2(shownAt >= boundary - 300 && shownAt <= boundary + 1000,
                 qPrintable(QString("shown %1 ms after the boundary").arg(shownAt - boundary)));
        QVERIFY2(untilLogged("schedule: showing entry \"lunch\""), err.constData());
        QCOMPARE(players().size(), 1);
    }

    // Started inside a power window: black from the first frame, the display asked to sleep
    // (where the X server has DPMS; the log says so where it has not); a click lights the
    // screen with the scene due.
    void aPowerWindowIsBlackUntilATouch() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString from = QDateTime::fromMSecsSinceEpoch(now - 60000, Qt::UTC).toString("HH:mm:ss");
        const QString to = QDateTime::fromMSecsSinceEpoch(now + 3600000, Qt::UTC).toString("HH:mm:ss");
        writeText(dir->filePath("scene/scene.json"),
                  QStringLiteral(R"({"data": {"background": {"type": "image", "image": {"media_id": "wall.png"}}},
                      "schedule": {"time_zone": "UTC", "power": [{"from": "%1", "to": "%2"}]}})")
                      .arg(from, to)
                      .toUtf8());
        startServer();
        startProgram();
        QVERIFY2(untilLogged("schedule: display off (a power window)"), err.constData());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += player.readAllStandardError();
                         return err.contains("[main] display asked to sleep") ||
                                err.contains("the display cannot be put to sleep (the stage shows black): ");
                     },
                     20000),
                 err.constData());
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QVERIFY(screenShows(qRgb(0, 0, 0)));
        QCOMPARE(tool("xdotool", {"mousemove", "960", "540", "click", "1"}), 0);
        QVERIFY2(untilLogged("a touch lit the screen for 2 minutes"), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
    }

    // A playlist of a good clip, a damaged one (an MP4 header and then noise) and another good
    // one: the damaged one is reported and skipped, and the second good clip gets its turn on
    // the screen (red, then blue). Also on the shipped build when there is one
    // (PANOPLY_SHIPPED_PROGRAM): what the sanitizers' allocator hides can show only there.
    void damagedClipCostsTheNextOneNothing_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("test build") << QString(PANOPLY_EXE);
        const QString shipped = qEnvironmentVariable("PANOPLY_SHIPPED_PROGRAM");
        if (QFileInfo(shipped).isExecutable())
            QTest::newRow("shipped build") << shipped;
    }
    void damagedClipCostsTheNextOneNothing() {
        QFETCH(QString, program);
        const QString media = dir->filePath("scene/media");
        auto clip = [&](const QString& name, const char* colour) {
            QCOMPARE(tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                  QString("color=c=%1:s=320x180:r=25:d=1.5").arg(colour), "-c:v",
                                                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                                  media + "/" + name}),
                     0);
        };
        clip("red.mp4", "red");
        clip("blue.mp4", "blue");
        QFile good(media + "/red.mp4");
        QVERIFY(good.open(QIODevice::ReadOnly));
        QByteArray damaged = good.read(1024);
        for (int i = 0; i < 200000; ++i)
            damaged += char((i * 7919) >> 3);
        writeText(media + "/damaged.mp4", damaged);
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "navy"},
            "components": [{"id": "reel", "type": "video", "media_ids": ["red.mp4", "damaged.mp4", "blue.mp4"],
                            "x": 0, "y": 0, "w": 1.7778, "h": 1, "fit": "cover"}]})");
        startServer();
        startProgram({"QT_MEDIA_BACKEND=gstreamer"}, program);
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        bool red = false, blue = false;
        const bool both = QTest::qWaitFor(
            [&] {
                const QImage shot = grabScreen(dir->filePath("shot.png"));
                if (shot.isNull())
                    return false;
                red = red || near(shot.pixel(960, 540), qRgb(255, 0, 0), 40);
                blue = blue || near(shot.pixel(960, 540), qRgb(0, 0, 255), 40);
                return red && blue;
            },
            40000);
        err += player.readAllStandardError();
        QVERIFY2(both, qPrintable(QString("red %1 blue %2\n").arg(red).arg(blue) + reports.join('\n')));
        (void)QTest::qWaitFor([&] { return reports.join('\n').contains("damaged.mp4"); }, 15000);
        const QString said = reports.join('\n');
        QVERIFY2(!said.contains("blue.mp4"), qPrintable(said));
        QVERIFY2(said.contains("damaged.mp4"), qPrintable(said));
    }

    // A tapped picture opens the viewer: the picture fitted in the middle and the scene around
    // it dimmed by the backdrop (#000000b8 over the light grey background), as the screen shows
    // it once the 0.25 s fade has run.
    void viewerDimsTheScene() {
        const QString media = dir->filePath("scene/media");
        QVERIFY(savePicture(media + "/pic.png", QColor(220, 30, 30), {64, 48}));
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "silver"},
            "components": [{"id": "pic", "type": "image", "media_id": "pic.png", "x": 0.05, "y": 0.05,
                            "w": 0.2, "h": 0.15, "popup_enabled": true, "popup": {"title": "Red"}}]})");
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        const QString shotPath = dir->filePath("viewer.png");
        QVERIFY(QTest::qWaitFor([&] { return near(grabScreen(shotPath).pixel(1800, 1000), qRgb(192, 192, 192), 8); }, 20000));
        // The picture's middle: 0.05 + 0.1 of the short side across, 0.05 + 0.075 down.
        QCOMPARE(tool("xdotool", {"mousemove", "162", "135", "click", "1"}), 0);
        QTest::qWait(1500);
        const QImage shot = grabScreen(shotPath);
        QVERIFY(!shot.isNull());
        const QRgb dimmed = qRgb(54, 54, 54); // 192 × (1 − 0xb8 / 255)
        QVERIFY2(near(shot.pixel(1800, 1000), dimmed, 10) && near(shot.pixel(100, 1000), dimmed, 10),
                 qPrintable(QString("corner %1").arg(QColor(shot.pixel(1800, 1000)).name())));
        QVERIFY2(near(shot.pixel(960, 540), qRgb(220, 30, 30), 16),
                 qPrintable(QString("middle %1").arg(QColor(shot.pixel(960, 540)).name())));
    }

    // Inside components, recorded from outside the program at 25 frames a second: a carousel in
    // its slides and transitions and a two-clip playlist moving on never show an empty box
    // (the background's colour) where a picture was.
    void componentsNeverShowAnEmptyBox() {
        const QString media = dir->filePath("scene/media");
        for (const auto& [name, colour] : {std::pair{"a.png", QColor(220, 30, 30)}, std::pair{"b.png", QColor(30, 200, 60)}}) {
            QVERIFY(savePicture(media + "/" + name, colour, {64, 64}));
        }
        for (const auto& [name, colour] : {std::pair{"y.mp4", "yellow"}, std::pair{"m.mp4", "magenta"}})
            QCOMPARE(tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     QString("color=c=%1:s=320x180:r=25:d=1").arg(colour), "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", media + "/" + name}),
                     0);
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "navy"},
            "components": [
              {"id": "gallery", "type": "carousel", "media_ids": ["a.png", "b.png"], "x": 0.05, "y": 0.1,
               "w": 0.6, "h": 0.6, "interval": 2},
              {"id": "reel", "type": "video", "media_ids": ["y.mp4", "m.mp4"], "x": 0.5, "y": 0.1,
               "w": 0.6, "h": 0.6}]})");
        startServer();
        startProgram({"QT_MEDIA_BACKEND=gstreamer"});
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QTest::qWait(1000);
        const Recording shots = record(dir->filePath("frames.rgb"), 7);
        const int frames = shots.count();
        QVERIFY2(frames > 100, qPrintable(QString::number(frames)));
        auto at = [&](int frame, double x, double y) { return shots.at(frame, x, y); };
        int emptyCarousel = 0, emptyVideo = 0;
        for (int i = 0; i < frames; ++i) {
            // The boxes' middles (1920 x 1080: x of the width, sizes of the short side): the
            // carousel's at 0.05 × 1920 + 0.3 × 1080, the video's at 0.5 × 1920 + 0.3 × 1080.
            if (near(at(i, (0.05 * 1920 + 0.3 * 1080) / 1920, 0.4), qRgb(0, 0, 128), 40))
                ++emptyCarousel;
            if (near(at(i, (0.5 * 1920 + 0.3 * 1080) / 1920, 0.4), qRgb(0, 0, 128), 40))
                ++emptyVideo;
        }
        QVERIFY2(emptyCarousel == 0 && emptyVideo == 0,
                 qPrintable(QString("of %1 frames: carousel empty in %2, video box empty in %3")
                                .arg(frames)
                                .arg(emptyCarousel)
                                .arg(emptyVideo)));
    }

    // A picture zoomed in place swaps in its larger picture, and the viewer pages to its next
    // picture, each decoded from a large file meanwhile: recorded from outside at 25 frames a
    // second, the picture's place never shows what is behind it.
    void zoomAndPagingKeepAPicture() {
        const QString media = dir->filePath("scene/media");
        auto picture = [&](const QString& name, QColor colour, QSize size) {
            QVERIFY(savePicture(media + "/" + name, colour, size));
        };
        picture("small.png", QColor(220, 30, 30), {64, 48});
        picture("large.png", QColor(230, 40, 40), {4000, 3000});
        picture("next.png", QColor(30, 200, 60), {4000, 3000});
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "navy"},
            "components": [
              {"id": "zoom", "type": "image", "media_id": "small.png", "x": 0.05, "y": 0.3, "w": 0.4, "h": 0.3,
               "popup_enabled": true, "popup": {"media_id": "large.png"}},
              {"id": "pages", "type": "image", "media_id": "small.png", "x": 0.6, "y": 0.3, "w": 0.4, "h": 0.3,
               "popup_enabled": true, "popup": {"title": "两张", "image_ids": ["small.png", "next.png"]}}]})");
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QTest::qWait(500);
        // `inside` tells whether a sample is the picture.
        auto recordWhile = [&](const std::function<void()>& act, double x, double y,
                               const std::function<bool(QRgb)>& inside) -> QString {
            const Recording shots = record(dir->filePath("frames.rgb"), 3, act);
            int outside = 0;
            for (int i = 0; i < shots.count(); ++i)
                outside += inside(shots.at(i, x, y)) ? 0 : 1;
            return shots.count() < 50 ? QString("%1 frames").arg(shots.count())
                   : outside ? QString("%1 of %2 frames without the picture").arg(outside).arg(shots.count())
                             : QString();
        };
        auto isRed = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; };
        // The zoomed picture's middle: 0.05 × 1920 + 0.2 × 1080 across, 0.3 + 0.15 down.
        const double zx = (0.05 * 1920 + 0.2 * 1080) / 1920, zy = 0.45;
        QString zoomed = recordWhile(
            [&] { tool("xdotool", {"mousemove", QString::number(int(zx * 1920)), QString::number(int(zy * 1080)), "click", "1"}); },
            zx, zy, isRed);
        QVERIFY2(zoomed.isEmpty(), qPrintable("zoom: " + zoomed));
        QTest::qWait(9000); // the zoom returns by itself
        // The viewer: open it on the second picture, then page to the next one.
        const double px = (0.6 * 1920 + 0.2 * 1080) / 1920;
        tool("xdotool", {"mousemove", QString::number(int(px * 1920)), QString::number(int(zy * 1080)), "click", "1"});
        QVERIFY(QTest::qWaitFor([&] { return isRed(grabScreen(dir->filePath("v.png")).pixel(960, 540)); }, 10000));
        QString paged = recordWhile([&] { tool("xdotool", {"mousemove", "1872", "540", "click", "1"}); }, 0.5, 0.5,
                                    [&](QRgb c) { return isRed(c) || (qGreen(c) > 150 && qRed(c) < 90); });
        QVERIFY2(paged.isEmpty(), qPrintable("paging: " + paged));
        QVERIFY(near(grabScreen(dir->filePath("v.png")).pixel(960, 540), qRgb(30, 200, 60), 20));
    }

    // The screen set to another resolution and back, on a real X server, with no window manager
    // (a bare kiosk) and with one: the window covers the screen each time, and the scene is laid
    // out for it (a picture at the bottom right is where that corner is now).
    void windowFollowsItsScreen_data() {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("a window manager") << true;
    }
    void windowFollowsItsScreen() {
        QFETCH(bool, windowManager);
        ChangingDisplay x(dir->path());
        QVERIFY2(!x.name().isEmpty(), "Xorg with the dummy driver did not start (scripts/setup --tests installs it)");
        QProcess wm;
        const auto endWm = qScopeGuard([&] {
            wm.kill();
            wm.waitForFinished();
        });
        if (windowManager) {
            wm.setProcessEnvironment(toolEnvironment(x.name()));
            wm.start("openbox", {});
            QVERIFY2(wm.waitForStarted(), "openbox did not start (scripts/setup --tests installs it)");
            QTest::qWait(1000);
        }
        const QString media = dir->filePath("scene/media");
        QVERIFY(savePicture(media + "/corner.png", QColor(220, 30, 30)));
        // 0.1 of the short side, its far corner at the window's (both modes are 16:9).
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "navy"},
            "components": [{"id": "corner", "type": "image", "media_id": "corner.png", "x": 0.94375, "y": 0.9,
                            "w": 0.1, "h": 0.1}]})");
        startServer();
        startProgram({"DISPLAY=" + x.name()});
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        auto geometry = [&] {
            QString out;
            tool("xdotool", {"search", "--onlyvisible", "--name", "^Panoply$", "getwindowgeometry"}, x.name(), &out);
            return out;
        };
        auto covers = [&](QSize size) {
            const QString want = QString("Geometry: %1x%2").arg(size.width()).arg(size.height());
            return QTest::qWaitFor(
                [&] {
                    if (!geometry().contains(want))
                        return false;
                    const QImage shot = grabScreen(dir->filePath("x.png"), size, x.name());
                    const int k = std::min(size.width(), size.height()) / 20; // half the picture
                    return !shot.isNull() && near(shot.pixel(size.width() - k, size.height() - k), qRgb(220, 30, 30), 30) &&
                           near(shot.pixel(size.width() - 3 * k, size.height() - 3 * k), qRgb(0, 0, 128), 30);
                },
                20000);
        };
        // The part both sizes share, recorded across each change: never a black frame, whether
        // the window is still at the old size or laid out anew.
        auto changeTo = [&](const QString& mode) {
            bool set = false;
            const Recording shots = record(dir->filePath("frames.rgb"), 4, [&] { set = x.setMode(mode); },
                                           {1280, 720}, x.name());
            QVERIFY(set);
            QVERIFY(shots.count() > 50);
            for (int i = 0; i < shots.count(); ++i)
                for (double fx : {0.1, 0.5, 0.9})
                    for (double fy : {0.1, 0.5, 0.9}) {
                        const QRgb c = shots.at(i, fx, fy);
                        QVERIFY2(qRed(c) + qGreen(c) + qBlue(c) > 40,
                                 qPrintable(QString("frame %1 black at %2,%3").arg(i).arg(fx).arg(fy)));
                    }
        };
        QVERIFY2(covers({1920, 1080}), qPrintable(geometry()));
        changeTo("1280x720");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(covers({1280, 720}), qPrintable(geometry()));
        changeTo("1920x1080");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(covers({1920, 1080}), qPrintable(geometry()));

        // No display at all for a while (the TV switched off): the program runs on, keeps its
        // session and takes new content meanwhile, and shows it when the display is back.
        int hellos = 0;
        connect(server.get(), &devserver::DevServer::screenMessage, this, [&](const QJsonObject& m) {
            hellos += m.value("type").toString() == "hello";
        });
        QVERIFY(x.switchOff());
        QTest::qWait(2000);
        QVERIFY(savePicture(media + "/corner2.png", QColor(30, 200, 60)));
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "navy"},
            "components": [{"id": "corner", "type": "image", "media_id": "corner2.png", "x": 0.94375, "y": 0.9,
                            "w": 0.1, "h": 0.1}]})");
        const int mark = int(err.size());
        server->reloadScene(true);
        QVERIFY2(untilLogged("scene live generation=", mark), err.constData() + mark);
        QTest::qWait(1000);
        QVERIFY(x.setMode("1920x1080"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QImage shot = grabScreen(dir->filePath("x.png"), {1920, 1080}, x.name());
                return geometry().contains("Geometry: 1920x1080") && !shot.isNull() &&
                       near(shot.pixel(1920 - 54, 1080 - 54), qRgb(30, 200, 60), 30);
            },
            20000));
        QCOMPARE(players().size(), 1); // the same player all along
        QCOMPARE(hellos, 0);           // and the same session
    }

    // A graphics API that cannot draw on this machine: the program moves to the next one by
    // itself, through its supervisor, and the cached scene is on the screen within 20 s of the
    // start, with the server gone; the log says what it fell back to, once. Frames that stop
    // (a render thread stuck in its driver) end the run, and the supervisor brings it back.
    void drawsOnTheNextGraphicsApi_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("no OpenGL on the machine")
            << QStringList{"LIBGL_DRIVERS_PATH=/nonexistent",
                           "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"}
            << QByteArray() << QByteArray("[main] OpenGL cannot draw (");
        QTest::newRow("Vulkan asked for and no Vulkan driver")
            << QStringList{"QSG_RHI_BACKEND=vulkan", "VK_ICD_FILENAMES=/nonexistent.json"} << QByteArray()
            << QByteArray("[main] Vulkan cannot draw (no Vulkan driver");
        QTest::newRow("a material that draws nothing, without a word")
            << QStringList{"PANOPLY_TEST_BLIND_API=opengl"} << QByteArray()
            << QByteArray("[main] OpenGL cannot draw (what the stage draws does not reach the screen: a sprite drawn "
                          "#ff8000 shows");
        QTest::newRow("a render thread stuck in its driver")
            << QStringList{} << QByteArray("stall")
            << QByteArray("[main] frames stopped: none reached the screen");
    }
    void drawsOnTheNextGraphicsApi() {
        QFETCH(QStringList, env);
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, logged);
        cacheScene();
        QElapsedTimer since;
        since.start();
        startProgram(env, PANOPLY_EXE, false);
        if (!fault.isEmpty()) {
            QVERIFY2(untilLogged("scene live generation="), err.constData());
            QVERIFY(screenShows(qRgb(20, 160, 60)));
            writeText(faultFile(), fault);
            since.restart();
        }
        QVERIFY2(untilLogged(logged), err.constData());
        QVERIFY2(untilLogged("scene live generation=", err.indexOf(logged)), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60), 20000 - int(since.elapsed())));
        QVERIFY2(since.elapsed() < (fault.isEmpty() ? 20000 : 40000),
                 qPrintable(QString::number(since.elapsed())));
        QCOMPARE(players().size(), 2);
        if (fault.isEmpty()) {
            QVERIFY2(untilLogged("; showing on "), err.constData());
            QCOMPARE(err.count("; showing on "), 1);
        }
        if (fault == "stall") {
            // Once is a moment, the same API again; twice on it, and the next API takes over.
            QVERIFY2(untilLogged("[main] OpenGL draws on ", err.indexOf(logged)), err.constData());
            const int mark = int(err.size());
            writeText(faultFile(), fault);
            QVERIFY2(untilLogged("the second time on this graphics API: it cannot draw", mark), err.constData());
            QVERIFY2(untilLogged("[main] Vulkan draws on ", mark), err.constData());
            QVERIFY(screenShows(qRgb(20, 160, 60)));
            QCOMPARE(players().size(), 3);
        }
        QVERIFY(player.state() == QProcess::Running);
    }

    // No graphics record can be written (here: a folder where the file belongs): the supervisor
    // carries the failed step to the next start, which draws on the next API, once.
    void ladderMovesWithoutAWritableRecord() {
        cacheScene();
        QVERIFY(QDir().mkpath(dir->filePath("xdg-state/com.brindle.panoply/graphics.json")));
        startProgram({"PANOPLY_TEST_BLIND_API=opengl"}, PANOPLY_EXE, false);
        QVERIFY2(untilLogged("[main] OpenGL cannot draw ("), err.constData());
        QVERIFY2(untilLogged("cannot keep the graphics record"), err.constData());
        QVERIFY2(untilLogged("scene live generation=", err.indexOf("OpenGL cannot draw")), err.constData());
        QVERIFY2(untilLogged("[main] Vulkan draws on "), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        QCOMPARE(players().size(), 2);
    }

    // The fallback's notice counts as told only once it went out on an online session: a run
    // that ends offline leaves it to the next one, which tells the server when it comes.
    void theServerHearsOfAFallbackTakenOffline() {
        cacheScene();
        startProgram({"PANOPLY_TEST_BLIND_API=opengl"}, PANOPLY_EXE, false);
        QVERIFY2(untilLogged("; showing on Vulkan"), err.constData());
        const int mark = int(err.size());
        QCOMPARE(::kill(pid_t(players().value(1)), SIGKILL), 0);
        QVERIFY2(untilLogged("; showing on Vulkan", mark), err.constData());
        startServer();
        QVERIFY2(QTest::qWaitFor([&] { return reports.join('\n').contains("; showing on Vulkan"); }, 30000),
                 qPrintable(reports.join('\n')));
        QCOMPARE(players().size(), 3);
    }

    // What Qt says of a failed device after the step drew (a driver reset or install makes the
    // device again) is no verdict on the step: the program stays where it is.
    void qtFailureLinesAfterTheVerdictMoveNothing() {
        cacheScene();
        startProgram({}, PANOPLY_EXE, false);
        QVERIFY2(untilLogged("[main] OpenGL draws on "), err.constData());
        writeText(faultFile(), "qt-failure-line");
        QVERIFY2(untilLogged("test fault: passed"), err.constData());
        QVERIFY2(!err.contains("cannot draw"), err.constData());
        QCOMPARE(players().size(), 1);
        QVERIFY(screenShows(qRgb(20, 160, 60)));
    }

    // A picture of the screen on the server's request: what the window shows (the scene's
    // colours where the scene has them), at the width asked or 960 by default, within its byte
    // bound; requests faster than one every two seconds share the next picture; none is taken
    // while the operator's password prompt is open.
    void screenshotOnTheServersRequest() {
        startServer();
        QList<QJsonObject> shots;
        connect(server.get(), &devserver::DevServer::screenMessage, this, [&](const QJsonObject& m) {
            if (m.value("type").toString() == "screenshot")
                shots << m;
        });
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        auto ask = [&](const QJsonValue& id, int maxWidth) {
            QJsonObject cmd{{"type", "cmd"}, {"action", "screenshot"}, {"id", id}};
            if (maxWidth > 0)
                cmd["max_width"] = maxWidth;
            server->broadcast(cmd);
        };
        auto picture = [](const QJsonObject& m) {
            const QString url = m.value("image").toString();
            const QString prefix = "data:image/jpeg;base64,";
            return url.startsWith(prefix) ? QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "JPEG")
                                          : QImage();
        };
        // The answers by their id (the server asks for pictures of its own too, after a push).
        auto answer = [&](const QJsonValue& id) {
            QJsonObject found;
            (void)QTest::qWaitFor(
                [&] {
                    for (const QJsonObject& m : shots)
                        if (m.value("id") == id)
                            found = m;
                    return !found.isEmpty();
                },
                20000);
            return found;
        };
        ask("first", 480);
        const QJsonObject one = answer("first");
        QCOMPARE(one.value("width").toInt(), 480);
        QCOMPARE(one.value("height").toInt(), 270);
        QVERIFY(one.value("image").toString().size() <= 1 << 20);
        const QImage first = picture(one);
        QCOMPARE(first.size(), QSize(480, 270));
        QVERIFY(near(first.pixel(425, 225), qRgb(20, 160, 60), 30)); // the wall, beside the text
        const QString firstText = one.value("taken_at").toString();
        const QDateTime firstAt = QDateTime::fromString(firstText, Qt::ISODateWithMs);
        QVERIFY2(firstAt.isValid() && firstText.contains(QRegularExpression("([+-]\\d\\d:\\d\\d|Z)$")),
                 qPrintable(firstText));

        // Two at once, soon after: answered together with the next picture, two seconds on.
        ask(QJsonObject{{"n", 2}}, 0);
        ask(3, 4000);
        const QJsonObject two = answer(QJsonObject{{"n", 2}}), three = answer(3);
        QCOMPARE(two.value("taken_at"), three.value("taken_at"));
        QVERIFY(firstAt.msecsTo(QDateTime::fromString(two.value("taken_at").toString(), Qt::ISODateWithMs)) >= 1900);
        QCOMPARE(two.value("width").toInt(), 960);    // the default
        QCOMPARE(three.value("width").toInt(), 1920); // never above the window's own
        QCOMPARE(picture(three).size(), QSize(1920, 1080));

        // The operator's prompt open (five taps in the top-right corner): no picture.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(tool("xdotool", {"mousemove", "1910", "10", "click", "1"}), 0);
            QTest::qWait(150);
        }
        QTest::qWait(500);
        ask("while open", 480);
        const QJsonObject refused = answer("while open");
        QCOMPARE(refused.value("error").toString(), QString("the configuration panel is open"));
        QVERIFY(!refused.contains("image"));
    }

    // What a fleet's server hears: a status after the hello (the graphics API that draws, the
    // content shown, under 4 KiB), another when the content changes, one in answer to "status";
    // the local log in answer to "logs" (a line the test caused in it, no secret and nothing
    // the operator typed, within its byte bound), a second request within 5 s refused.
    void statusAndLogsOnTheSession() {
        startServer();
        QList<QJsonObject> statuses, logs;
        connect(server.get(), &devserver::DevServer::screenMessage, this, [&](const QJsonObject& m) {
            if (m.value("type").toString() == "status")
                statuses << m;
            if (m.value("type").toString() == "logs")
                logs << m;
        });
        startProgram();
        QVERIFY2(QTest::qWaitFor([&] { return !statuses.isEmpty(); }, 30000), err.constData());
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QVERIFY(QTest::qWaitFor([&] { return statuses.last()["showing"].toObject()["version"].toDouble() >= 1; }, 20000));
        const QJsonObject first = statuses.last();
        const QByteArray firstText = QJsonDocument(first).toJson(QJsonDocument::Compact);
        QVERIFY2(firstText.size() < 4096, firstText.constData());
        qInfo("a status as sent (%d bytes): %s", int(firstText.size()), firstText.constData());
        QCOMPARE(first["graphics"].toObject()["api"].toString(), QString("OpenGL"));
        QCOMPARE(first["version"].toString(), QString(PANOPLY_VERSION_TEXT));
        QVERIFY(first["restarts"].toObject()["player_starts"].toInt() == 1);
        QVERIFY(first["display"].toObject()["width"].toDouble() == 1920 && first["display"].toObject()["on"].toBool());
        QVERIFY(first["clock"].toObject()["trusted"].toBool());
        QVERIFY(first["started_at"].toString().contains(QRegularExpression("([+-]\\d\\d:\\d\\d|Z)$")));

        // A new scene, with a component the screen does not know: a status at once, and a line
        // in the log.
        const int before = int(statuses.size());
        writeText(dir->filePath("scene/scene.json"), R"({"background": {"type": "color", "color": "navy"},
            "components": [{"id": "k", "type": "kaleidoscope"}]})");
        server->command("push");
        QVERIFY(QTest::qWaitFor([&] { return statuses.size() > before && statuses.last()["showing"].toObject()["version"].toDouble() >= 2; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return statuses.last()["errors"].toObject()["last_hour"].toInt() >= 0; }, 1000));

        server->broadcast(QJsonObject{{"type", "cmd"}, {"action", "status"}, {"id", "s1"}});
        QVERIFY(QTest::qWaitFor([&] { return !statuses.isEmpty() && statuses.last()["id"] == QJsonValue("s1"); }, 10000));

        // The operator's prompt, and a password typed into it.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(tool("xdotool", {"mousemove", "1910", "10", "click", "1"}), 0);
            QTest::qWait(150);
        }
        QTest::qWait(800);
        QCOMPARE(tool("xdotool", {"type", "--delay", "40", "Zq9typed"}), 0);
        server->broadcast(QJsonObject{{"type", "cmd"}, {"action", "logs"}, {"id", 7}});
        QVERIFY(QTest::qWaitFor([&] { return !logs.isEmpty(); }, 10000));
        const QJsonObject got = logs.last();
        QCOMPARE(got["id"].toInt(), 7);
        const QString lines = got["lines"].toVariant().toStringList().join('\n');
        QVERIFY2(lines.contains("unknown component type: kaleidoscope"), qPrintable(lines.right(2000)));
        QVERIFY2(lines.contains("[supervisor] started the player"), qPrintable(lines.left(2000)));
        QVERIFY(!lines.contains("Zq9typed"));
        QVERIFY(!lines.contains("\"demo\"") && !lines.contains(" demo"));
        QCOMPARE(got["truncated"].toBool(), false);
        // Too soon, then a small bound.
        server->broadcast(QJsonObject{{"type", "cmd"}, {"action", "logs"}, {"id", 8}});
        QVERIFY(QTest::qWaitFor([&] { return logs.size() == 2; }, 10000));
        QVERIFY2(logs.last()["error"].toString().contains("5 s"), qPrintable(logs.last()["error"].toString()));
        QTest::qWait(5200);
        server->broadcast(QJsonObject{{"type", "cmd"}, {"action", "logs"}, {"id", 9}, {"max_bytes", 300}});
        QVERIFY(QTest::qWaitFor([&] { return logs.size() == 3; }, 10000));
        QCOMPARE(logs.last()["truncated"].toBool(), true);
        QVERIFY(logs.last()["lines"].toVariant().toStringList().join('\n').toUtf8().size() <= 300);
    }

    // A window closed by the system (Alt+F4 through a window manager) is no ordinary end: the
    // supervisor starts the player again and the scene comes back.
    void windowClosedBySystemIsAnswered() {
        const auto wm = windowManager();
        QVERIFY(wm);
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        const int mark = int(err.size());
        QCOMPARE(tool("xdotool", {"key", "alt+F4"}), 0);
        QVERIFY2(untilLogged("[main] the window was closed by the system", mark), err.constData());
        QVERIFY2(untilLogged("scene live generation=", mark), err.constData());
        QCOMPARE(players().size(), 2);
        QVERIFY(screenShows(qRgb(20, 160, 60)));
        QVERIFY(player.state() == QProcess::Running);
    }

    // The windowed mode, for a person at a desk with a window manager: a normal window of the
    // size asked, not full-screen, which Alt+F4 closes for good, with nothing left running.
    void windowedModeClosesLikeAnyWindow() {
        const auto wm = windowManager();
        QVERIFY(wm);
        startServer();
        startProgram({"PANOPLY_WINDOWED=800x600"});
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        QString geometry;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QProcess p;
                p.setProcessEnvironment(toolEnvironment());
                p.start("xdotool", {"search", "--onlyvisible", "--name", "^Panoply \\(windowed\\)$", "getwindowgeometry"});
                p.waitForFinished(5000);
                geometry = QString::fromUtf8(p.readAllStandardOutput());
                return geometry.contains("Geometry: 800x600");
            },
            20000));
        const QImage shot = grabScreen(dir->filePath("desk.png"));
        QVERIFY(!shot.isNull() && !near(shot.pixel(1900, 1060), qRgb(20, 160, 60), 30)); // not covering the screen
        // Alt+F4 to the window, as a person closes it (again while the window manager is still
        // giving it the focus).
        const bool ended = QTest::qWaitFor(
            [&] {
                (void)tool("xdotool", {"search", "--onlyvisible", "--name", "^Panoply \\(windowed\\)$", "windowactivate",
                                       "--sync", "key", "alt+F4"});
                return player.waitForFinished(1000);
            },
            20000);
        err += player.readAllStandardError();
        QVERIFY2(ended, err.constData());
        QCOMPARE(player.exitCode(), 0);
        QCOMPARE(players().size(), 1);
        QVERIFY2(::kill(pid_t(players().value(0)), 0) != 0, "the player still runs");
    }

    // An ordinary end (what exit_app does) is no crash: nothing starts again, and the program
    // ends with status 0. A stop request to the program ends the player with it.
    void ordinaryEndsAreNotAnswered() {
        startServer();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        writeText(faultFile(), "exit_app");
        const bool ended = player.waitForFinished(20000);
        err += player.readAllStandardError();
        QVERIFY2(ended, err.constData());
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QVERIFY2(err.contains("[supervisor] the player ended (exit status 0): not started again"), err.constData());
        QCOMPARE(players().size(), 1);

        err.clear();
        startProgram();
        QVERIFY2(untilLogged("scene live generation="), err.constData());
        const qint64 child = players().value(0);
        player.terminate();
        QVERIFY(player.waitForFinished(20000));
        QCOMPARE(player.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return ::kill(pid_t(child), 0) != 0; }, 10000));
    }
};

QTEST_MAIN(ProgramTest)
#include "test_program.moc"
