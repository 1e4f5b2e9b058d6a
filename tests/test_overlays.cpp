// The status overlays: badge, notices, progress bar and video popup, in a real window.

#include "Overlays.h"
#include "ShadowedText.h"
#include "ShapeNode.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace panoply;
using namespace panoply::overlay;

namespace {

// A window with a stage and the overlay layer above it.
struct Screen {
    testsupport::RenderHarness h{{640, 360}};
    ManualTimers clock;
    OverlayLayer layer{h.window.contentItem(), &clock};
    Screen() {
        QObject::connect(h.stageItem, &stage::StageItem::drawingChanged, &layer.badge(),
                         &OfflineBadge::frameComing);
    }
};

int countNear(const QImage& img, QRect area, QRgb colour, int tol = 12) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += testsupport::near(img.pixel(x, y), colour, tol) ? 1 : 0;
    return n;
}

} // namespace

class OverlaysTest : public QObject {
    Q_OBJECT

private slots:
    void texts() {
        QCOMPARE(kickMessage("new_connection"), QString("本屏已在其他设备登录,当前连接被替代。"));
        QCOMPARE(kickMessage(""), QString("连接已被服务器断开。"));
        QCOMPARE(kickMessage("maintenance"), QString("连接已被服务器断开(maintenance)。"));
        QCOMPARE(progressLabel(1.5 * 1048576, 3 * 1048576), QString("正在更新内容 50% · 1.5/3.0 MB"));
        QCOMPARE(progressFill(1.5 * 1048576, 3 * 1048576), 50.0);
        QCOMPARE(progressFill(1, 3), 33.33);
        QCOMPARE(progressFill(5, 3), 100.0);
        QCOMPARE(progressFill(5, 0), 0.0);
        QCOMPARE(progressLabel(0, 0), QString("正在更新内容 0% · 0.0/0.0 MB"));
        QCOMPARE(progressLabel(2999, 3000), QString("正在更新内容 99% · 0.0/0.0 MB"));
    }

    void badgeShowsWhenOfflineAndEnabled() {
        Screen s;
        OfflineBadge& badge = s.layer.badge();
        QVERIFY(!badge.visible());
        badge.setEnabled(false);
        badge.setOffline(true);
        QVERIFY(!badge.visible());
        badge.setEnabled(true); // switched on while still offline: shows at once
        QVERIFY(badge.visible());
        badge.setOffline(false);
        QVERIFY(!badge.visible());
    }

    // The dot follows the eased pulse (1 down to 0.3 and back in 2.2 s): alone on a still screen
    // in frames of its own, one every 1.1 s, bright and dim in turn; with a clock's frames each
    // second, on those and in none of its own; with other frames drawn anyway, on those, at most
    // about 15 a second, never at the full frame rate.
    void offlineBadgePulses() {
        QCOMPARE(OfflineBadge::pulseAt(0), 1.0);
        QCOMPARE(OfflineBadge::pulseAt(1100), 0.3);
        QCOMPARE(OfflineBadge::pulseAt(2200), 1.0);
        QCOMPARE(OfflineBadge::pulseAt(550), 0.65); // eased: half-way at a quarter of the cycle
        QVERIFY(OfflineBadge::pulseAt(100) > 0.98); // and slow near the ends
        Screen s;
        OfflineBadge& badge = s.layer.badge();
        badge.setOffline(true);
        QVERIFY(badge.visible());
        auto* dot = badge.item()->findChild<QQuickItem*>("dot");
        QVERIFY(dot);
        int frames = 0;
        // Frames are announced from the render thread and arrive queued: the receiver goes with
        // this test, so that none lands after its locals are gone.
        QObject receiver;
        connect(&s.h.window, &QQuickWindow::frameSwapped, &receiver, [&] { ++frames; });
        (void)QTest::qWaitFor([&] { return frames > 0; }, 1000);

        // Alone: a step each 1.1 s, at the top or the bottom of the curve, each one drawn.
        for (int t = 50; t <= 4400; t += 50) {
            s.clock.advance(50);
            const int step = t / OfflineBadge::kOwnFrameAfterMs;
            QVERIFY2(std::abs(badge.dotOpacity() - (step % 2 ? 0.3 : 1.0)) < 1e-9,
                     qPrintable(QString("%1 ms: %2").arg(t).arg(badge.dotOpacity())));
            const int drawn = frames;
            (void)QTest::qWaitFor([&] { return frames > drawn; }, t % OfflineBadge::kOwnFrameAfterMs ? 0 : 200);
            QTRY_COMPARE(dot->opacity(), badge.dotOpacity());
        }
        QCOMPARE(badge.steps(), 4);

        // A clock's frame each second: the dot steps on each, and its own frame never comes.
        int own = 0;
        for (int second = 1; second <= 5; ++second) {
            const int before = badge.steps();
            for (int ms = 0; ms < 1000; ms += 50) {
                s.clock.advance(50);
                own += badge.steps() - before;
            }
            badge.frameComing(); // the clock's tick
            QCOMPARE(badge.steps(), before + 1);
        }
        QCOMPARE(own, 0);

        // With frames drawn anyway (something moving every 1/60 s), the dot rides on them: at
        // most one sample in every four of those frames.
        auto* moving = s.h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        moving->fillRoundRect(QRectF(0, 0, 10, 10), 0, Qt::white);
        const int before = badge.steps();
        for (int i = 1; i <= 60; ++i) {
            s.clock.advance(16);
            moving->setPosition(moving->position().x() + 1, 0);
            badge.frameComing();
        }
        const int samples = badge.steps() - before;
        QVERIFY2(samples >= 8 && samples <= 15, qPrintable(QString::number(samples)));
        badge.setOffline(false);
        QCOMPARE(badge.dotOpacity(), 1.0);
    }

    // Views made when needed: none at first, each overlay's when it is about to show (showing
    // the state its model is in), the keyboard's with the panel's; the video popup above the
    // viewer whichever opens first.
    void viewsMadeWhenNeeded() {
        testsupport::RenderHarness h{{640, 360}};
        ManualTimers clock;
        OverlayLayer layer{h.window.contentItem(), &clock, true};
        QVERIFY(!layer.badge().item() && !layer.panel().item() && !layer.video().item() &&
                !layer.keyboard().item() && !layer.notice().item() && !layer.progress().item());
        layer.badge().setOffline(true);
        QVERIFY(layer.badge().item() && layer.badge().item()->isVisible());
        QVERIFY(!layer.panel().item() && !layer.keyboard().item());
        layer.panel().open(std::nullopt, false);
        QVERIFY(layer.panel().item() && layer.panel().item()->isVisible());
        QVERIFY(layer.keyboard().item());
        layer.video().open(QUrl::fromLocalFile(QStringLiteral(PANOPLY_FIXTURES "/clip.mp4")).toString());
        QVERIFY(layer.video().item() && layer.popup().item());
        const auto order = layer.layer()->childItems();
        QVERIFY(order.indexOf(layer.popup().item()) < order.indexOf(layer.video().item()));
        layer.video().close();
        QVERIFY(!layer.viewsMade());
        layer.makeViews(); // the rest, once
        QVERIFY(layer.viewsMade() && layer.notice().item() && layer.progress().item());
    }

    // The progress label's shadow is soft (1 down, blur 2): below a glyph's lower edge it fades
    // over a few rows instead of stopping after one.
    void softTextShadow() {
        Screen s;
        s.h.window.setColor(Qt::white);
        ShadowedText label(s.h.window.contentItem());
        label.setPixelSize(40);
        label.setColour(Qt::blue);
        label.setShadowColour(QColor(0, 0, 0, 0x99));
        label.setShadowBlur(2);
        label.setShadowOffsetY(1);
        label.setText(QStringLiteral("\u2588"));
        label.setPosition({100, 100});
        label.setSize({label.implicitWidth(), label.implicitHeight()});
        QVERIFY(label.implicitWidth() > 10);
        QImage shot;
        int bottom = -1; // the block's last row, down its middle
        const int x = 100 + int(label.implicitWidth() / 2);
        auto blue = [&](int y) { return qBlue(shot.pixel(x, y)) > 200 && qRed(shot.pixel(x, y)) < 60; };
        QVERIFY(QTest::qWaitFor([&] {
            shot = s.h.grab();
            bottom = -1;
            for (int y = 100; y < 100 + int(label.implicitHeight()) + 10; ++y)
                if (blue(y))
                    bottom = y;
            return bottom > 0;
        }));
        // A hard shadow one row down would leave the second row below untouched.
        const int first = qRed(shot.pixel(x, bottom + 1)), second = qRed(shot.pixel(x, bottom + 2));
        QVERIFY2(first < 220 && second < 250 && second > first,
                 qPrintable(QString("rows below: %1 %2 %3").arg(first).arg(second).arg(qRed(shot.pixel(x, bottom + 3)))));
    }

    // The kick notice lays its texts out on lines as wide as they need, not squeezed to the
    // button's width.
    void kickNoticeIsNotSqueezed() {
        Screen s;
        NoticeOverlay& notice = s.layer.notice();
        notice.showKick("maintenance", [] {});
        auto* title = notice.item()->findChild<QQuickItem*>("title");
        auto* message = notice.item()->findChild<QQuickItem*>("message");
        QVERIFY(title && message);
        QQuickItem* content = title->parentItem();
        QTRY_VERIFY(content->width() > 200);
        QCOMPARE(title->property("lineCount").toInt(), 1);
        QCOMPARE(message->property("lineCount").toInt(), 1);
        QVERIFY(content->width() <= s.h.window.width() - 80);
        // A message wider than the window wraps within the padding.
        notice.showKick(QString(200, 'x'), [] {});
        QTRY_VERIFY(message->property("lineCount").toInt() > 1);
        QCOMPARE(content->width(), s.h.window.width() - 80.0);
        notice.hide();
    }

    void noticeTextsAndAction() {
        Screen s;
        NoticeOverlay& notice = s.layer.notice();
        int pressed = 0;
        notice.showKick("new_connection", [&] { ++pressed; });
        QVERIFY(notice.visible());
        QCOMPARE(notice.title(), QString("连接已断开"));
        QCOMPARE(notice.message(), QString("本屏已在其他设备登录,当前连接被替代。"));
        // The button, pressed for real.
        QQuickItem* button = nullptr;
        for (QQuickItem* i : notice.item()->findChildren<QQuickItem*>())
            if (i->property("text").toString() == "重新连接" && i->property("primary").isValid())
                button = i;
        QVERIFY(button && button->isVisible());
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(pressed, 1);
        notice.hide();
        QVERIFY(!notice.visible());
        notice.pressAction(); // forgotten with the hide
        QCOMPARE(pressed, 1);
    }

    void progressBarFillsAndHides() {
        Screen s;
        UpdateProgress& bar = s.layer.progress();
        bar.show();
        bar.update(1.5 * 1048576, 3 * 1048576);
        QVERIFY(bar.shown());
        QCOMPARE(bar.fill(), 50.0);
        QCOMPARE(bar.label(), QString("正在更新内容 50% · 1.5/3.0 MB"));
        bar.done();
        QCOMPARE(bar.fill(), 100.0);
        s.clock.advance(599);
        QVERIFY(bar.shown());
        bar.show(); // within the 600 ms: the bar stays
        s.clock.advance(1000);
        QVERIFY(bar.shown());
        QCOMPARE(bar.label(), QString("正在更新内容 50% · 1.5/3.0 MB")); // keeps its last text
        bar.done();
        s.clock.advance(600);
        QVERIFY(!bar.shown());
        bar.show();
        bar.hide();
        QVERIFY(!bar.shown());
    }

    void drawnBadgeAndNoticeAndPressesThroughTheBadge() {
        Screen s;
        // A tappable stage component beneath the badge's corner.
        auto* target = s.h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        target->fillRoundRect(QRectF(0, 250, 200, 110), 0, QColor(30, 60, 200));
        target->setInteractive(true);
        int taps = 0;
        QList<QPoint> tapped;
        target->setTapHandler([&](stage::TapEvent& e) {
            ++taps;
            tapped << e.stagePos.toPoint();
        });
        s.layer.badge().setOffline(true);
        QImage img = s.h.grab(); // drawn as it stands now
        // The amber dot and the dark pill in the bottom-left corner.
        QVERIFY(countNear(img, QRect(10, 320, 60, 30), 0xf59e0b, 60) > 5);
        QVERIFY(countNear(img, QRect(0, 0, 640, 300), 0xf59e0b, 60) == 0);
        // The pill is black at 55 % over the stage's blue, left of the dot.
        QVERIFY2(testsupport::near(img.pixel(17, 336), qRgb(14, 27, 90), 12),
                 testsupport::hex(img.pixel(17, 336)).constData());
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {}, QPoint(25, 340));
        QTRY_COMPARE(taps, 1);

        s.layer.notice().showKick("", [] {});
        img = s.h.grab();
        QVERIFY(testsupport::near(img.pixel(5, 5), 0x0a0a0f, 3));
        QVERIFY(countNear(img, QRect(0, 100, 640, 160), 0xf3f4f6, 30) > 50); // the title's glyphs
        // The notice takes every press; nothing reaches the stage. Taps arrive in order: once the
        // press after the notice has gone has arrived, one through the notice would have too.
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {}, QPoint(25, 340));
        s.layer.notice().hide();
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {}, QPoint(150, 300));
        QTRY_VERIFY(tapped.contains(QPoint(150, 300)));
        QCOMPARE(tapped, (QList<QPoint>{QPoint(25, 340), QPoint(150, 300)}));
    }

    // An overlay that covers the window takes every pointer: a second finger pressed while the
    // first is held, the right and middle buttons and the wheel reach nothing beneath it.
    void coveringOverlaysTakeEveryPointer() {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        Screen s;
        auto* target = s.h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        target->fillRoundRect(QRectF(0, 0, 640, 360), 0, QColor(30, 60, 200));
        target->setInteractive(true);
        int taps = 0;
        target->setTapHandler([&](stage::TapEvent&) { ++taps; });
        std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
        QTemporaryDir dir;
        const QString clip = dir.filePath("long.mp4"); // plays for as long as the presses take
        QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x90:d=30:r=5",
                                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
                 0);
        int hotzone = 0;
        s.layer.hotzone().setCallback([&] { ++hotzone; });
        auto everything = [&](QPoint first, QPoint second, bool corner) {
            QTest::touchEvent(&s.h.window, touch.get()).press(0, first);
            QTest::touchEvent(&s.h.window, touch.get()).stationary(0).press(1, second);
            QTest::touchEvent(&s.h.window, touch.get()).stationary(0).release(1, second);
            QTest::touchEvent(&s.h.window, touch.get()).release(0, first);
            for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton})
                QTest::mouseClick(&s.h.window, b, {}, second);
            QWheelEvent wheel(second, s.h.window.mapToGlobal(second), {}, {0, 120}, Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&s.h.window, &wheel);
            if (!corner)
                return;
            QTest::touchEvent(&s.h.window, touch.get()).press(0, first);
            for (int i = 0; i < 5; ++i) { // the hot zone's corner, tapped by a second finger
                QTest::touchEvent(&s.h.window, touch.get()).stationary(0).press(1, QPoint(630, 10));
                QTest::touchEvent(&s.h.window, touch.get()).stationary(0).release(1, QPoint(630, 10));
            }
            QTest::touchEvent(&s.h.window, touch.get()).release(0, first);
            QTest::qWait(50);
        };
        // (On the video popup both fingers rest on the video, where presses do nothing: a tap on
        // its backdrop, the corner's included, closes it.)
        struct Cover {
            const char* name;
            std::function<void()> open, close;
            QPoint first = {20, 340}, second = {320, 180};
            bool corner = true;
        } covers[] = {
            {"notice", [&] { s.layer.notice().showKick("", [] {}); }, [&] { s.layer.notice().hide(); }},
            {"panel", [&] { s.layer.panel().open(std::nullopt, false); }, [&] { s.layer.panel().close(); }},
            {"prompt", [&] { s.layer.openPasswordPrompt([](const QString&, PasswordPrompt::Verdict) {}); },
             [&] { QTest::keyClick(&s.h.window, Qt::Key_Escape); }},
            {"video", [&] { s.layer.video().open(QUrl::fromLocalFile(clip).toString()); },
             [&] { s.layer.video().close(); }, {320, 180}, {340, 190}, false},
        };
        for (const Cover& c : covers) {
            c.open();
            (void)s.h.grab();
            QTest::qWait(200); // the video's box has its size
            everything(c.first, c.second, c.corner);
            QVERIFY2(c.name != QString("video") || s.layer.video().isOpen(), c.name);
            QVERIFY2(taps == 0, c.name);
            QVERIFY2(hotzone == 0, c.name);
            c.close();
            (void)s.h.grab();
        }
        // With nothing above it, the stage takes the same finger.
        QTest::touchEvent(&s.h.window, touch.get()).press(0, QPoint(320, 180));
        QTest::touchEvent(&s.h.window, touch.get()).release(0, QPoint(320, 180));
        QTRY_COMPARE(taps, 1);
    }

    // The views bind to the view models: each change of state is announced once, and only a
    // change is.
    void viewModelsAnnounceTheirChanges() {
        Screen s;
        QSignalSpy badge(&s.layer.badge(), &OfflineBadge::shownChanged);
        s.layer.badge().setEnabled(false);
        s.layer.badge().setOffline(true);
        QCOMPARE(badge.count(), 0); // enabled off: still hidden
        s.layer.badge().setEnabled(true);
        s.layer.badge().setEnabled(true);
        QCOMPARE(badge.count(), 1);
        QVERIFY(s.layer.badge().item()->isVisible());

        QSignalSpy notice(&s.layer.notice(), &NoticeOverlay::changed);
        s.layer.notice().showKick("x", [] {});
        s.layer.notice().hide();
        s.layer.notice().hide();
        QCOMPARE(notice.count(), 2);
        QVERIFY(!s.layer.notice().item()->isVisible());

        QSignalSpy progress(&s.layer.progress(), &UpdateProgress::changed);
        s.layer.progress().show();
        s.layer.progress().update(1, 2);
        s.layer.progress().update(1, 2);
        s.layer.progress().done();
        s.clock.advance(UpdateProgress::kHideDelayMs);
        QCOMPARE(progress.count(), 4); // shown, half, full, hidden

        QSignalSpy opened(&s.layer.video(), &VideoPopup::openedChanged);
        s.layer.video().close(); // not open: nothing
        QCOMPARE(opened.count(), 0);
    }

    // Buttons: brightness x 1.15 while pressed, and no pointer over the notice's button (the
    // pointer shows only where the looks say so).
    void pressedButtonLookAndNoPointerOverTheNotice() {
        Screen s;
        s.layer.notice().showKick("", [] {});
        (void)s.h.grab();
        QQuickItem* button = nullptr;
        for (QQuickItem* i : s.layer.notice().item()->findChildren<QQuickItem*>())
            if (i->property("primary").isValid())
                button = i;
        QVERIFY(button);
        QTRY_VERIFY(button->width() > 0);
        const QPoint at = button->mapToScene(QPointF(6, button->height() / 2)).toPoint();
        QTest::mouseMove(&s.h.window, at);
        QTRY_COMPARE(s.h.window.cursor().shape(), Qt::BlankCursor);
        PIXEL_NEAR(s.h.grab(), at.x(), at.y(), 0x3b63f3);
        QTest::mousePress(&s.h.window, Qt::LeftButton, {}, at);
        QTRY_VERIFY(testsupport::near(s.h.grab().pixel(at), qRgb(68, 114, 255), 3));
        QTest::mouseRelease(&s.h.window, Qt::LeftButton, {}, at);
    }

    // The popup's rules on real clips: "加载中…" until the first picture (a file that never gives
    // one keeps it), the 72 % cap without enlarging a small video, antialiased rounded corners,
    // presses on the video do nothing, the backdrop and the close button close, and the same
    // source opened again starts from its beginning.
    void videoPopupRules() {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        QTemporaryDir dir;
        auto clip = [&](const char* name, const char* colour, QSize size) {
            const QString path = dir.filePath(name);
            const int rc = QProcess::execute(
                "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           QString("color=c=%1:s=%2x%3:d=4:r=25").arg(colour).arg(size.width()).arg(size.height()),
                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
            return rc == 0 ? QUrl::fromLocalFile(path).toString() : QString();
        };
        const QString wide = clip("wide.mp4", "red", {1280, 720}), small = clip("small.mp4", "lime", {160, 90});
        QVERIFY(!wide.isEmpty() && !small.isEmpty());
        Screen s;
        s.h.window.setColor(Qt::white);
        VideoPopup& video = s.layer.video();
        video.open(wide);
        QVERIFY(video.loading()); // however soon the player says it plays
        auto* box = video.item()->findChild<QQuickItem*>("box");
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(!video.loading(), 10000);
        QTRY_COMPARE(box->width(), 640 * 0.72);
        QCOMPARE(box->height(), 259.2); // 720 x 0.36: the width's cap rules
        QImage shot;
        const QPoint centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint();
        QTRY_VERIFY((shot = s.h.grab(), testsupport::near(shot.pixel(centre), 0xff0000, 40)));
        // The corners: outside the 12 px curve the backdrop, along it soft steps.
        const QPoint corner = box->mapToScene(QPointF(1, 1)).toPoint();
        QVERIFY2(qRed(shot.pixel(corner)) < 200, qPrintable(QString::number(shot.pixel(corner), 16)));
        int soft = 0;
        for (int d = 0; d < 12; ++d) {
            const QRgb p = shot.pixel(box->mapToScene(QPointF(d, 3.5 - d / 4.0)).toPoint());
            soft += qRed(p) > 60 && qRed(p) < 200 ? 1 : 0;
        }
        QVERIFY(soft > 0);

        // Presses on the video do nothing; the same source again starts again.
        QTRY_VERIFY_WITH_TIMEOUT(video.position() > 1000, 10000);
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {}, centre);
        QVERIFY(video.isOpen());
        video.open(wide);
        QTRY_VERIFY_WITH_TIMEOUT(video.position() < 800, 5000); // (a seek lands when it lands)
        // The backdrop closes it.
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!video.isOpen());

        // A small video is not enlarged; the close button closes it.
        video.open(small);
        QTRY_COMPARE(box->width(), 160.0);
        QCOMPARE(box->height(), 90.0);
        auto* closeButton = video.item()->findChild<QQuickItem*>("closeButton");
        QVERIFY(closeButton);
        QTest::mouseClick(&s.h.window, Qt::LeftButton, {},
                          closeButton->mapToScene(QPointF(closeButton->width() / 2, closeButton->height() / 2)).toPoint());
        QVERIFY(!video.isOpen());

        // A file that never gives a picture keeps the loading text until the popup gives up.
        const QString empty = dir.filePath("empty.mp4");
        QFile(empty).open(QIODevice::WriteOnly);
        video.open(QUrl::fromLocalFile(empty).toString());
        QTest::qWait(200);
        QVERIFY(!video.isOpen() || video.loading());
    }

    void videoPopupPlaysToTheEndOrGivesUp() {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        Screen s;
        VideoPopup& video = s.layer.video();
        s.h.window.setColor(Qt::white);
        video.open(QUrl::fromLocalFile(QStringLiteral(PANOPLY_FIXTURES "/clip.mp4")).toString());
        QVERIFY(video.isOpen());
        // The box casts its shadow on the backdrop below it (the shadow loads with the player).
        auto* box = video.item()->findChild<QQuickItem*>("box");
        QVERIFY(box);
        const QImage shot = s.h.window.grabWindow();
        const QColor backdrop = shot.pixelColor(4, 4);
        const QColor shadow =
            shot.pixelColor(int(box->x() + box->width() / 2), int(box->y() + box->height() + 20));
        QVERIFY2(shadow.lightness() < backdrop.lightness() - 20,
                 qPrintable(QString("%1 vs %2").arg(shadow.name(), backdrop.name())));
        // Blur 80 is a Gaussian of deviation 40: left of the box the shadow fades as
        // erfc(d / (40 sqrt 2)) of its value at the box's edge, d the distance from that edge.
        const double left = box->x(), cy = box->y() + box->height() / 2;
        auto darkening = [&](double x) {
            return double(backdrop.redF() - shot.pixelColor(int(x), int(cy)).redF());
        };
        const double atEdge = darkening(left - 1);
        QVERIFY(atEdge > 0.05);
        for (double d : {20.0, 40.0, 70.0}) {
            const double want = std::erfc(d / (40 * std::sqrt(2.0)));
            const double got = darkening(left - 1 - d) / atEdge;
            QVERIFY2(std::abs(got - want) < 0.1,
                     qPrintable(QString("d=%1 got %2 want %3").arg(d).arg(got).arg(want)));
        }
        // The one-second clip ends and the popup closes itself, dropping the source.
        QTRY_VERIFY_WITH_TIMEOUT(!video.isOpen(), 15000);
        QCOMPARE(video.current(), QUrl());

        // A source that cannot play: one muted try, then closed.
        video.open(QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mp4")).toString());
        QTRY_VERIFY_WITH_TIMEOUT(!video.isOpen(), 15000);

        video.open(QUrl::fromLocalFile(QStringLiteral(PANOPLY_FIXTURES "/clip.mp4")).toString());
        video.close();
        QVERIFY(!video.isOpen());
    }
};

QTEST_MAIN(OverlaysTest)
#include "test_overlays.moc"
