// The watchdog's timing on an injected clock, and the autostart host commands.

#include "Commands.h"
#include "GraphicsCheck.h"
#include "GraphicsLadder.h"
#include "Supervisor.h"
#include "TestTools.h"
#include "WatchdogLoop.h"
#include "DisplayAwake.h"

#include <QDBusConnection>
#include <QProcess>
#include <QScopeGuard>

#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace panoply;
using namespace panoply::host;
using namespace std::chrono_literals;
using Clock = Watchdog::Clock;

// The desktop's screen saver, as far as holding it off goes.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        calls << QString("Inhibit %1: %2").arg(application, reason);
        return 42;
    }
    void UnInhibit(uint cookie) { calls << QString("UnInhibit %1").arg(cookie); }
};

class WatchdogTest : public QObject {
    Q_OBJECT

    struct Rig {
        Clock::time_point t0 = Clock::time_point(1000h);
        Watchdog record{t0};
        int reloads = 0, restarts = 0;
        QStringList lines;
        WatchdogLoop loop{record, [this] { ++reloads; }, [this] { ++restarts; },
                          [this](const char* l) { lines << QString::fromUtf8(l); }};
        // Checks every 15 s from the start; gives the check number that reloaded first.
        int firstReloadCheck(int maxChecks) {
            for (int i = 1; i <= maxChecks; ++i)
                if (loop.check(t0 + i * WatchdogLoop::kCheckInterval) == WatchdogLoop::Action::Reload)
                    return i;
            return -1;
        }
    };

private slots:
    // The ladder of graphics APIs: each step found wanting is tried no more, the next start takes
    // the next one, and the record holds across starts until what it was found on changes.
    void graphicsLadderMovesOnAndRemembers() {
        QTemporaryDir dir;
        const QString file = dir.filePath("graphics.json");
        const QStringList ladder = graphicsLadder({});
#ifdef Q_OS_WIN
        QCOMPARE(ladder, (QStringList{"d3d11", "opengl", "d3d11-warp"}));
#else
        QCOMPARE(ladder, (QStringList{"opengl", "vulkan"}));
        QCOMPARE(graphicsLadder("vulkan"), (QStringList{"vulkan", "opengl"})); // asked for: first, not only
        QCOMPARE(graphicsStepAsked("VULKAN"), QString("vulkan"));
        QCOMPARE(graphicsStepAsked("metal"), QString());
#endif
        auto start = [&] {
            GraphicsChoice c(file, ladder, "1.2.2");
            c.load();
            return c;
        };
        {
            GraphicsChoice c = start();
            QCOMPARE(c.step(), ladder[0]);
            QVERIFY(c.madeOn("GPU", "1.0"));
            QCOMPARE(c.takeFallbackNotice(), QString()); // the top step draws: nothing to tell
            QCOMPARE(c.cannotDraw("Failed to build graphics pipeline state"), ladder[1]);
            QVERIFY(c.save());
        }
        {
            GraphicsChoice c = start();
            QCOMPARE(c.step(), ladder[1]);
            QVERIFY(c.madeOn("GPU", "1.0"));
            QCOMPARE(c.takeFallbackNotice(),
                     graphicsStepName(ladder[0]) +
                         " cannot draw (Failed to build graphics pipeline state); showing on " +
                         graphicsStepName(ladder[1]));
            QCOMPARE(c.takeFallbackNotice(), QString()); // once
            QVERIFY(c.save());
        }
        {
            GraphicsChoice c = start();
            QCOMPARE(c.step(), ladder[1]);
            QVERIFY(c.madeOn("GPU", "1.0"));
            QCOMPARE(c.takeFallbackNotice(), QString()); // told in an earlier run
            // A new driver: the ladder from the top again.
            QVERIFY(!c.madeOn("GPU", "2.0"));
            QVERIFY(c.save());
        }
        QCOMPARE(start().step(), ladder[0]);
        // Another version of the program, or a damaged record: from the top.
        {
            GraphicsChoice c = start();
            c.cannotDraw("x");
            QVERIFY(c.save());
            GraphicsChoice other(file, ladder, "1.2.3");
            other.load();
            QCOMPARE(other.step(), ladder[0]);
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"failed\": [");
            f.close();
            GraphicsChoice damaged(file, ladder, "1.2.2");
            QString why;
            damaged.load(&why);
            QCOMPARE(damaged.step(), ladder[0]);
            QVERIFY(why.contains("damaged"));
        }
        // Every step wanting: the last one says none is left, and the next start begins at the
        // top again (after the supervisor's back-off).
        {
            QFile::remove(file);
            GraphicsChoice c = start();
            for (int i = 0; i + 1 < ladder.size(); ++i)
                QCOMPARE(c.cannotDraw("no"), ladder[i + 1]);
            QCOMPARE(c.cannotDraw("no"), QString());
            QVERIFY(!c.anyLeft());
            QVERIFY(c.save());
            GraphicsChoice again = start();
            QVERIFY(again.exhausted());
            QCOMPARE(again.step(), ladder[0]);
        }
        // Frames that stopped twice on one step: it cannot draw; a steady run forgets one.
        {
            QFile::remove(file);
            GraphicsChoice c = start();
            QVERIFY(!c.stalled());
            QVERIFY(c.steady());
            QVERIFY(!c.stalled());
            QVERIFY(c.stalled());
            QCOMPARE(c.step(), ladder[1]);
        }
    }

    // What one run found is dated and keyed: a step found wanting is tried again after a day,
    // after a new boot of the machine, on another adapter, when the clock went back behind the
    // date, and when the record is from a program that did not date it.
    void graphicsFailuresDecay_data() {
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<QString>("boot");
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<bool>("retried");
        const qint64 day = GraphicsChoice::kRetryAfterMs;
        QTest::newRow("an hour later, same boot") << qint64(3600000) << "boot-1" << "GPU 1.0" << false;
        QTest::newRow("a moment short of a day") << day - 1 << "boot-1" << "GPU 1.0" << false;
        QTest::newRow("a day later") << day << "boot-1" << "GPU 1.0" << true;
        QTest::newRow("after a new boot") << qint64(60000) << "boot-2" << "GPU 1.0" << true;
        QTest::newRow("another driver") << qint64(60000) << "boot-1" << "GPU 2.0" << true;
        QTest::newRow("the adapter not told") << qint64(60000) << "boot-1" << "" << false;
        QTest::newRow("the clock went back") << qint64(-60000) << "boot-1" << "GPU 1.0" << true;
    }
    void graphicsFailuresDecay() {
        QFETCH(qint64, laterMs);
        QFETCH(QString, boot);
        QFETCH(QString, adapter);
        QFETCH(bool, retried);
        QTemporaryDir dir;
        const QString file = dir.filePath("graphics.json");
        const QStringList ladder = graphicsLadder({});
        qint64 now = 1800000000000;
        {
            GraphicsChoice c(file, ladder, "1.2.2", {"boot-1", "GPU 1.0", [&] { return now; }});
            c.load();
            QCOMPARE(c.cannotDraw("Failed to create RHI"), ladder[1]);
            QVERIFY(c.madeOn("WARP", "10.0"));
            QVERIFY(!c.takeFallbackNotice().isEmpty());
            QVERIFY(c.save());
        }
        now += laterMs;
        GraphicsChoice c(file, ladder, "1.2.2", {boot, adapter, [&] { return now; }});
        c.load();
        QCOMPARE(c.step(), retried ? ladder[0] : ladder[1]);
        QCOMPARE(c.retried().size(), retried ? 1 : 0);
        if (!retried)
            return;
        QVERIFY2(c.retried()[0].startsWith(graphicsStepName(ladder[0]) + " (found wanting 2027-01-15T08:00:00Z, "),
                 qPrintable(c.retried()[0]));
        // Found wanting again: the server hears of the fallback again.
        QCOMPARE(c.cannotDraw("Failed to create RHI"), ladder[1]);
        QVERIFY(c.madeOn("WARP", "10.0"));
        QVERIFY(!c.takeFallbackNotice().isEmpty());
    }
    void undatedFailuresAreTriedAgain() {
        QTemporaryDir dir;
        const QString file = dir.filePath("graphics.json");
        const QStringList ladder = graphicsLadder({});
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"version", "1.2.2"},
                                          {"ladder", QJsonArray::fromStringList(ladder)},
                                          {"failed", QJsonArray{QJsonObject{{"step", ladder[0]}, {"why", "x"}}}}})
                    .toJson());
        f.close();
        GraphicsChoice c(file, ladder, "1.2.2", {"boot-1", {}, {}});
        c.load();
        QCOMPARE(c.step(), ladder[0]);
        QVERIFY(c.retried().value(0).contains("at an unknown time, undated"));
    }

    // With no record that can be written, the supervisor carries what failed to the next start:
    // the ladder moves on, and a run of "cannot draw" ends longer than the ladder backs off like
    // any other failure.
    void ladderMovesWithoutARecord() {
        using End = platform::ChildEnd;
        const QStringList ladder{"d3d11", "opengl", "d3d11-warp"};
        auto cannot = [](int place) {
            return End{true, unsigned(platform::kCannotDrawStatus + place), "exit status"};
        };
        LadderCarry carry({"d3d11", "opengl", "d3d11-warp"});
        auto carried = [&carry](LadderCarry::Clock::time_point at) { return QString::fromStdString(carry.beforeStart(at)); };
        RestartPolicy policy;
        const auto t0 = LadderCarry::Clock::now();
        QCOMPARE(carried(t0), QString());
        QVERIFY(!carry.ended(cannot(0), t0));
        QCOMPARE(policy.judge(cannot(0), 1s, false).delay, 500ms);
        QCOMPARE(carried(t0), QString("d3d11"));
        // The player's own record and the carried steps agree on the next step.
        {
            QTemporaryDir dir;
            GraphicsChoice c(dir.filePath("graphics.json"), ladder, "1.2.2", {"b", {}, {}});
            c.load();
            c.carry(carried(t0).split(','));
            QCOMPARE(c.step(), QString("opengl"));
        }
        QVERIFY(!carry.ended(cannot(1), t0));
        QCOMPARE(policy.judge(cannot(1), 1s, false).delay, 500ms);
        QCOMPARE(carried(t0), QString("d3d11,opengl"));
        // The last step too: every API failed; the back-off, then the top.
        QVERIFY(carry.ended(cannot(2), t0));
        const auto last = policy.judge(cannot(2), 1s, false, true);
        QVERIFY2(last.again && last.delay == 1s, last.line.c_str());
        QVERIFY(QString::fromStdString(last.line).contains("no graphics API could draw"));
        QCOMPARE(carried(t0), QString());
        // A player that says "cannot draw" more often in a row than the ladder has steps backs off.
        RestartPolicy looping;
        for (int i = 0; i + 1 < platform::kLadderSteps; ++i)
            QCOMPARE(looping.judge(cannot(0), 1s, false).delay, 500ms);
        QCOMPARE(looping.judge(cannot(0), 1s, false).delay, 1s);
        QCOMPARE(looping.judge(cannot(0), 1s, false).delay, 2s);
        // Forgotten after a day, and on a new start asked for (an update, a new adapter).
        QVERIFY(!carry.ended(cannot(0), t0));
        QCOMPARE(carried(t0 + 23h), QString("d3d11"));
        QCOMPARE(carried(t0 + 24h), QString());
        QVERIFY(!carry.ended(cannot(0), t0));
        QVERIFY(!carry.ended(End{true, unsigned(platform::kStartAgainStatus), "exit status 75"}, t0));
        QCOMPARE(carried(t0), QString());
    }

    // Frames wanted and none presented: first the GUI thread asks for one again, then the run
    // has stalled; a frame presented or a window not shown ends the wait.
    void frameWatchTellsAStallFromAQuietScreen() {
        FrameWatch w;
        QCOMPARE(w.check(1000), FrameWatch::Verdict::Fine); // nothing wanted: an idle screen
        w.wanted(1000);
        w.wanted(5000); // the wait counts from the first frame wanted
        QCOMPARE(w.check(1000 + FrameWatch::kNudgeAfterMs - 1), FrameWatch::Verdict::Fine);
        QCOMPARE(w.check(1000 + FrameWatch::kNudgeAfterMs), FrameWatch::Verdict::Nudge);
        QCOMPARE(w.check(1000 + FrameWatch::kNudgeAfterMs + 1), FrameWatch::Verdict::Fine);
        w.presented();
        QCOMPARE(w.check(1000 + FrameWatch::kStallAfterMs + 1), FrameWatch::Verdict::Fine);
        w.wanted(100000);
        QCOMPARE(w.check(100000 + FrameWatch::kNudgeAfterMs), FrameWatch::Verdict::Nudge);
        w.presented(); // the window is not shown: no frame is wanted
        QCOMPARE(w.check(100000 + FrameWatch::kStallAfterMs), FrameWatch::Verdict::Fine);
        w.wanted(200000);
        QCOMPARE(w.check(200000 + FrameWatch::kNudgeAfterMs), FrameWatch::Verdict::Nudge);
        QCOMPARE(w.check(200000 + FrameWatch::kStallAfterMs), FrameWatch::Verdict::Stalled);
        // Qt's own lines that say a step cannot draw, and some that do not.
        QVERIFY(GraphicsCheck::isDrawFailure("Failed to build graphics pipeline state"));
        QVERIFY(GraphicsCheck::isDrawFailure(
            "HLSL shader compilation failed: <anonymous>:1:1: E5000: syntax error"));
        QVERIFY(GraphicsCheck::isDrawFailure("Failed to create RHI (backend 2)"));
        QVERIFY(!GraphicsCheck::isDrawFailure("Failed to build or resize swapchain"));
        QVERIFY(!GraphicsCheck::isDrawFailure("QStandardPaths: XDG_RUNTIME_DIR not set"));
    }

    // The supervisor's answer to each end of the player: an ordinary end ends it, a request for a
    // new start is answered at once, an abnormal end after 1 s, doubling while the player keeps
    // ending soon after its start (at most 60 s), and from 1 s again after a steady run.
    void supervisorRestartsAbnormalEndsAndBacksOff() {
        using End = platform::ChildEnd;
        const End crash{false, 11, "killed by signal 11 (Segmentation fault)"};
        const End failed{true, 1, "exit status 1"};
        const End ordinary{true, 0, "exit status 0"};
        // A hand-over to a new program starts it at once but forgets no failure before it; a
        // player that cannot draw on its graphics API is started on the next one at once.
        const End again{true, unsigned(platform::kStartAgainStatus), "exit status 75"};
        const End cannotDraw{true, unsigned(platform::kCannotDrawStatus), "exit status 76"};
        RestartPolicy policy;
        struct Step {
            End end;
            std::chrono::milliseconds ran;
            bool restarts;
            std::chrono::milliseconds delay;
        };
        const Step steps[] = {
            {crash, 3h, true, 1s},   {crash, 2s, true, 2s},   {failed, 1s, true, 4s},  {crash, 5s, true, 8s},
            {crash, 5s, true, 16s},  {crash, 5s, true, 32s},  {crash, 5s, true, 60s},  {crash, 5s, true, 60s},
            {crash, 61s, true, 1s},  {again, 1s, true, 0s},   {crash, 1s, true, 2s},   {cannotDraw, 1s, true, 500ms},
            {failed, 1s, true, 4s},  {ordinary, 1s, false, 0s},
        };
        int i = 0;
        for (const Step& s : steps) {
            const auto d = policy.judge(s.end, s.ran, true);
            QVERIFY2(d.again == s.restarts && d.delay == s.delay,
                     qPrintable(QString("step %1: %2").arg(i).arg(QString::fromStdString(d.line))));
            ++i;
        }
        // Exit status 0 is ordinary only with the player's word for it: without, a process killer
        // chose it.
        QVERIFY(!RestartPolicy().judge(ordinary, 1s, true).again);
        const auto outside = RestartPolicy().judge(ordinary, 1s, false);
        QVERIFY(outside.again && outside.delay == 1s);
        QVERIFY(QString::fromStdString(outside.line).contains("(exit status 0, ended from outside)"));
        const auto loop = RestartPolicy().judge(crash, 1s, false);
        QCOMPARE(QString::fromStdString(loop.line),
                 QString("[supervisor] the player ended abnormally (killed by signal 11 (Segmentation fault)) "
                         "after 1 s; starting it again in 1 s"));
        RestartPolicy looping;
        looping.judge(crash, 1s, false);
        QVERIFY(QString::fromStdString(looping.judge(crash, 1s, false).line)
                    .contains("2 times in a row within 60 s of its start, backing off: starting it again in 2 s"));
    }

    void heartbeatsKeepItQuiet() {
        Rig r;
        for (int s = 0; s < 3600; s += 10) {
            r.record.beat(r.t0 + std::chrono::seconds(s));
            if (s % 15 == 0)
                QCOMPARE(r.loop.check(r.t0 + std::chrono::seconds(s) + 5s), WatchdogLoop::Action::None);
        }
        QCOMPARE(r.reloads, 0);
        QVERIFY(r.lines.isEmpty());
    }

    // Once the event loop has ended, a check calls nothing: the reload it would ask for and the
    // application it would ask are going.
    void stoppedLoopCallsNothing() {
        Rig r;
        r.loop.stop();
        QCOMPARE(r.loop.check(r.t0 + 1h), WatchdogLoop::Action::None);
        QCOMPARE(r.reloads + r.restarts, 0);
    }

    void exactlyNinetySecondsIsAlive() {
        Rig r;
        QCOMPARE(r.loop.check(r.t0 + 90s), WatchdogLoop::Action::None);
        QCOMPARE(r.loop.check(r.t0 + 90s + 1ns), WatchdogLoop::Action::Reload);
        QCOMPARE(r.lines, QStringList{"[watchdog] webview heartbeat timeout, reloading page"});
        QCOMPARE(r.record.lastHeartbeat(), r.t0 + 90s + 1ns); // reset by the reload
    }

    void silentPresentationIsReloadedEveryNinetySeconds() {
        Rig r;
        QCOMPARE(r.firstReloadCheck(10), 7); // 105 s: the first check more than 90 s after start
        r.loop.reloadRan();
        // Still silent: the next reload 7 checks later (the reset time is the reload's check).
        int checks = 0;
        for (int i = 8; i <= 20 && r.reloads < 2; ++i, ++checks) {
            r.loop.check(r.t0 + i * WatchdogLoop::kCheckInterval);
            if (r.reloads == 2)
                r.loop.reloadRan();
        }
        QCOMPARE(r.reloads, 2);
        QCOMPARE(checks, 7);
        QCOMPARE(r.restarts, 0);
    }

    void aHungGuiThreadRestartsTheProgram() {
        Rig r;
        QCOMPARE(r.loop.check(r.t0 + 100s), WatchdogLoop::Action::Reload);
        // The reload never ran (the GUI thread is stuck): the next check restarts.
        QCOMPARE(r.loop.check(r.t0 + 115s), WatchdogLoop::Action::Restart);
        QCOMPARE(r.restarts, 1);
        QVERIFY(r.lines.last().contains("restarting the program"));
    }

    // Without a writer of its own the watchdog speaks through Qt's log, the host's one route
    // (on Windows into the log file), from its own thread as from any.
    void linesGoThroughTheLog() {
        static QStringList heard;
        heard.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& msg) { heard << msg; });
        Clock::time_point t0 = Clock::time_point(1000h);
        Watchdog record{t0};
        WatchdogLoop loop{record, [] {}, [] {}};
        std::thread([&] { loop.check(t0 + 100s); }).join();
        qInstallMessageHandler(previous);
        QCOMPARE(heard, QStringList{"[watchdog] webview heartbeat timeout, reloading page"});
    }

    // The display is kept awake through the desktop's screen saver on the session bus, and let
    // sleep again when the hold goes; without a screen saver the reason is given.
    void displayKeptAwake() {
        QProcess daemon;
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(5000))
            QSKIP("no dbus-daemon here");
        QVERIFY(daemon.waitForReadyRead(5000));
        const QByteArray address = daemon.readLine().trimmed();
        const auto stop = qScopeGuard([&] {
            daemon.kill();
            daemon.waitForFinished();
        });
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        std::string whyNot;
        QVERIFY(!platform::keepDisplayAwake("Panoply", "test", &whyNot));
        QVERIFY2(QString::fromStdString(whyNot).contains("screen saver cannot be held off"), whyNot.c_str());

        ScreenSaver saver;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(bus.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
        {
            const auto hold = platform::keepDisplayAwake("Panoply", "shows content", &whyNot);
            QVERIFY(hold);
            QCOMPARE(saver.calls, QStringList{"Inhibit Panoply: shows content"});
        }
        QCOMPARE(saver.calls, (QStringList{"Inhibit Panoply: shows content", "UnInhibit 42"}));
        bus.unregisterObject("/org/freedesktop/ScreenSaver");
        bus.unregisterService("org.freedesktop.ScreenSaver");
    }

    void clockGoingBackwardsCountsAsZero() {
        Rig r;
        r.record.beat(r.t0 + 500s);
        QCOMPARE(r.loop.check(r.t0 + 100s), WatchdogLoop::Action::None);
    }

    void autostartCommands() {
        QTemporaryDir config;
        const testtools::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toUtf8());
        Watchdog record;
        Commands commands(record);
        const QString entry = config.filePath("autostart/Panoply.desktop");
        QVERIFY(!commands.autostart_enabled());
        QVERIFY(commands.set_autostart(false).ok()); // absent: nothing to remove, success
        QVERIFY(!QFile::exists(entry));
        QVERIFY(commands.set_autostart(true).ok());
        QVERIFY(commands.autostart_enabled());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\""));
        f.close();
        QVERIFY(commands.set_autostart(false).ok());
        QVERIFY(!commands.autostart_enabled());

        // Not writable: the system's message with its code.
        QFile::setPermissions(config.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QDir(config.path()).rmdir("autostart");
        const auto refused = commands.set_autostart(true);
        QFile::setPermissions(config.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (::geteuid() != 0) { // root writes anywhere
            QVERIFY(!refused.ok());
            QVERIFY(refused.error().contains("(os error "));
        }
    }

    void heartbeatCommandBeats() {
        Watchdog record(Clock::time_point(0s));
        Commands commands(record);
        commands.heartbeat();
        QVERIFY(record.lastHeartbeat() > Clock::time_point(0s));
    }
};

QTEST_GUILESS_MAIN(WatchdogTest)
#include "test_watchdog.moc"
