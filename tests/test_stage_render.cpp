// Real rendering through Qt Quick on the GPU path (Mesa under Xvfb), checked by sampled pixels.
// (moc in Qt 6.4 misreads "#" inside raw strings, so the scenes here spell colours by name.)

#include "DrawProbe.h"
#include "GradientNode.h"
#include "NetworkHttpService.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "StageLayer.h"
#include "TestSupport.h"
#include "TestTools.h"
#include "TextNode.h"
#include "VideoNode.h"

#include <QBuffer>
#include <QMediaPlayer>
#include <QProcess>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtEndian>

#include <cmath>
#include <cstring>

using namespace panoply;
using testsupport::obj;

class StageRenderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { qputenv("QT_MEDIA_BACKEND", "gstreamer"); }

    void colourBackground() {
        testsupport::RenderHarness h;
        auto scene = h.mount(obj(R"({"background": {"type": "color", "color": "darkorange"}})"));
        const QImage img = h.grab();
        PIXEL_NEAR(img, 0, 0, 0xff8c00);
        PIXEL_NEAR(img, 479, 269, 0xff8c00);
        scene->destroy();
        // Gone with its scene: the stage's black shows again.
        PIXEL_NEAR(h.grab(), 240, 135, 0x000000);

        // Half transparent over the stage's black.
        auto faint =
            h.mount(obj("{\"background\": {\"type\": \"color\", \"color\": \"rgba(255, 255, 255, 0.5)\"}}"));
        PIXEL_NEAR(h.grab(), 240, 135, 0x808080);
        faint->destroy();
    }

    // A plain opaque background under everything is the window's clear colour, not a fill drawn
    // over every pixel of every frame; as soon as anything would show differently, the fill
    // draws again and the window's own colour comes back, in the same frame.
    void plainBackgroundIsTheClearColour() {
        testsupport::RenderHarness h;
        auto scene = h.mount(obj(R"({"background": {"type": "color", "color": "darkorange"},
            "components": [{"id": "b", "type": "box", "x": 0.5, "y": 0.5, "w": 0.25, "h": 0.25,
                            "color": "blue"}]})"));
        QVERIFY(scene);
        QImage img = h.grab();
        PIXEL_NEAR(img, 10, 10, 0xff8c00);
        PIXEL_NEAR(img, 479, 269, 0xff8c00);
        PIXEL_NEAR(img, 270, 150, 0x0000ff);
        QVERIFY(h.stageItem->backdrop());
        QCOMPARE(h.window.color(), QColor("darkorange"));

        // Seen through: drawn again over the window's own black, in the first frame.
        scene->root()->setOpacity(0.5);
        img = h.grab();
        PIXEL_NEAR(img, 10, 10, 0x804600);
        QVERIFY(!h.stageItem->backdrop());
        QCOMPARE(h.window.color(), QColor(Qt::black));
        scene->root()->setOpacity(1);
        PIXEL_NEAR(h.grab(), 10, 10, 0xff8c00);
        QVERIFY(h.stageItem->backdrop());

        // Not covering the window: the black beside it shows.
        h.stageItem->setX(20);
        img = h.grab();
        PIXEL_NEAR(img, 10, 10, 0x000000);
        PIXEL_NEAR(img, 30, 10, 0xff8c00);
        QVERIFY(!h.stageItem->backdrop());
        h.stageItem->setX(0);
        PIXEL_NEAR(h.grab(), 10, 10, 0xff8c00);

        // Something drawn before the stage: the fill covers it, as it did.
        {
            QQuickItem under(h.window.contentItem());
            under.setZ(-1);
            PIXEL_NEAR(h.grab(), 10, 10, 0xff8c00);
            QVERIFY(!h.stageItem->backdrop());
        }
        PIXEL_NEAR(h.grab(), 10, 10, 0xff8c00);
        QVERIFY(h.stageItem->backdrop());

        // The stage goes while its fill is the backdrop (a presentation reload): the window's
        // own black comes back, also for the stage made next.
        scene->destroy();
        delete h.stageItem;
        h.stageItem = new stage::StageItem(h.window.contentItem());
        h.stageItem->setSize(QSizeF(480, 270));
        QCOMPARE(h.window.color(), QColor(Qt::black));
        auto faint = h.mount(obj("{\"background\": {\"type\": \"color\", \"color\": \"rgba(255, 255, 255, 0.5)\"}}"));
        PIXEL_NEAR(h.grab(), 240, 135, 0x808080);
        faint->destroy();
    }

    void gradientBackgroundRunsCornerToCorner() {
        testsupport::RenderHarness h;
        auto scene = h.mount(obj(R"({"background": {"type": "gradient",
                                       "gradient": {"from": "red", "to": "blue"}}})"));
        const QImage img = h.grab();
        PIXEL_NEAR(img, 1, 1, 0xff0000);
        PIXEL_NEAR(img, 478, 268, 0x0000ff);
        // The middle is half-way along the line.
        PIXEL_NEAR(img, 240, 135, 0x7f007f);
        scene->destroy();

        auto fallback = h.mount(obj(R"({"background": {"type": "gradient", "gradient": {"angle": 180}}})"));
        const QImage fb = h.grab();
        PIXEL_NEAR(fb, 240, 0, 0x000000);
        PIXEL_NEAR(fb, 240, 269, 0x333333);
        fallback->destroy();
    }

    void imageBackgroundKeepsTheFocusInView() {
        // A 400 x 100 picture, red on the left half and green on the right, on a 480 x 270 window:
        // scaled by 2.7 to 1080 x 270, so only a part of it shows.
        QImage pic(400, 100, QImage::Format_RGB32);
        pic.fill(Qt::red);
        for (int y = 0; y < 100; ++y)
            for (int x = 200; x < 400; ++x)
                pic.setPixel(x, y, qRgb(0, 255, 0));
        const QString path = dir.filePath("wide.png");
        QVERIFY(pic.save(path));
        scene::SrcMap media;
        media.insert(QJsonValue("w"), path);

        testsupport::RenderHarness h;
        auto left = h.mount(
            obj(R"({"background": {"type": "image", "image": {"media_id": "w", "focus": {"x": 0}}}})"),
            media);
        QImage img = h.grab();
        PIXEL_NEAR(img, 10, 135, 0xff0000);
        PIXEL_NEAR(img, 470, 135, 0xff0000);
        left->destroy();

        auto right = h.mount(
            obj(R"({"background": {"type": "image", "image": {"media_id": "w", "focus": {"x": 1}}}})"),
            media);
        img = h.grab();
        PIXEL_NEAR(img, 10, 135, 0x00ff00);
        right->destroy();

        auto middle = h.mount(obj(R"({"background": {"type": "image", "image": {"media_id": "w"}}})"), media);
        img = h.grab();
        PIXEL_NEAR(img, 200, 135, 0xff0000);
        PIXEL_NEAR(img, 280, 135, 0x00ff00);
        middle->destroy();
        QVERIFY(h.reports.empty());
    }

    void slideshowCrossFadeHalfWay() {
        scene::SrcMap media;
        media.insert(QJsonValue(1), testsupport::writePicture(dir, "r.png", Qt::red));
        media.insert(QJsonValue(2), testsupport::writePicture(dir, "b.png", Qt::blue));
        testsupport::RenderHarness h;
        auto scene = h.mount(
            obj(R"({"background": {"type": "slideshow", "slideshow": {"media_ids": [1, 2], "interval": 2}}})"),
            media);
        PIXEL_NEAR(h.grab(), 240, 135, 0xff0000);
        for (int i = 0; i < 32 + 8; ++i) // 2 s hold, then half of the 1 s fade
            h.ticker.advance(62.5);
        // Blue at 0.5 over red at 0.5 over black.
        PIXEL_NEAR(h.grab(), 240, 135, 0x400080);
        for (int i = 0; i < 8; ++i)
            h.ticker.advance(62.5);
        PIXEL_NEAR(h.grab(), 240, 135, 0x0000ff);
        scene->destroy();
    }

    // Between a clock's looks at the time, or during a slideshow's hold, no frames are asked for:
    // a timer wakes the callbacks, and a planned wait is delivered whole, not capped.
    void tickerSleepsUntilNeeded() {
        testsupport::RenderHarness h;
        h.ticker.setManual(false);
        h.ticker.attach(&h.window);
        std::vector<double> deltas;
        double answer = 250;
        const int id = h.ticker.add([&](double dt) {
            deltas.push_back(dt);
            return answer;
        });
        QTRY_COMPARE(deltas.size(), size_t(1));
        QVERIFY(!h.ticker.animating());
        QVERIFY(h.ticker.wakeInMs() > 0 && h.ticker.wakeInMs() <= 250);
        QTRY_COMPARE(deltas.size(), size_t(2));
        QVERIFY2(deltas[1] >= 240 && deltas[1] <= 250 + stage::FrameTicker::kMaxDeltaMs,
                 qPrintable(QString::number(deltas[1])));
        answer = 0; // animating from the next call on: a stream of frames
        QTRY_VERIFY(h.ticker.animating());
        answer = -1;
        QTRY_VERIFY(!h.ticker.animating() && h.ticker.wakeInMs() < 0);
        // A need past what a timer can wait (an int of ms, about 24.8 days) is met by waits of at
        // most an hour, never by a timer that overflows and fires at once, again and again.
        answer = 40.0 * 24 * 3600 * 1000;
        h.ticker.wake();
        QTRY_VERIFY(h.ticker.wakeInMs() > 3500 * 1000);
        QVERIFY(h.ticker.wakeInMs() <= stage::FrameTicker::kLongestWaitMs);
        const size_t calls = deltas.size();
        QTest::qWait(100);
        QCOMPARE(deltas.size(), calls);
        answer = -1;
        h.ticker.wake();
        QTRY_VERIFY(h.ticker.wakeInMs() < 0);
        h.ticker.remove(id);

        // A slideshow sleeps through its hold and animates its fade.
        scene::SrcMap media;
        media.insert(QJsonValue(1), testsupport::writePicture(dir, "r.png", Qt::red));
        media.insert(QJsonValue(2), testsupport::writePicture(dir, "b.png", Qt::blue));
        auto scene = h.mount(
            obj(R"({"background": {"type": "slideshow", "slideshow": {"media_ids": [1, 2], "interval": 2}}})"),
            media);
        QTRY_VERIFY(h.ticker.wakeInMs() > 1500);
        QVERIFY(!h.ticker.animating());
        scene->destroy();
    }

    void shapesHaveSoftEdgesAndStrokesStraddleTheOutline() {
        testsupport::RenderHarness h;
        auto* shape = h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(40, 40, 200, 150), 40, QColor(255, 255, 255));
        shape->strokeRoundRect(QRectF(300, 40, 120, 120), 0, QColor(0, 255, 0), 10);
        const QImage img = h.grab();
        PIXEL_NEAR(img, 140, 115, 0xffffff);
        PIXEL_NEAR(img, 42, 42, 0x000000); // cut-off corner
        // On the arc the edge is partly covered: neither black nor white.
        const double d = 40 - 40 / std::sqrt(2.0);
        const int gray = qRed(img.pixel(int(40 + d), int(40 + d)));
        QVERIFY2(gray > 20 && gray < 235, qPrintable(QString::number(gray)));
        // The stroke lies half outside and half inside the outline; the inside stays empty.
        PIXEL_NEAR(img, 296, 100, 0x00ff00);
        PIXEL_NEAR(img, 303, 100, 0x00ff00);
        PIXEL_NEAR(img, 292, 100, 0x000000);
        PIXEL_NEAR(img, 360, 100, 0x000000);
        PIXEL_NEAR(img, 295, 35, 0x00ff00); // mitred: the outer corner is square
    }

    // A picture on whole pixels is drawn plainly, with the same pixels as antialiased edges
    // give there; moved off them (as floating pictures and sliding carousels move) it has soft
    // edges again, and back on them hard ones.
    void picturesFollowWholePixelsAsTheyMove() {
        testsupport::RenderHarness h;
        QImage red(100, 100, QImage::Format_RGB32);
        red.fill(Qt::red);
        auto* sprite = h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(std::make_shared<stage::Texture>(red)));
        sprite->setPosition(50, 50);
        QImage img = h.grab();
        PIXEL_NEAR(img, 50, 60, 0xff0000);
        PIXEL_NEAR(img, 149, 149, 0xff0000);
        PIXEL_NEAR(img, 49, 60, 0x000000);
        PIXEL_NEAR(img, 150, 60, 0x000000);
        sprite->setPosition(50.5, 50);
        img = h.grab();
        for (int x : {50, 150}) {
            const int r = qRed(img.pixel(x, 60));
            QVERIFY2(r > 90 && r < 165, qPrintable(QString("column %1: %2").arg(x).arg(r)));
        }
        sprite->setPosition(60, 50);
        img = h.grab();
        PIXEL_NEAR(img, 60, 60, 0xff0000);
        PIXEL_NEAR(img, 59, 60, 0x000000);
        PIXEL_NEAR(img, 159, 60, 0xff0000);
    }

    void roundedMaskClipsItsSibling() {
        testsupport::RenderHarness h;
        stage::Node* root = h.stageItem->root();
        auto* box = root->addChild(std::make_unique<stage::Node>());
        box->setPosition(100, 50);
        auto* content = box->addChild(std::make_unique<stage::ShapeNode>());
        content->fillRoundRect(QRectF(-50, -50, 300, 300), 0, Qt::red);
        auto* mask = box->addChild(std::make_unique<stage::ShapeNode>());
        mask->fillRoundRect(QRectF(0, 0, 200, 160), 60, Qt::white);
        content->setMask(mask);
        QImage img = h.grab();
        PIXEL_NEAR(img, 200, 130, 0xff0000); // inside
        PIXEL_NEAR(img, 104, 54, 0x000000);  // rounded corner cut away
        PIXEL_NEAR(img, 95, 130, 0x000000);  // outside the mask, where the content reaches
        PIXEL_NEAR(img, 101, 130, 0xff0000); // straight edge inside
        PIXEL_NEAR(img, 200, 212, 0x000000); // below the mask
        // Moving the mask moves the clip.
        mask->setPosition(100, 0);
        img = h.grab();
        PIXEL_NEAR(img, 150, 130, 0x000000);
        PIXEL_NEAR(img, 300, 130, 0xff0000);
        content->setMask(nullptr);
        img = h.grab();
        PIXEL_NEAR(img, 150, 130, 0xff0000);
    }

    // A gradient under a rounded mask cuts itself to it, as a shape does (the window has no
    // stencil buffer for a clip to use).
    void roundedMaskCutsAGradient() {
        testsupport::RenderHarness h;
        auto* box = h.stageItem->root()->addChild(std::make_unique<stage::Node>());
        box->setPosition(100, 50);
        const QColor red(255, 0, 0);
        auto* content = box->addChild(std::make_unique<stage::GradientNode>(
            QRectF(-50, -50, 300, 300), std::array<QColor, 4>{red, red, red, red}));
        auto* mask = box->addChild(std::make_unique<stage::ShapeNode>());
        mask->fillRoundRect(QRectF(0, 0, 200, 160), 60, Qt::white);
        content->setMask(mask);
        const QImage img = h.grab();
        PIXEL_NEAR(img, 200, 130, 0xff0000); // inside
        PIXEL_NEAR(img, 104, 54, 0x000000);  // rounded corner cut away
        PIXEL_NEAR(img, 95, 130, 0x000000);  // outside the mask, where the gradient reaches
        PIXEL_NEAR(img, 101, 130, 0xff0000); // straight edge inside
        PIXEL_NEAR(img, 200, 212, 0x000000); // below the mask
    }

    // What has not changed is kept in a layer, drawn once: a frame in which only one drawing
    // changes draws that one live and copies the layer, with the same pixels as drawn live. (A
    // picture shown larger than it is: drawing it live costs more than copying it.)
    void stillDrawingsAreKeptInALayer() {
        // Only on the Qt release whose private renderer this was built against: the one running
        // here (else all below is drawn live and proves nothing), and no other, a patch apart
        // included.
        QVERIFY(stage::LayerNode::privateApiMatches(qVersion()));
        const QVersionNumber built = QVersionNumber::fromString(QLatin1String(QT_VERSION_STR));
        for (const QVersionNumber& other :
             {QVersionNumber(built.majorVersion(), built.minorVersion(), built.microVersion() + 1),
              QVersionNumber(built.majorVersion(), built.minorVersion() + 1, built.microVersion()),
              QVersionNumber(built.majorVersion(), built.minorVersion())})
            QVERIFY2(!stage::LayerNode::privateApiMatches(other.toString().toLatin1().constData()),
                     qPrintable(other.toString()));
        testsupport::RenderHarness h;
        h.stageItem->setStillAfter(0); // still from the sync after a change on
        const int rendersAtStart = stage::LayerNode::renders();
        auto* scene = h.stageItem->root()->addChild(std::make_unique<stage::Node>());
        QImage small(48, 27, QImage::Format_RGB32);
        small.fill(QColor(0, 128, 128));
        auto* wall =
            scene->addChild(std::make_unique<stage::Sprite>(std::make_shared<stage::Texture>(small)));
        wall->setSize(480, 270);
        auto* box = scene->addChild(std::make_unique<stage::ShapeNode>());
        box->fillRoundRect(QRectF(20.5, 20.5, 200, 100), 16, QColor(255, 255, 255, 160));
        auto* clock = scene->addChild(std::make_unique<stage::ShapeNode>());
        clock->fillRoundRect(QRectF(300, 150, 60, 60), 8, Qt::red);
        auto* above = scene->addChild(std::make_unique<stage::ShapeNode>());
        above->fillRoundRect(QRectF(330, 180, 100, 60), 8, QColor(255, 255, 0, 128));
        auto maxDiff = [](const QImage& a, const QImage& b) {
            int most = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                     std::abs(qBlue(p) - qBlue(q))});
                }
            return most;
        };

        const QImage live = h.grab(); // everything just changed: drawn live
        QCOMPARE(h.stageItem->layerCount(), 0);
        h.stageItem->update();
        const QImage kept = h.grab(); // nothing changed since: the whole scene in one layer
        QCOMPARE(h.stageItem->layerCount(), 1);
        QCOMPARE(h.stageItem->layeredNodes(), 1);
        QVERIFY2(maxDiff(live, kept) <= 2, QByteArray::number(maxDiff(live, kept)));
        QCOMPARE(stage::LayerNode::renders(), rendersAtStart + 1);

        // The clock changes: it leaves the run in the same frame, drawn live over the layer of the
        // two below it; the shape above it is drawn live too (a copy of it would cost as much).
        clock->clear();
        clock->fillRoundRect(QRectF(300, 150, 60, 60), 8, Qt::green);
        QImage img = h.grab();
        QCOMPARE(h.stageItem->layerCount(), 1);
        QCOMPARE(h.stageItem->layeredNodes(), 2);
        PIXEL_NEAR(img, 310, 160, 0x00ff00);
        PIXEL_NEAR(img, 400, 230, 0x80c040); // the shape above it: yellow, half over the teal
        const int renders = stage::LayerNode::renders();
        // Its next changes draw it alone: the layers are not rendered again.
        for (const QColor c : {QColor(Qt::blue), QColor(Qt::magenta)}) {
            clock->clear();
            clock->fillRoundRect(QRectF(300, 150, 60, 60), 8, c);
            img = h.grab();
            PIXEL_NEAR(img, 310, 160, c.rgb() & 0xffffff);
        }
        QCOMPARE(stage::LayerNode::renders(), renders);
        PIXEL_NEAR(img, 100, 60, 0xa0d0d0); // the box over the teal, from the layer

        // A drawing taken away from the middle of a run: gone from the picture at once.
        std::unique_ptr<stage::Node> removed = scene->removeChild(box);
        img = h.grab();
        PIXEL_NEAR(img, 100, 60, 0x008080); // the picture alone
        // Still again: one layer, and the picture as drawn live.
        h.stageItem->update();
        img = h.grab();
        h.stageItem->update();
        img = h.grab();
        QCOMPARE(h.stageItem->layerCount(), 1);
        h.stageItem->setStillAfter(-1);
        const QImage liveAgain = h.grab();
        QCOMPARE(h.stageItem->layerCount(), 0);
        QVERIFY2(maxDiff(img, liveAgain) <= 2, QByteArray::number(maxDiff(img, liveAgain)));

        // A lost device takes the layers with the scene graph: the picture comes back, kept again.
        h.stageItem->setStillAfter(0);
        img = h.grab();
        QCOMPARE(h.stageItem->layerCount(), 1);
        QVERIFY(h.rebuildSceneGraph());
        img = h.grab();
        h.stageItem->update();
        img = h.grab();
        QCOMPARE(h.stageItem->layerCount(), 1);
        QVERIFY2(maxDiff(img, liveAgain) <= 2, QByteArray::number(maxDiff(img, liveAgain)));
        // The whole scene taken away while it is kept: nothing of it is left on screen, only the
        // window's own colour.
        h.stageItem->root()->removeChild(scene).reset();
        img = h.grab();
        QCOMPARE(h.stageItem->layerCount(), 0);
        for (QPoint p : {QPoint(100, 60), QPoint(310, 160), QPoint(400, 230), QPoint(240, 135)})
            QCOMPARE(img.pixel(p), img.pixel(2, 2));
        QVERIFY(!testsupport::near(img.pixel(2, 2), 0x008080, 40));
    }

    // A picture turned 8 degrees under a rounded mask: along its whole outline, straight edges
    // and corners alike, the step from outside to inside passes through partly covered pixels.
    void roundedMaskOverATurnedPictureIsSmooth() {
        testsupport::RenderHarness h;
        QImage white(64, 64, QImage::Format_RGBA8888_Premultiplied);
        white.fill(Qt::white);
        auto texture = std::make_shared<stage::Texture>(white);
        auto* group = h.stageItem->root()->addChild(std::make_unique<stage::Node>());
        group->setPivot(QPointF(150, 100));
        group->setPosition(240, 135);
        group->setRotation(8 * M_PI / 180);
        auto* holder = group->addChild(std::make_unique<stage::Node>());
        auto* picture = holder->addChild(std::make_unique<stage::Sprite>(texture));
        picture->setSize(300, 200);
        auto* mask = group->addChild(std::make_unique<stage::ShapeNode>());
        mask->fillRoundRect(QRectF(0, 0, 300, 200), 40, Qt::white);
        holder->setMask(mask);
        // A bare turned sprite, no mask: its own edges.
        auto* bare = h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(texture));
        bare->setSize(40, 40);
        bare->setAnchor(0.5);
        bare->setPosition(440, 40);
        bare->setRotation(8 * M_PI / 180);
        const QImage img = h.grab();
        const QTransform world = group->worldTransform();
        // Walks across the outline (from a point outside to one inside, in the group's space) at
        // eight places a little apart along it, and counts the pixels that are neither
        // background nor picture: a hard edge has none, a smooth one has some on most walks.
        auto ramp = [&](const QTransform& t, QPointF outside, QPointF inside) {
            const QPointF across = inside - outside;
            const QPointF along = QPointF(-across.y(), across.x()) / std::hypot(across.x(), across.y()) * 1.3;
            int partial = 0;
            for (int k = 0; k < 8; ++k) {
                QPoint last(-1, -1);
                for (int i = 0; i <= 40; ++i) {
                    const QPoint p = t.map(outside + k * along + across * (i / 40.0)).toPoint();
                    if (p == last)
                        continue;
                    last = p;
                    const int v = qRed(img.pixel(p));
                    partial += v > 25 && v < 230;
                }
            }
            return partial;
        };
        const double c = 40 - 40 / std::sqrt(2.0); // where the corner arc meets its diagonal
        const struct {
            const char* where;
            QPointF outside, inside;
        } cases[] = {
            {"left edge", {-6, 90}, {6, 90}},
            {"top edge", {140, -6}, {140, 6}},
            {"right edge", {306, 90}, {294, 90}},
            {"bottom edge", {140, 206}, {140, 194}},
            {"top-left arc", {c - 9, c - 5}, {c + 1, c + 5}},
            {"bottom-right arc", {300 - c + 5, 200 - c + 9}, {300 - c - 5, 200 - c - 1}},
        };
        for (const auto& k : cases)
            QVERIFY2(ramp(world, k.outside, k.inside) >= 4, k.where);
        PIXEL_NEAR(img, world.map(QPointF(150, 100)).toPoint().x(),
                   world.map(QPointF(150, 100)).toPoint().y(), 0xffffff);
        PIXEL_NEAR(img, world.map(QPointF(3, 3)).toPoint().x(), world.map(QPointF(3, 3)).toPoint().y(),
                   0x000000); // the corner is cut away
        QVERIFY2(ramp(bare->worldTransform(), {-26, -8}, {-14, -8}) >= 4, "bare sprite edge");
    }

    // A shape shown four times larger keeps an edge one device pixel soft, not four.
    void zoomedShapeStaysCrisp() {
        testsupport::RenderHarness h;
        auto* group = h.stageItem->root()->addChild(std::make_unique<stage::Node>());
        auto* shape = group->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(10, 10, 40, 40), 0, Qt::white);
        (void)h.grab();
        group->setScale(4);
        const QImage img = h.grab();
        int partial = 0;
        for (int x = 28; x < 52; ++x) {
            const int v = qRed(img.pixel(x, 100));
            partial += v > 10 && v < 245;
        }
        QVERIFY2(partial <= 2, qPrintable(QString::number(partial)));
        PIXEL_NEAR(img, 60, 100, 0xffffff);
    }

    // A 1-pixel checkerboard shown nine times smaller is an even grey, not moire: decoded at
    // the size shown, or mipmapped from its own size.
    void fineCheckerboardShownSmallIsEvenGrey() {
        QTemporaryDir dir;
        QImage checker(2000, 2000, QImage::Format_RGB32);
        for (int y = 0; y < checker.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(checker.scanLine(y));
            for (int x = 0; x < checker.width(); ++x)
                line[x] = (x + y) & 1 ? 0xffffffff : 0xff000000;
        }
        const QString path = dir.filePath("checker.png");
        QVERIFY(checker.save(path));
        for (const QSize hint : {QSize(), QSize(225, 225)}) {
            testsupport::RenderHarness h;
            stage::TexturePtr tex;
            h.textures.load(
                path, [&](Result<stage::TexturePtr> r) { tex = r.ok() ? r.value() : nullptr; }, hint);
            QTRY_VERIFY(tex);
            QCOMPARE(tex->sourceSize(), QSize(2000, 2000));
            auto* sprite = h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(tex));
            sprite->setSize(225, 225);
            sprite->setPosition(20, 20);
            const QImage img = h.grab();
            int worst = 0;
            for (int y = 24; y < 240; y += 3)
                for (int x = 24; x < 240; x += 3)
                    worst = std::max(worst, std::abs(qGreen(img.pixel(x, y)) - 128));
            QVERIFY2(
                worst <= 10,
                qPrintable(
                    QString("hint %1x%2: deviation %3").arg(hint.width()).arg(hint.height()).arg(worst)));
        }
    }

    // A camera's photo shows, decoded at the size it is shown at, whatever its own size (a
    // phone's 108 megapixels too); once uploaded, its CPU copy is gone and the process stays small.
    void giantPhotosShowSmall_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("100 MP") << QSize(10000, 10000);
        QTest::newRow("108 MP") << QSize(12000, 9000);
    }
    void giantPhotosShowSmall() {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QString path = dir.filePath("big.jpg");
        QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                              QString("color=c=0x3060c0:s=%1x%2").arg(size.width()).arg(size.height()),
                                              "-frames:v", "1", "-q:v", "8", path}),
                 0);
        auto residentMb = [] {
            QFile statm("/proc/self/statm");
            return statm.open(QIODevice::ReadOnly)
                       ? statm.readAll().split(' ').value(1).toLongLong() * 4096 / (1 << 20)
                       : -1;
        };
        const qint64 before = residentMb();
        testsupport::RenderHarness h;
        stage::TexturePtr tex;
        QString error;
        h.textures.load(
            path,
            [&](Result<stage::TexturePtr> r) {
                if (r.ok())
                    tex = r.value();
                else
                    error = r.error();
            },
            QSize(480, 270));
        QTRY_VERIFY2_WITH_TIMEOUT(tex || !error.isEmpty(), qPrintable(error), 20000);
        QVERIFY2(tex, qPrintable(error));
        QCOMPARE(tex->sourceSize(), size);
        QVERIFY(tex->width() >= 480 && tex->width() < 1000);
        auto* sprite = h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(tex));
        sprite->setSize(480, 270);
        const QImage img = h.grab();
        QVERIFY(testsupport::near(img.pixel(240, 135), 0x3060c0, 8));
        QVERIFY(tex->image().isNull());
        // The whole picture decoded would take 400 MB and more.
        const qint64 grown = residentMb() - before;
        QVERIFY2(grown < 200, qPrintable(QString::number(grown)));
    }

    // Broken and hostile files end in a clear error (or, for a readable one, a picture), never
    // in a crash or a giant allocation.
    void hostilePicturesFailCleanly() {
        QTemporaryDir dir;
        auto write = [&](const char* name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                qFatal("cannot write fixture");
            return f.fileName();
        };
        auto be32 = [](quint32 v) {
            QByteArray b(4, 0);
            qToBigEndian(v, b.data());
            return b;
        };
        auto crc32 = [](const QByteArray& data) {
            quint32 c = 0xffffffffu;
            for (unsigned char ch : data) {
                c ^= ch;
                for (int k = 0; k < 8; ++k)
                    c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
            }
            return c ^ 0xffffffffu;
        };
        // A PNG whose header claims 30000 x 30000 pixels.
        QByteArray ihdr = "IHDR" + be32(30000) + be32(30000) + QByteArray("\x08\x06\x00\x00\x00", 5);
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) +
                               be32(0) + "IDAT" + be32(crc32("IDAT")) + be32(0) + "IEND" +
                               be32(crc32("IEND"));
        // A one-pixel GIF on a 5000 x 5000 logical screen.
        const QByteArray gif = QByteArray("GIF89a\x88\x13\x88\x13\x80\x00\x00"
                                          "\x00\x00\x00\xff\xff\xff"
                                          "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                          "\x02\x02\x44\x01\x00\x3b",
                                          36);
        QImage noise(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                noise.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, (x * y) & 255));
        QByteArray jpeg;
        QBuffer buf(&jpeg);
        buf.open(QIODevice::WriteOnly);
        noise.save(&buf, "JPEG");
        // A progressive JPEG's header for 12000 x 9000: such a file decodes only whole.
        const QByteArray progressive = QByteArray("\xff\xd8\xff\xc2\x00\x0b\x08", 7) + QByteArray("\x23\x28\x2e\xe0", 4) +
                                       QByteArray("\x01\x01\x11\x00\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00\xff\xd9", 17);
        const struct {
            const char* name;
            QByteArray bytes;
            const char* error; // nullptr: a picture or an error are both fine
        } cases[] = {
            {"huge.png", png, "more than 100 megapixels"},
            {"huge-progressive.jpg", progressive, "more than 100 megapixels"},
            {"screen.gif", gif, nullptr},
            {"cut.jpg", jpeg.left(jpeg.size() / 3), nullptr},
            {"text.png", "hello, not a picture", "cannot decode image"},
        };
        testsupport::RenderHarness h;
        for (const auto& c : cases) {
            bool done = false;
            QString error;
            h.textures.load(
                write(c.name, c.bytes),
                [&](Result<stage::TexturePtr> r) {
                    done = true;
                    if (!r.ok())
                        error = r.error();
                    else
                        h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(r.value()));
                },
                QSize(480, 270));
            QTRY_VERIFY2(done, c.name);
            if (c.error)
                QVERIFY2(error.contains(c.error), qPrintable(QString(c.name) + ": " + error));
        }
        (void)h.grab();
    }

    // Every picture type a server may send shows on the stage: PNG, JPEG, WebP, GIF (an animated
    // one by its first frame), and a file cached as ".bin" by what it holds, not its name.
    void everyPictureTypeShows() {
        QTemporaryDir d;
        const QString png = testsupport::writePicture(d, "a.png", Qt::red, {64, 48});
        auto ffmpeg = [&](const QStringList& args) {
            return QProcess::execute("ffmpeg", QStringList{"-v", "error", "-y"} + args) == 0;
        };
        QVERIFY(ffmpeg({"-i", png, d.filePath("a.jpg")}));
        QVERIFY(ffmpeg({"-i", png, "-c:v", "libwebp", "-lossless", "1", d.filePath("a.webp")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=2:d=0.5", "-f", "lavfi", "-i",
                        "color=c=blue:s=64x48:r=2:d=0.5", "-filter_complex", "[0][1]concat=n=2:v=1", "-loop", "0",
                        d.filePath("a.gif")}));
        QVERIFY(QFile::copy(d.filePath("a.webp"), d.filePath("0123abcd.bin")));
        for (const char* name : {"a.png", "a.jpg", "a.webp", "a.gif", "0123abcd.bin"}) {
            testsupport::RenderHarness h(QSize(160, 120));
            Result<stage::TexturePtr> got = fail("nothing");
            bool done = false;
            h.textures.load(d.filePath(name), [&](Result<stage::TexturePtr> r) {
                got = std::move(r);
                done = true;
            });
            QTRY_VERIFY(done);
            QVERIFY2(got.ok(), qPrintable(QString(name) + ": " + (got.ok() ? QString() : got.error())));
            h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(got.value()));
            QTRY_VERIFY2(testsupport::near(h.grab().pixel(32, 24), 0xff0000, 40), name);
        }
    }

    // The probe of what reaches the screen: on a device that draws, both of its pixels come
    // back from the frame it was drawn in (OpenGL and Vulkan: rows the one way and the other),
    // and it leaves nothing on the window; a frame where they are missing is told apart.
    void drawProbeReadsItsPixelsBack() {
        testsupport::RenderHarness h;
        auto* shape = h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(0, 0, 480, 270), 0, QColor(20, 40, 60));
        std::optional<QString> verdict;
        new stage::DrawProbe(&h.window, [&](const QString& failure) { verdict = failure; });
        QTRY_VERIFY_WITH_TIMEOUT(verdict.has_value(), 10000);
        QCOMPARE(*verdict, QString());
        QTRY_VERIFY(testsupport::near(h.grab().pixel(478, 269), qRgb(20, 40, 60))); // gone again
        QVERIFY(h.window.findChildren<stage::DrawProbe*>().isEmpty());

        // A frame of the window's colour alone, as a device whose pipelines fail draws it.
        QByteArray black(16 * 4 * 4, '\0');
        const QString failure = stage::DrawProbe::judge(black, 16, 4, false, false);
        QVERIFY2(failure.contains("a sprite drawn #ff8000 shows #000000") && failure.contains("a shape drawn"),
                 qPrintable(failure));
        QByteArray right = black;
        auto put = [&](int x, int y, unsigned c, bool bgra) {
            uchar* p = reinterpret_cast<uchar*>(right.data()) + (y * 16 + x) * 4;
            p[bgra ? 2 : 0] = uchar(c >> 16);
            p[1] = uchar(c >> 8);
            p[bgra ? 0 : 2] = uchar(c);
        };
        put(13, 0, stage::DrawProbe::kSpriteColour, true); // the bottom row, rows from the bottom up
        put(14, 0, stage::DrawProbe::kShapeColour, true);
        QCOMPARE(stage::DrawProbe::judge(right, 16, 4, true, true), QString());
        QVERIFY(!stage::DrawProbe::judge(right, 16, 4, false, true).isEmpty());
    }

    // The scene graph released and made again (a lost device, a hidden window without a
    // persistent scene graph): pictures, text and shapes all come back from their sources.
    void everythingComesBackAfterTheSceneGraphIsRebuilt() {
        QTemporaryDir dir;
        const QString path = testsupport::writePicture(dir, "red.png", Qt::red, {200, 100});
        testsupport::RenderHarness h;
        stage::TexturePtr tex;
        h.textures.load(path, [&](Result<stage::TexturePtr> r) { tex = r.ok() ? r.value() : nullptr; });
        QTRY_VERIFY(tex);
        stage::Node* root = h.stageItem->root();
        auto* picture = root->addChild(std::make_unique<stage::Sprite>(tex));
        picture->setPosition(10, 10);
        // A picture from a remote address, whose server is gone by the time the device is lost.
        auto server = std::make_unique<testtools::MediaServer>();
        QImage yellow(60, 40, QImage::Format_RGB32);
        yellow.fill(Qt::yellow);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(yellow.save(&buffer, "PNG"));
        server->routes["/yellow.png"] = {200, "image/png", png};
        host::NetworkHttpService http(dir.filePath("cookies"));
        ManualTimers clock;
        h.textures.setSourceRules({}, &http, &clock);
        stage::TexturePtr remote;
        h.textures.load(server->url("/yellow.png"), [&](Result<stage::TexturePtr> r) {
            remote = r.ok() ? r.value() : nullptr;
        });
        QTRY_VERIFY(remote);
        root->addChild(std::make_unique<stage::Sprite>(remote))->setPosition(400, 150);
        stage::TextStyle style;
        style.families = {"sans-serif"};
        style.size = 60;
        style.lineHeight = 70;
        style.fill = Qt::green;
        auto* text =
            root->addChild(std::make_unique<stage::TextNode>(style, QStringLiteral("\u2588\u2588"), 1.0));
        text->setPosition(250, 10);
        auto* shape = root->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(10, 150, 100, 100), 0, Qt::blue);
        auto check = [&] {
            const QImage img = h.grab();
            if (img.width() < 300 || img.height() < 260) // no frame yet while the window comes back
                return false;
            return testsupport::near(img.pixel(100, 60), 0xff0000) &&
                   testsupport::near(img.pixel(int(250 + text->width() / 2), int(10 + text->height() / 2)),
                                     0x00ff00) &&
                   testsupport::near(img.pixel(60, 200), 0x0000ff) && testsupport::near(img.pixel(430, 170), 0xffff00);
        };
        QTRY_VERIFY(check());
        QVERIFY(tex->image().isNull());
        QTRY_VERIFY(remote->image().isNull());
        server.reset(); // offline from here on

        QVERIFY(h.rebuildSceneGraph());
        QTRY_VERIFY(check());
    }

    // A program that runs for months frees every GPU texture: those still shown when the window
    // closes, and those dropped just before it (waiting for a sync that never comes), even once
    // the stage that drew them has gone.
    void texturesGoWithTheirWindow() {
        auto solid = [](QColor c) {
            QImage img(64, 32, QImage::Format_ARGB32_Premultiplied);
            img.fill(c);
            return std::make_shared<stage::Texture>(img);
        };
        const int before = stage::Texture::gpuCount();
        {
            testsupport::RenderHarness h;
            auto* kept = h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(solid(Qt::red)));
            auto* dropped = h.stageItem->root()->addChild(std::make_unique<stage::Sprite>(solid(Qt::blue)));
            kept->setPosition(0, 0);
            dropped->setPosition(100, 0);
            QVERIFY(testsupport::near(h.grab().pixel(110, 10), 0x0000ff));
            QCOMPARE(stage::Texture::gpuCount(), before + 2);
            h.stageItem->root()->removeChild(dropped); // into the graveyard, no sync after it
            delete h.stageItem;                        // the stage goes before its window
        }
        QCOMPARE(stage::Texture::gpuCount(), before);
    }

    // Real touch input: two fingers tap two things at once, a finger that slides off its node
    // taps nothing, and a press whose grab is taken away mid-way ends without a tap.
    void touchTaps() {
        testsupport::RenderHarness h;
        const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
        QPointingDevice* touch = device.get();
        stage::Node* root = h.stageItem->root();
        std::map<QString, int> taps;
        auto button = [&](const QString& name, QRectF r) {
            auto* shape = root->addChild(std::make_unique<stage::ShapeNode>());
            shape->fillRoundRect(r, 0, Qt::white);
            shape->setInteractive(true);
            shape->setTapHandler([&taps, name](stage::TapEvent&) { ++taps[name]; });
        };
        button("left", QRectF(0, 0, 100, 100));
        button("right", QRectF(200, 0, 100, 100));
        (void)h.grab();

        QTest::touchEvent(&h.window, touch).press(0, QPoint(50, 50)).press(1, QPoint(250, 50));
        QTest::touchEvent(&h.window, touch).move(0, QPoint(52, 50)).move(1, QPoint(250, 52));
        QTest::touchEvent(&h.window, touch).release(0, QPoint(52, 50)).release(1, QPoint(250, 52));
        QCOMPARE(taps["left"], 1);
        QCOMPARE(taps["right"], 1);

        // Slides off onto empty stage before lifting.
        QTest::touchEvent(&h.window, touch).press(0, QPoint(50, 50));
        QTest::touchEvent(&h.window, touch).move(0, QPoint(150, 50));
        QTest::touchEvent(&h.window, touch).release(0, QPoint(150, 50));
        QCOMPARE(taps["left"], 1);

        // Another item takes the grab mid-press (a flick, an overlay opening).
        QTest::touchEvent(&h.window, touch).press(0, QPoint(250, 50));
        h.stageItem->ungrabTouchPoints();
        QTest::touchEvent(&h.window, touch).release(0, QPoint(250, 50));
        QCOMPARE(taps["right"], 1);

        // And the stage still takes taps afterwards.
        QTest::touchEvent(&h.window, touch).press(3, QPoint(60, 60));
        QTest::touchEvent(&h.window, touch).release(3, QPoint(60, 60));
        QCOMPARE(taps["left"], 2);
    }

    // A real H.264 clip through a media player onto the stage: its colour shows (turned from
    // YUV by the GPU), under a rounded mask, and frames after the first are written into the
    // same textures.
    void videoFramesShowInPlace() {
        QTemporaryDir dir;
        const QString path = dir.filePath("clip.mp4");
        // A second of red, then a second of blue, looped: each new frame must reach the screen.
        QCOMPARE(QProcess::execute("ffmpeg",
                                   {"-v", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=0xd02020:s=320x180:r=25:d=1", "-f", "lavfi", "-i",
                                    "color=c=0x2040d0:s=320x180:r=25:d=1", "-filter_complex",
                                    "[0][1]concat=n=2:v=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", path}),
                 0);
        testsupport::RenderHarness h;
        auto* box = h.stageItem->root()->addChild(std::make_unique<stage::Node>());
        box->setPosition(40, 40);
        auto* holder = box->addChild(std::make_unique<stage::Node>());
        auto* video = holder->addChild(std::make_unique<stage::VideoNode>());
        video->setSize(QSizeF(320, 180));
        auto* mask = box->addChild(std::make_unique<stage::ShapeNode>());
        mask->fillRoundRect(QRectF(0, 0, 320, 180), 40, Qt::white);
        holder->setMask(mask);
        QSize announced;
        video->setFrameSizeHandler([&](QSize s) { announced = s; });

        QMediaPlayer player;
        player.setVideoSink(video->sink());
        video->watch(&player);
        player.setLoops(QMediaPlayer::Infinite);
        player.setSource(QUrl::fromLocalFile(path));
        player.play();
        QImage img;
        auto showing = [&](QRgb colour) {
            return QTest::qWaitFor(
                [&] {
                    img = h.grab();
                    return testsupport::near(img.pixel(200, 130), colour, 12);
                },
                15000);
        };
        QVERIFY2(showing(0xd02020), testsupport::hex(img.pixel(200, 130)));
        QCOMPARE(announced, QSize(320, 180));
        PIXEL_NEAR(img, 42, 42, 0x000000); // the rounded corner
        QVERIFY(testsupport::near(img.pixel(40 + 160, 40 + 1), 0xd02020, 40));

        // Later frames are written into the same textures, never into new ones.
        const int made = stage::VideoNode::texturesMade();
        QVERIFY(made > 0);
        QVERIFY2(showing(0x2040d0), testsupport::hex(img.pixel(200, 130)));
        QVERIFY2(showing(0xd02020), testsupport::hex(img.pixel(200, 130)));
        QCOMPARE(stage::VideoNode::texturesMade(), made);
        player.stop();
    }

    // Frames as the backends hand them over, in each pixel layout the stage reads on the GPU and
    // one it converts, at even and odd sizes, shown larger (turned into colour by the GPU) and
    // smaller (on this software rasteriser, turned into the window's pixels on the CPU, and
    // copied): all show the same red.
    void videoPixelFormats_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("shown");
        const std::pair<QVideoFrameFormat::PixelFormat, const char*> formats[] = {
            {QVideoFrameFormat::Format_RGBA8888, "RGBA"},
            {QVideoFrameFormat::Format_BGRA8888, "BGRA"},
            {QVideoFrameFormat::Format_ARGB8888, "ARGB"},
            {QVideoFrameFormat::Format_XBGR8888, "XBGR"},
            {QVideoFrameFormat::Format_YUV420P, "YUV420P"},
            {QVideoFrameFormat::Format_YV12, "YV12"},
            {QVideoFrameFormat::Format_NV12, "NV12"},
            {QVideoFrameFormat::Format_NV21, "NV21"},
            {QVideoFrameFormat::Format_UYVY, "UYVY (converted)"}};
        for (const auto& [format, name] : formats)
            for (QSize size : {QSize(64, 48), QSize(65, 47)})
                for (QSize shown : {QSize(200, 150), QSize(32, 24)})
                    QTest::newRow(qPrintable(QString("%1 %2x%3 in %4x%5")
                                                 .arg(name)
                                                 .arg(size.width())
                                                 .arg(size.height())
                                                 .arg(shown.width())
                                                 .arg(shown.height())))
                        << int(format) << size << shown;
    }
    void videoPixelFormats() {
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(QSize, shown);
        const auto pixelFormat = QVideoFrameFormat::PixelFormat(format);
        QVideoFrame frame(QVideoFrameFormat(size, pixelFormat));
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        // Red in each layout: bytes in memory order, or BT.601 limited-range Y, U, V (81, 90, 240).
        auto fill = [&](int plane, QByteArray unit) {
            uchar* p = frame.bits(plane);
            for (int i = 0; i + unit.size() <= frame.mappedBytes(plane); i += int(unit.size()))
                std::memcpy(p + i, unit.constData(), size_t(unit.size()));
        };
        switch (pixelFormat) {
        case QVideoFrameFormat::Format_RGBA8888:
            fill(0, QByteArray("\xff\x00\x00\xff", 4));
            break;
        case QVideoFrameFormat::Format_BGRA8888:
            fill(0, QByteArray("\x00\x00\xff\xff", 4));
            break;
        case QVideoFrameFormat::Format_ARGB8888:
            fill(0, QByteArray("\xff\xff\x00\x00", 4));
            break;
        case QVideoFrameFormat::Format_XBGR8888:
            fill(0, QByteArray("\xff\x00\x00\xff", 4));
            break;
        case QVideoFrameFormat::Format_YUV420P:
            fill(0, "\x51");
            fill(1, "\x5a");
            fill(2, "\xf0");
            break;
        case QVideoFrameFormat::Format_YV12:
            fill(0, "\x51");
            fill(1, "\xf0");
            fill(2, "\x5a");
            break;
        case QVideoFrameFormat::Format_NV12:
            fill(0, "\x51");
            fill(1, "\x5a\xf0");
            break;
        case QVideoFrameFormat::Format_NV21:
            fill(0, "\x51");
            fill(1, "\xf0\x5a");
            break;
        case QVideoFrameFormat::Format_UYVY:
            fill(0, "\x5a\x51\xf0\x51");
            break;
        default:
            QFAIL("no fill for this format");
        }
        frame.unmap();

        testsupport::RenderHarness h;
        auto* video = h.stageItem->root()->addChild(std::make_unique<stage::VideoNode>());
        video->setPosition(20, 20);
        video->setSize(QSizeF(shown));
        const int copied = stage::VideoNode::framesCopied();
        video->sink()->setVideoFrame(frame);
        QImage img;
        const QPoint centre(20 + shown.width() / 2, 20 + shown.height() / 2);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         img = h.grab();
                         return testsupport::near(img.pixel(centre), 0xff0000, 24);
                     },
                     5000),
                 testsupport::hex(img.pixel(centre)));
        PIXEL_NEAR(img, 10, 10, 0x000000);
        PIXEL_NEAR(img, 20 + shown.width() + 2, 20 + shown.height() / 2, 0x000000);
        // (Planes of odd sizes may come in a layout of the backend's own: the shader's path then.)
        const bool onCpu = stage::VideoNode::framesCopied() > copied;
        if (size.width() % 2 == 0)
            QCOMPARE(onCpu, shown.width() < size.width() && pixelFormat != QVideoFrameFormat::Format_UYVY);
        if (onCpu) { // every pixel of it, edges included
            PIXEL_NEAR(img, 20, 20, 0xff0000);
            PIXEL_NEAR(img, 20 + shown.width() - 1, 20 + shown.height() - 1, 0xff0000);
        }
    }

    // Frames of every colour turned into pixels on the CPU (shown at half size, at full size) look
    // as the shader turns them (the same frame under a mask that cuts a corner: the shader's path).
    void videoOnTheCpuMatchesTheShader_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("scale");
        for (auto [format, name] : {std::pair{QVideoFrameFormat::Format_YUV420P, "YUV420P"},
                                    std::pair{QVideoFrameFormat::Format_NV12, "NV12"}})
            for (int scale : {1, 2})
                QTest::newRow(qPrintable(QString("%1 at 1/%2").arg(name).arg(scale))) << int(format) << scale;
    }
    void videoOnTheCpuMatchesTheShader() {
        QFETCH(int, format);
        QFETCH(int, scale);
        const QSize size(128, 96);
        QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::PixelFormat(format)));
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        // Y across, U down, V along the diagonal; constant over each 4 x 4 block, so that every
        // way of sampling it reads the same values.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(16 + (x / 4) * 7);
        for (int y = 0; y < size.height() / 2; ++y)
            for (int x = 0; x < size.width() / 2; ++x) {
                const uchar u = uchar(16 + (y / 2) * 9), v = uchar(16 + ((x + y) / 2) * 4);
                if (format == QVideoFrameFormat::Format_NV12) {
                    frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = u;
                    frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = v;
                } else {
                    frame.bits(1)[y * frame.bytesPerLine(1) + x] = u;
                    frame.bits(2)[y * frame.bytesPerLine(2) + x] = v;
                }
            }
        frame.unmap();
        const QSizeF shown(size.width() / scale, size.height() / scale);
        testsupport::RenderHarness h;
        auto* plain = h.stageItem->root()->addChild(std::make_unique<stage::VideoNode>());
        plain->setPosition(10, 10);
        plain->setSize(shown);
        auto* box = h.stageItem->root()->addChild(std::make_unique<stage::Node>());
        box->setPosition(200, 10);
        auto* holder = box->addChild(std::make_unique<stage::Node>());
        auto* masked = holder->addChild(std::make_unique<stage::VideoNode>());
        masked->setSize(shown);
        stage::addRoundMask(box, QRectF(QPointF(0, 0), shown), 6, holder);
        const int copied = stage::VideoNode::framesCopied();
        plain->sink()->setVideoFrame(frame);
        masked->sink()->setVideoFrame(frame);
        QTRY_VERIFY(plain->framesReceived() > 0 && masked->framesReceived() > 0);
        QTRY_VERIFY(stage::VideoNode::framesCopied() > copied);
        const QImage img = h.grab();
        int worst = 0;
        for (int y = 8; y < shown.height() - 8; y += 3)
            for (int x = 8; x < shown.width() - 8; x += 3) {
                const QRgb p = img.pixel(10 + x, 10 + y), q = img.pixel(200 + x, 10 + y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        QVERIFY2(worst <= 8, QByteArray::number(worst));
    }

    // The scene graph rebuilt (a lost device): the video's last frame comes back with it.
    void videoComesBackAfterTheSceneGraphIsRebuilt() {
        auto red = [] { // NV12, BT.601 limited range
            QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_NV12));
            if (!frame.map(QVideoFrame::WriteOnly))
                qFatal("cannot write a frame");
            std::memset(frame.bits(0), 0x51, size_t(frame.mappedBytes(0)));
            for (int i = 0; i + 1 < frame.mappedBytes(1); i += 2) {
                frame.bits(1)[i] = 0x5a;
                frame.bits(1)[i + 1] = 0xf0;
            }
            frame.unmap();
            return frame;
        };
        const QVideoFrame frame = red();
        testsupport::RenderHarness h;
        auto* video = h.stageItem->root()->addChild(std::make_unique<stage::VideoNode>());
        video->setSize(QSizeF(200, 150));
        video->sink()->setVideoFrame(frame);
        QTRY_VERIFY(testsupport::near(h.grab().pixel(100, 75), 0xff0000, 24));
        const int made = stage::VideoNode::texturesMade();

        QVERIFY(h.rebuildSceneGraph());
        QTRY_VERIFY(testsupport::near(h.grab().pixel(100, 75), 0xff0000, 24));
        QVERIFY(stage::VideoNode::texturesMade() > made); // made again on the new device
        // A new frame after it shows too (the swap chain may be made anew more than once while
        // the window comes back, so the count of textures is not compared here; the clip test
        // shows that frames are written in place).
        const int frames = video->framesReceived();
        video->sink()->setVideoFrame(red());
        QTRY_VERIFY(video->framesReceived() > frames);
        QTRY_VERIFY(testsupport::near(h.grab().pixel(100, 75), 0xff0000, 24));
    }

    void blurMatchesAGaussian() {
        testsupport::RenderHarness h;
        auto* shape = h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(140, 35, 200, 200), 0, Qt::white);
        const double strength = 10, sigma = 1.29 * strength;
        shape->setBlur(strength);
        QVERIFY(QTest::qWaitFor([&] { return h.stageItem->pendingJobs() == 0; }, 10000));
        QVERIFY(shape->blurReady());
        const QImage img = h.grab();
        // Across the left edge (x = 140, d > 0 inside) a blurred step follows
        // 0.5 x erfc(-d / (sigma sqrt 2)).
        for (double d : {-30.0, -16.0, -8.0, 0.0, 8.0, 20.0}) {
            const double want = 255 * 0.5 * std::erfc(-d / (sigma * std::sqrt(2.0)));
            const int got = qRed(img.pixel(int(140 + d), 135));
            QVERIFY2(std::abs(got - want) < 14,
                     qPrintable(QString("d=%1 got %2 want %3").arg(d).arg(got).arg(want)));
        }
        PIXEL_NEAR(img, 240, 135, 0xffffff);
    }

    void transformsOpacityAndOrder() {
        testsupport::RenderHarness h;
        stage::Node* root = h.stageItem->root();
        auto* below = root->addChild(std::make_unique<stage::ShapeNode>());
        below->fillRoundRect(QRectF(0, 0, 100, 100), 0, Qt::red);
        auto* above = root->addChild(std::make_unique<stage::ShapeNode>());
        above->fillRoundRect(QRectF(0, 0, 100, 100), 0, Qt::blue);
        above->setPosition(50, 50);
        QImage img = h.grab();
        PIXEL_NEAR(img, 75, 75, 0x0000ff);
        root->setChildIndex(above, 0);
        img = h.grab();
        PIXEL_NEAR(img, 75, 75, 0xff0000);
        // Rotation about the pivot, scale and opacity multiplying down the tree.
        auto* group = root->addChild(std::make_unique<stage::Node>());
        group->setOpacity(0.5);
        auto* bar = group->addChild(std::make_unique<stage::ShapeNode>());
        bar->fillRoundRect(QRectF(0, 0, 100, 20), 0, Qt::white);
        bar->setPivot(QPointF(50, 10));
        bar->setPosition(300, 150);
        bar->setRotation(M_PI / 2);
        bar->setScale(1.5);
        img = h.grab();
        PIXEL_NEAR(img, 300, 150 - 60, 0x808080); // turned upright, 150 long
        PIXEL_NEAR(img, 300 - 60, 150, 0x000000);
        group->setVisible(false);
        PIXEL_NEAR(h.grab(), 300, 150, 0x000000);
    }

    void sharedSpriteTextureAndAnimatedImageFirstFrame() {
        testsupport::RenderHarness h;
        bool loaded = false;
        stage::TexturePtr tex;
        h.textures.load(QStringLiteral(PANOPLY_FIXTURES "/anim.gif"), [&](Result<stage::TexturePtr> r) {
            QVERIFY(r.ok());
            tex = r.value();
            loaded = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }, 5000));
        QCOMPARE(tex->pixelSize(), QSize(16, 16));
        stage::Node* root = h.stageItem->root();
        auto* a = root->addChild(std::make_unique<stage::Sprite>(tex));
        a->setSize(100, 100);
        auto* b = root->addChild(std::make_unique<stage::Sprite>(tex));
        b->setAnchor(0.5);
        b->setPosition(300, 100);
        b->setSize(80, 80);
        const QImage img = h.grab();
        PIXEL_NEAR(img, 50, 50, 0xff0000); // the first frame is red
        PIXEL_NEAR(img, 265, 65, 0xff0000);
        PIXEL_NEAR(img, 255, 55, 0x000000); // anchored at its centre
        // Swapping the picture of a texture updates every sprite showing it.
        QImage green(16, 16, QImage::Format_RGBA8888_Premultiplied);
        green.fill(Qt::green);
        tex->setImage(green);
        const QImage after = h.grab();
        PIXEL_NEAR(after, 50, 50, 0x00ff00);
        PIXEL_NEAR(after, 300, 100, 0x00ff00);
    }
};

QTEST_MAIN(StageRenderTest)
#include "test_stage_render.moc"
