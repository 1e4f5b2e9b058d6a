// The image viewer: its gesture rules without a window, its view model on a manual clock, and
// the real thing in a window driven by touch, wheel and mouse.

#include "Overlays.h"
#include "TestSupport.h"

#include <QQuickItem>
#include <QQuickWindow>

using namespace panoply;
using overlay::ImagePopup;
using overlay::ViewerGestures;

namespace {

ViewerGestures gesturesFor(QSizeF picture, QSizeF viewport = {1920, 1080}) {
    ViewerGestures g;
    g.setViewport(viewport);
    g.setPicture(picture);
    return g;
}

// The picture point under a screen point, in the picture's own pixels from its centre.
QPointF pictureSpot(const ViewerGestures& g, QPointF screen) {
    const QPointF centre = QPointF(g.viewport().width() / 2, g.viewport().height() / 2) + g.pan();
    return (screen - centre) / (g.fitScale() * g.scale());
}

bool close(QPointF a, QPointF b) {
    return qAbs(a.x() - b.x()) < 1e-6 && qAbs(a.y() - b.y()) < 1e-6;
}

} // namespace

class ViewerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString red, green, blue;

    // A viewer on a manual clock over real pictures, 1920 x 1080.
    struct Rig {
        ManualTimers clock;
        stage::TextureCache cache;
        scene::SrcMap media;
        ImagePopup popup{&clock};
        explicit Rig(const ViewerTest& t) {
            media.insert(1, t.red);
            media.insert(2, t.green);
            media.insert(3, t.blue);
            popup.setTextureCache(&cache);
            popup.setViewport({1920, 1080});
            popup.setResolver([this](const QJsonValue& id) { return media.find(id); });
        }
        bool openOn(const QJsonArray& ids, const QJsonValue& fallback = QJsonValue()) {
            popup.open(ids, fallback, {}, {});
            return popup.isOpen() && QTest::qWaitFor([&] { return popup.hasPicture(); }, 5000);
        }
        void tap(QPointF p, int id = 0) {
            popup.pointerPressed(id, p);
            popup.pointerReleased(id, p);
        }
    };

private slots:
    void initTestCase() {
        red = testsupport::writePicture(dir, "red.png", Qt::red, {100, 100});
        green = testsupport::writePicture(dir, "green.png", Qt::green, {400, 200});
        blue = testsupport::writePicture(dir, "blue.png", Qt::blue, {200, 400});
    }

    void fitScale() {
        QCOMPARE(gesturesFor({100, 100}).fitScale(), 9.72); // min(1881.6 / 100, 972 / 100)
        QCOMPARE(gesturesFor({4000, 1000}).fitScale(), 0.4704);
        QCOMPARE(gesturesFor({0, 0}).fitScale(), 972.0); // a side of 0 counts as 1
    }

    // Pinching apart stops at 4, together at 0.5; until a limit the picture point under the
    // fingers' midpoint stays under it.
    void pinch() {
        ViewerGestures g = gesturesFor({1000, 500});
        g.press(1, {400, 300});
        g.press(2, {600, 300});
        const QPointF mid(500, 300);
        const QPointF spot = pictureSpot(g, mid);
        g.move({{1, {350, 300}}, {2, {650, 300}}});
        QCOMPARE(g.scale(), 1.5);
        QVERIFY(close(pictureSpot(g, mid), spot));
        g.move(1, {0, 300});
        g.move(2, {1000, 300}); // 1000 / 200 = 5
        QCOMPARE(g.scale(), 4.0);
        g.move(1, {490, 300});
        g.move(2, {510, 300}); // 20 / 200 = 0.1
        QCOMPARE(g.scale(), 0.5);
        // The second finger lifts: the first pans from where it is, the pinch is over.
        g.release(2, {510, 300}, 0);
        const QPointF before = g.pan();
        g.move(1, {500, 300});
        QCOMPARE(g.scale(), 0.5);
        QCOMPARE(g.pan(), before + QPointF(10, 0));
    }

    // A fitted picture smaller than the window moves at most 80 while the finger is down and
    // comes back to the centre on release, with animation.
    void panSlackAndSettle() {
        ViewerGestures g = gesturesFor({100, 100});
        g.press(1, {960, 540});
        for (int x = 960; x <= 1260; x += 30)
            g.move(1, {double(x), 560});
        QCOMPARE(g.pan(), QPointF(80, 20));
        const auto out = g.release(1, {1260, 560}, 1000);
        QVERIFY(out.apply && out.animate);
        QVERIFY(!out.tapOutside); // it moved: no tap
        QCOMPARE(g.pan(), QPointF());
    }

    void taps_data() {
        QTest::addColumn<QPointF>("first");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QPointF>("second");
        QTest::addColumn<bool>("secondOutside"); // the second release arms the close check
        QTest::addColumn<bool>("viewReset");
        // The 100 x 100 picture shows 972 x 972 around the centre (474..1446, 54..1026).
        QTest::newRow("double tap beside") << QPointF(100, 100) << 200 << QPointF(110, 100) << false << true;
        QTest::newRow("too slow for a double tap")
            << QPointF(100, 100) << 300 << QPointF(110, 100) << true << false;
        QTest::newRow("too far for a double tap")
            << QPointF(100, 100) << 100 << QPointF(100, 140) << true << false;
        QTest::newRow("double tap on the picture")
            << QPointF(900, 500) << 100 << QPointF(900, 520) << false << true;
        QTest::newRow("edge counts as inside")
            << QPointF(474, 540) << 1000 << QPointF(1446, 1026) << false << false;
    }
    void taps() {
        QFETCH(QPointF, first);
        QFETCH(int, gapMs);
        QFETCH(QPointF, second);
        QFETCH(bool, secondOutside);
        QFETCH(bool, viewReset);
        ViewerGestures g = gesturesFor({100, 100});
        g.wheel({960, 540}, {0, 120}); // zoomed a little, so that a reset shows
        g.press(1, first);
        g.release(1, first, 1000);
        g.press(1, second);
        const auto out = g.release(1, second, 1000 + gapMs);
        QCOMPARE(out.tapOutside, secondOutside);
        QCOMPARE(g.scale() == 1.0, viewReset);
    }

    void wheel() {
        ViewerGestures g = gesturesFor({1000, 500});
        g.wheel({960, 540}, {0, 120});
        QCOMPARE(g.scale(), 1.15);
        g.wheel({960, 540}, {120, 0}); // sideways: out
        g.wheel({960, 540}, {120, 0});
        QCOMPARE(g.scale(), 1.15 / 1.15 / 1.15);
        const QPointF spot = pictureSpot(g, {300, 200});
        g.wheel({300, 200}, {0, -120});
        QVERIFY(close(pictureSpot(g, {300, 200}), spot)); // about the pointer
        const double before = g.scale();
        QVERIFY(!g.wheel({300, 200}, {0, 0}).apply); // a turn of nothing
        QCOMPARE(g.scale(), before);
    }

    // A drag that moves more than 2 in a single move is no tap; small trembles still are.
    void dragIsNoTap() {
        ViewerGestures g = gesturesFor({100, 100});
        g.press(1, {100, 100});
        g.move(1, {102.5, 100});
        QVERIFY(!g.release(1, {102.5, 100}, 0).tapOutside);
        g.press(1, {100, 500});
        g.move(1, {101.5, 500});
        g.move(1, {103, 500});
        QVERIFY(g.release(1, {103, 500}, 5000).tapOutside);
        // A cancelled press is no tap either.
        g.press(1, {100, 900});
        QVERIFY(!g.cancel(1).tapOutside);
        QCOMPARE(g.pointerCount(), 0);
    }

    void opening_data() {
        QTest::addColumn<QJsonValue>("imageIds");
        QTest::addColumn<QJsonValue>("fallback");
        QTest::addColumn<int>("count");
        QTest::newRow("no list, no fallback") << QJsonValue() << QJsonValue() << 0;
        QTest::newRow("empty list, null fallback")
            << QJsonValue(QJsonArray()) << QJsonValue(QJsonValue::Null) << 0;
        QTest::newRow("nulls only: the fallback is not used")
            << QJsonValue(QJsonArray{QJsonValue::Null, QJsonValue::Null}) << QJsonValue(1) << 0;
        QTest::newRow("no list: the fallback") << QJsonValue() << QJsonValue(2) << 1;
        QTest::newRow("a list, nulls dropped")
            << QJsonValue(QJsonArray{1, QJsonValue::Null, 3}) << QJsonValue(2) << 2;
    }
    void opening() {
        QFETCH(QJsonValue, imageIds);
        QFETCH(QJsonValue, fallback);
        QFETCH(int, count);
        Rig rig(*this);
        rig.popup.open(imageIds.toArray(), fallback, {}, {});
        QCOMPARE(rig.popup.isOpen(), count > 0);
        QCOMPARE(rig.popup.count(), count);
    }

    // Stepping wraps at both ends; one picture does not step. Every picture is fitted.
    void stepping() {
        Rig rig(*this);
        QVERIFY(rig.openOn({1, 2, 3}));
        QCOMPARE(rig.popup.fittedWidth(), 972.0);
        rig.popup.step(-1);
        QCOMPARE(rig.popup.index(), 2);
        QVERIFY(QTest::qWaitFor([&] { return rig.popup.currentSource() == blue; }, 5000));
        QCOMPARE(rig.popup.fittedHeight(), 972.0); // 200 x 400: the height fits
        rig.popup.step(1);
        QCOMPARE(rig.popup.index(), 0);
        QVERIFY(rig.openOn({}, 2)); // opening while open replaces the pictures
        QVERIFY(QTest::qWaitFor([&] { return rig.popup.currentSource() == green; }, 5000));
        QCOMPARE(rig.popup.count(), 1);
        rig.popup.step(1);
        QCOMPARE(rig.popup.index(), 0);
        // The cache holds what the viewer shows, and gets it back on closing.
        const QString held = stage::TextureCache::apart(green, u"viewer");
        QCOMPARE(rig.cache.uses(held), 1);
        rig.popup.close();
        QCOMPARE(rig.cache.uses(held), 0);
        QVERIFY(!rig.popup.hasPicture());
    }

    // The viewer's full-size copy of a picture the scene shows small is its own: the scene's
    // texture keeps the scene's size, and the copy goes when the viewer closes.
    void viewerCopyGoesOnClose() {
        const QString photo = testsupport::writePicture(dir, "photo.png", Qt::darkCyan, {3000, 2000});
        Rig rig(*this);
        rig.media.insert(4, photo);
        stage::TexturePtr shown; // what a scene shows at 300 x 200
        rig.cache.load(photo, [&](Result<stage::TexturePtr> r) { shown = r.value(); }, QSize(300, 200));
        QTRY_VERIFY(shown);
        rig.cache.acquire(photo, shown);
        QVERIFY(rig.openOn({4}));
        QVERIFY(rig.popup.texture() != shown);
        QVERIFY(rig.popup.texture()->width() > 1000);
        rig.popup.close();
        QTest::qWait(100); // whatever the viewer's load set off has landed
        QCOMPARE(rig.cache.size(), 1);
        QVERIFY2(shown->width() <= 300, qPrintable(QString::number(shown->width())));
        rig.cache.release(photo);
    }

    // A zoom made while the picture loads is the visitor's and stays when it arrives; only the
    // fit follows the picture.
    void zoomWhileLoadingStays() {
        Rig rig(*this);
        rig.popup.open({2}, {}, {}, {});
        rig.popup.wheelTurned({960, 540}, {0, 120});
        QVERIFY(!rig.popup.hasPicture());
        QVERIFY(QTest::qWaitFor([&] { return rig.popup.hasPicture(); }, 5000));
        QCOMPARE(rig.popup.gestures().scale(), 1.15);
        QCOMPARE(rig.popup.shownScale(), 1.15);
        QCOMPARE(rig.popup.fittedWidth(), 1881.6); // 400 x 200 fitted to the width
    }

    // A picture that failed shows nothing, so a tap anywhere is beside it and closes the viewer.
    void tapClosesBesideAFailedPicture() {
        Rig rig(*this);
        rig.media.insert(9, dir.filePath("missing.png"));
        QVERIFY(rig.openOn({1}));
        rig.popup.open({9}, {}, {}, {});
        QVERIFY(QTest::qWaitFor([&] { return !rig.popup.hasPicture(); }, 5000));
        rig.tap({960, 540}); // where the old picture was
        rig.clock.advance(300);
        QVERIFY(!rig.popup.isOpen());
    }

    // A tap beside the picture closes it 300 ms later; on the picture it does not; a later
    // tap on the picture within the 300 ms keeps it open.
    void tapClose() {
        Rig rig(*this);
        QVERIFY(rig.openOn({1}));
        rig.tap({100, 100});
        rig.clock.advance(299);
        QVERIFY(rig.popup.isOpen());
        rig.clock.advance(1);
        QVERIFY(!rig.popup.isOpen());

        QVERIFY(rig.openOn({1}));
        rig.tap({960, 540});
        rig.clock.advance(1000);
        QVERIFY(rig.popup.isOpen());

        rig.tap({100, 100});
        rig.clock.advance(150);
        rig.tap({960, 540}); // more than 40 away: a single tap of its own
        rig.clock.advance(1000);
        QVERIFY(rig.popup.isOpen());

        // Double tap beside: back to fitted, still open.
        rig.popup.wheelTurned({960, 540}, {0, 120});
        rig.tap({100, 100});
        rig.clock.advance(100);
        rig.tap({105, 100});
        rig.clock.advance(1000);
        QVERIFY(rig.popup.isOpen());
        QCOMPARE(rig.popup.gestures().scale(), 1.0);
    }

    // Left alone for 60 s the viewer closes, zoomed or not; presses, wheel and steps re-arm it,
    // moves do not.
    void idleClose() {
        Rig rig(*this);
        QVERIFY(rig.openOn({1, 2}));
        rig.clock.advance(30000);
        rig.popup.wheelTurned({960, 540}, {0, 120}); // zoomed, and re-armed
        rig.clock.advance(59999);
        QVERIFY(rig.popup.isOpen());
        rig.popup.step(1);
        rig.clock.advance(30000);
        rig.popup.pointerPressed(0, {960, 540});
        rig.clock.advance(30000);
        rig.popup.pointerMoved(0, {970, 540});
        rig.clock.advance(29999);
        QVERIFY(rig.popup.isOpen());
        rig.clock.advance(1);
        QVERIFY(!rig.popup.isOpen());
        QCOMPARE(rig.clock.pending(), 0);
    }

    // The viewer in a window over the stage: a real picture, touch pinch and pan, the wheel, the
    // arrows, and the settle over 0.25 s.
    void realInput() {
        QQuickWindow window;
        stage::prepareStageWindow(&window);
        window.setGeometry(0, 0, 960, 540);
        window.setColor(Qt::black);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        testsupport::checkGraphicsApi(window);
        stage::TextureCache cache;
        overlay::OverlayLayer layer(window.contentItem());
        ImagePopup& popup = layer.popup();
        scene::SrcMap media;
        media.insert(1, red);
        media.insert(2, green);
        popup.setTextureCache(&cache);
        popup.setResolver([&](const QJsonValue& id) { return media.find(id); });
        popup.open({1, 2}, {}, "Title", "line one\nline  two");
        QVERIFY(QTest::qWaitFor([&] { return popup.hasPicture(); }, 5000));
        auto* backdrop = popup.item()->findChild<QQuickItem*>("backdrop");
        QVERIFY(backdrop);
        QTRY_COMPARE(backdrop->opacity(), 1.0); // faded in
        // The run of blanks is kept; a single blank still lets a line break.
        auto* desc = popup.item()->findChild<QQuickItem*>("captionDesc");
        QVERIFY(desc);
        QCOMPARE(desc->property("text").toString(), QString("line one\nline\u00a0 two"));
        QImage shot = window.grabWindow();
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 3);
        QVERIFY2(centre.red() > 200 && centre.green() < 40, qPrintable(centre.name()));
        // Its far corner too (486 x 486 from (237, 27)): the picture's own stage is not at the
        // window's origin, and its edges are cut where the picture is, not shifted by that.
        const QColor far = shot.pixelColor(720, 510);
        QVERIFY2(far.red() > 200 && far.green() < 40, qPrintable(far.name()));
        const QColor corner = shot.pixelColor(40, shot.height() - 10);
        QVERIFY(corner.red() < 10); // dimmed black

        const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
        QTest::touchEvent(&window, device.get()).press(0, QPoint(430, 270)).press(1, QPoint(530, 270));
        QCOMPARE(popup.gestures().pointerCount(), 2);
        QTest::touchEvent(&window, device.get()).move(0, QPoint(380, 270)).move(1, QPoint(580, 270));
        QTRY_COMPARE(popup.gestures().scale(), 2.0); // touch moves come with the next frame
        QCOMPARE(popup.shownScale(), 2.0);           // and show at once, no animation
        QTest::touchEvent(&window, device.get()).release(0, QPoint(380, 270)).release(1, QPoint(580, 270));

        QWheelEvent wheel(QPointF(480, 270), QPointF(480, 270), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &wheel);
        QVERIFY(qAbs(popup.gestures().scale() - 2.0 / 1.15) < 1e-9);

        // A mouse drag beyond the slack eases back over 0.25 s after the release.
        popup.open({1, 2}, {}, {}, {});
        QVERIFY(QTest::qWaitFor([&] { return popup.hasPicture() && popup.shownScale() == 1; }, 5000));
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(480, 270));
        for (int x = 490; x <= 700; x += 10)
            QTest::mouseMove(&window, QPoint(x, 270));
        QTRY_COMPARE(popup.panX(), 80.0);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(700, 270));
        QVERIFY(popup.settling());
        QVERIFY(popup.panX() > 0);
        QVERIFY(QTest::qWaitFor([&] { return !popup.settling(); }, 2000));
        QCOMPARE(popup.panX(), 0.0);

        // The arrow on the right: the next picture, and the press starts no gesture.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(960 - 16 - 32, 270));
        QCOMPARE(popup.index(), 1);
        QCOMPARE(popup.gestures().pointerCount(), 0);
        // The close button.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(960 - 20 - 28, 20 + 28));
        QVERIFY(!popup.isOpen());
    }
};

QTEST_MAIN(ViewerTest)
#include "test_viewer.moc"
