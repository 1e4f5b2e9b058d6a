// The host's window and folders.

#include "AppPaths.h"
#include "HeldFrame.h"
#include "Identity.h"
#include "LogFile.h"
#include "MainWindow.h"
#include "ShellLaunch.h"
#include "ShapeNode.h"
#include "TestSupport.h"
#include "TestTools.h"

#include <QQuickItem>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace panoply;

class HostTest : public QObject {
    Q_OBJECT
private slots:
    // The picture a reload keeps beneath the next presentation is drawn again after the scene
    // graph is made anew (a lost device), not left as an empty texture.
    void heldFrameComesBackAfterTheSceneGraphIsRebuilt() {
        testsupport::RenderHarness h;
        auto* shape = h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(0, 0, 480, 270), 0, QColor(200, 0, 200));
        QTRY_VERIFY(testsupport::near(h.grab().pixel(240, 135), qRgb(200, 0, 200)));
        HeldFrame::keep(&h.window);
        QVERIFY(HeldFrame::in(&h.window));
        (void)h.stageItem->root()->removeChild(shape); // the old presentation's stage is gone
        QTRY_VERIFY(testsupport::near(h.grab().pixel(240, 135), qRgb(200, 0, 200)));
        QVERIFY(h.rebuildSceneGraph());
        QTRY_VERIFY(testsupport::near(h.grab().pixel(240, 135), qRgb(200, 0, 200)));
        HeldFrame::drop(&h.window);
    }

    void identity() {
        QCOMPARE(QString(identity::kProductName), QString("Panoply"));
        QCOMPARE(QString(identity::kVersion), QString("1.2.2"));
        QCOMPARE(QString(identity::kIdentifier), QString("com.brindle.panoply"));
        QCOMPARE(QString(identity::kCompanyName), QString("Brindle"));
    }

    // The log file keeps two files under the cap, whole lines in order, and carries on after a
    // restart where it stopped.
    void logFileRotatesUnderItsCap() {
        QTemporaryDir dir;
        const std::filesystem::path path = (dir.path() + "/logs/panoply.log").toStdString();
        std::vector<std::string> written;
        {
            host::RotatingLogFile log(path, 100);
            for (int i = 0; i < 25; ++i) {
                written.push_back("line " + std::to_string(i) + " ........");
                QVERIFY(log.write(written.back()));
            }
        }
        host::RotatingLogFile again(path, 100);
        written.push_back("after restart");
        QVERIFY(again.write(written.back()));
        auto lines = [](const std::filesystem::path& p) {
            QFile f(QString::fromStdString(p.string()));
            if (!f.open(QIODevice::ReadOnly))
                return QStringList();
            return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        };
        std::filesystem::path older = path;
        older += ".1";
        const QStringList current = lines(path), previous = lines(older);
        QVERIFY(std::filesystem::file_size(path) <= 100 && std::filesystem::file_size(older) <= 100);
        QVERIFY(!std::filesystem::exists(path.string() + ".2"));
        // The newest lines, in order and whole, across the two files.
        const QStringList both = previous + current;
        QVERIFY(both.size() >= 4);
        for (int i = 0; i < both.size(); ++i)
            QCOMPARE(both[i], QString::fromStdString(written[written.size() - both.size() + size_t(i)]));
    }

    void foldersFollowXdgOrHome() {
        testtools::ScopedEnv data("XDG_DATA_HOME", "/srv/data"), state("XDG_STATE_HOME", "/srv/state"),
            homeVar("HOME", std::nullopt);
        QCOMPARE(host::appDataFolder(), QString("/srv/data/com.brindle.panoply"));
        QCOMPARE(host::localDataFolder(), QString("/srv/state/com.brindle.panoply"));
        // Relative values do not count.
        data.set("relative/dir");
        state.set(std::nullopt);
        homeVar.set("/home/screen");
        QCOMPARE(host::appDataFolder(), QString("/home/screen/.local/share/com.brindle.panoply"));
        QCOMPARE(host::localDataFolder(), QString("/home/screen/.local/state/com.brindle.panoply"));
        // No HOME: the account's own home, never a folder that every user shares.
        homeVar.set(std::nullopt);
        data.set(std::nullopt);
        const QString home = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir);
        QCOMPARE(host::appDataFolder(), home + "/.local/share/com.brindle.panoply");
        QVERIFY(!host::appDataFolder().startsWith("/tmp"));
    }

    void mainWindowSettings() {
        std::unique_ptr<QQuickWindow> w(host::createMainWindow());
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->objectName(), QString("main"));
        QCOMPARE(w->title(), QString("Panoply"));
        QVERIFY(w->flags() & Qt::FramelessWindowHint);
        QCOMPARE(w->color(), QColor(Qt::black));
        QCOMPARE(w->visibility(), QWindow::FullScreen);
        QCOMPARE(w->geometry(), w->screen()->geometry());
        // Black before anything paints.
        const QImage img = w->grabWindow();
        QCOMPARE(img.pixel(img.width() / 2, img.height() / 2) & 0xffffff, 0u);
        host::hidePointer(w.get());
        QCOMPARE(w->cursor().shape(), Qt::BlankCursor);

        // A presentation reload, as the host runs it: the items under the still pointer go, new
        // ones come, and the host hides the pointer again. It stays hidden with no pointer
        // movement (Qt alone would show the arrow until the pointer moves).
        const QPoint middle(w->width() / 2, w->height() / 2);
        auto* stage = new QQuickItem(w->contentItem());
        stage->setSize(w->contentItem()->size());
        stage->setCursor(Qt::BlankCursor);
        QTest::mouseMove(w.get(), middle);
        QTRY_COMPARE(w->cursor().shape(), Qt::BlankCursor);
        delete stage;
        auto* next = new QQuickItem(w->contentItem());
        next->setSize(w->contentItem()->size());
        host::hidePointer(w.get());
        QCoreApplication::processEvents();
        QCOMPARE(w->cursor().shape(), Qt::BlankCursor);
        // And after any later movement over items without a cursor of their own.
        QTest::mouseMove(w.get(), middle + QPoint(1, 1));
        QCOMPARE(w->cursor().shape(), Qt::BlankCursor);
    }

    // On Linux the launcher splits the command-line text by the Windows rule and starts the
    // program without a shell: each argument arrives whole.
    void shellOpenSplitsLikeWindows() {
        QTemporaryDir dir;
        const QString script = dir.filePath("standin.sh"), out = dir.filePath("args.txt");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written whole, then renamed: the test reads the file as soon as it is there.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$STANDIN_OUT.part\"\n"
                "mv \"$STANDIN_OUT.part\" \"$STANDIN_OUT\"\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner));
        const testtools::ScopedEnv standinOut("STANDIN_OUT", out.toUtf8());
        QVERIFY(panoply::platform::shellOpen(
            script.toStdString(), "/P --kiosk \"two words\" \"say \\\"hi\\\"\" C:\\dir\\ \"\" a\\\\\"b c\""));
        QTRY_VERIFY(QFileInfo(out).size() > 0);
        QFile got(out);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), QByteArray("[/P][--kiosk][two words][say \"hi\"][C:\\dir\\][][a\\b c]"));
        QVERIFY(!panoply::platform::shellOpen(dir.filePath("missing").toStdString(), ""));
    }
};

QTEST_MAIN(HostTest)
#include "test_host.moc"
