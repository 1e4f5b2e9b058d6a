// The "image" component on a real stage: sizing, looks read back as pixels, the tap modes and
// the focus zoom driven by real clicks, the scene's ticks and a manual clock.

#include "NetworkHttpService.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TestSupport.h"
#include "TestTools.h"
#include "TextureCache.h"

#include <QPainter>

using namespace panoply;
using testsupport::obj;

namespace {

QString writeImage(const QTemporaryDir& dir, const QString& name, QSize size, QColor colour) {
    return testsupport::writePicture(dir, name, colour, size);
}

const scene::Scene::Entry* entry(const std::shared_ptr<scene::Scene>& s, const QString& id) {
    for (const auto& e : s->mounted())
        if (e.id.toString() == id)
            return &e;
    return nullptr;
}

QJsonObject facts(const std::shared_ptr<scene::Scene>& s, const QString& id) {
    const auto* e = entry(s, id);
    return e && e->component.inspect ? e->component.inspect() : QJsonObject();
}

// Runs the scene's updates until nothing moves any more (at most `seconds` of frames).
void settle(const std::shared_ptr<scene::Scene>& s, double seconds = 5) {
    for (double t = 0; t < seconds; t += 1.0 / 60)
        if (s->tick(1.0 / 60) != 0)
            break;
}

// An "image" record: the given fields over the defaults here.
QJsonObject imageRecord(const QJsonObject& fields, const QJsonObject& defaults) {
    QJsonObject rec = defaults;
    rec["type"] = "image";
    for (auto it = fields.begin(); it != fields.end(); ++it)
        rec[it.key()] = it.value();
    return rec;
}

QJsonObject sceneWith(const QJsonArray& components, const char* background = "white") {
    return QJsonObject{{"background", QJsonObject{{"type", "color"}, {"color", background}}},
                       {"components", components}};
}

} // namespace

class ImageTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString wide, square, larger, broken;

private slots:
    void initTestCase() {
        wide = writeImage(dir, "wide.png", {1600, 900}, QColor("royalblue"));
        square = writeImage(dir, "square.png", {200, 200}, QColor("orange"));
        larger = writeImage(dir, "larger.png", {800, 400}, QColor("seagreen"));
        broken = dir.filePath("broken.png");
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }

    void sizing_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("radius");
        // s = 1080, the picture 1600 x 900.
        QTest::newRow("w only: height follows the aspect") << obj(R"({"w":0.4})") << 432.0 << 243.0 << 0.0;
        QTest::newRow("h only: width follows the aspect") << obj(R"({"h":0.2})") << 384.0 << 216.0 << 0.0;
        QTest::newRow("both: stretched") << obj(R"({"w":0.2,"h":0.2})") << 216.0 << 216.0 << 0.0;
        QTest::newRow("neither: 0.2 of s wide") << obj(R"({})") << 216.0 << 121.5 << 0.0;
        QTest::newRow("zero or less counts as absent") << obj(R"({"w":0,"h":-1})") << 216.0 << 121.5 << 0.0;
        QTest::newRow("radius 1: half the shorter side")
            << obj(R"({"w":0.4,"radius":1})") << 432.0 << 243.0 << 121.5;
        QTest::newRow("negative radius: none") << obj(R"({"w":0.4,"radius":-0.1})") << 432.0 << 243.0 << 0.0;
    }
    void sizing() {
        QFETCH(QJsonObject, fields);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, radius);
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, wide);
        auto s = h.mount(sceneWith({imageRecord(fields, obj(R"({"id":"pic","media_id":1})"))}), media);
        QVERIFY(s);
        const QJsonObject f = facts(s, "pic");
        QCOMPARE(f["width"].toDouble(), width);
        QCOMPARE(f["height"].toDouble(), height);
        QCOMPARE(f["radius"].toDouble(), radius);
        QVERIFY(h.reports.empty());
    }

    // Rounded corners, a shadow to the right and a border with its alpha, read back as pixels.
    void radiusShadowAndBorderPixels() {
        testsupport::RenderHarness h({480, 270});
        scene::SrcMap media;
        media.insert("p", square);
        // s = 270: the box 135 x 135 at (100, 60), radius 27, border 2.7 px, shadow 13.5 px right.
        auto s =
            h.mount(sceneWith({obj(R"({"type":"image","id":"a","media_id":"p","x":0.2083333,"y":0.2222222,
            "w":0.5,"h":0.5,"radius":0.1,"shadow":{"x":0.05,"color":"black","blur":0},
            "border":{"width":0.01,"color":"red"}})")}),
                    media);
        QVERIFY(s);
        const QImage img = h.grab();
        PIXEL_NEAR(img, 167, 127, QColor("orange").rgb()); // inside
        PIXEL_NEAR(img, 99, 127, qRgb(255, 0, 0));         // the border, centred on the left edge
        PIXEL_NEAR(img, 102, 62, qRgb(255, 255, 255));     // outside the rounded corner
        PIXEL_NEAR(img, 244, 127, qRgb(0, 0, 0));          // the shadow beyond the right edge
        PIXEL_NEAR(img, 250, 127, qRgb(255, 255, 255));    // and no further
        // The corner's curve is antialiased: some pixel along it lies between white and orange.
        bool soft = false;
        for (int i = 0; i < 14 && !soft; ++i) {
            const QRgb p = img.pixel(100 + i, 60 + 14 - i);
            soft = qBlue(p) > 20 && qBlue(p) < 235 && qRed(p) > 200;
        }
        QVERIFY(soft);
    }

    void shadowDrawnOnlyWhenItShows_data() {
        QTest::addColumn<QJsonObject>("shadow");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("only x: default blur") << obj(R"({"x":0.01})") << true;
        QTest::newRow("only a colour") << obj(R"({"color":"red"})") << false;
        QTest::newRow("empty") << obj(R"({})") << false;
        QTest::newRow("alpha 0") << obj(R"({"x":0.01,"color":"transparent"})") << false;
        QTest::newRow("blur alone") << obj(R"({"blur":0.01})") << true;
    }
    void shadowDrawnOnlyWhenItShows() {
        QFETCH(QJsonObject, shadow);
        QFETCH(bool, drawn);
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, square);
        const QJsonObject rec = imageRecord({{"shadow", shadow}}, obj(R"({"id":"a","media_id":1,"w":0.1})"));
        auto s = h.mount(sceneWith({rec}), media);
        QVERIFY(s);
        stage::Node* root = entry(s, "a")->node;
        // From the bottom: the shadow (when drawn), then the picture.
        const bool hasShadow = dynamic_cast<stage::ShapeNode*>(root->childAt(0)) != nullptr;
        QCOMPARE(hasShadow, drawn);
        if (drawn && shadow.contains("x")) {
            auto* sh = static_cast<stage::ShapeNode*>(root->childAt(0));
            QCOMPARE(sh->position().x(), 0.01 * 1080);
            QCOMPARE(sh->blur(), 0.004 * 1080); // the default, above half a pixel: blurred
        }
    }

    // What a tap does, by the popup settings.
    void tapModes_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("opened"); // "" nothing, "zoom", or what the popup hook got
        QTest::addColumn<QString>("report");
        QTest::newRow("no popup object: zoom") << obj(R"({"popup_enabled":true})") << "zoom"
                                               << "";
        QTest::newRow("video with its media")
            << obj(R"({"popup_enabled":true,"popup":{"kind":"video","media_id":"v"}})")
            << "video:/media/v.mp4"
            << "";
        QTest::newRow("video without media, nothing else: zoom")
            << obj(R"({"popup_enabled":true,"popup":{"kind":"video"}})") << "zoom"
            << "";
        QTest::newRow("video media without a source")
            << obj(R"({"popup_enabled":true,"popup":{"kind":"video","media_id":"gone"}})") << ""
            << "popup video missing: gone";
        QTest::newRow("a title: image popup")
            << obj(R"({"popup_enabled":true,"popup":{"title":"Hi"}})") << "Hi"
            << "";
        QTest::newRow("a list: image popup")
            << obj(R"({"popup_enabled":true,"popup":{"image_ids":[1,2]}})") << ""
            << "";
        QTest::newRow("disabled, whatever the popup")
            << obj(R"({"popup_enabled":false,"popup":{"title":"Hi","kind":"video","media_id":"v"}})") << ""
            << "";
    }
    void tapModes() {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, opened);
        QFETCH(QString, report);
        testsupport::RenderHarness h({480, 270});
        scene::SrcMap media;
        media.insert(1, square);
        media.insert("v", "/media/v.mp4");
        const QJsonObject rec =
            imageRecord(fields, obj(R"({"id":"a","media_id":1,"x":0.5,"y":0.5,"w":0.2,"h":0.2})"));
        auto s = h.mount(sceneWith({rec}), media);
        QVERIFY(s);
        (void)h.grab();
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, QPoint(240 + 27, 135 + 27));
        const bool zoomed = facts(s, "a")["zoomed"].toBool();
        const bool listed = QTest::currentDataTag() == QByteArray("a list: image popup");
        if (opened == "zoom") {
            QVERIFY(zoomed);
            QVERIFY(h.popups.empty());
        } else if (opened.isEmpty() && !listed) {
            QVERIFY(!zoomed);
            QVERIFY(h.popups.empty());
        } else {
            QVERIFY(!zoomed);
            QCOMPARE(h.popups.size(), size_t(1));
            QCOMPARE(h.popups[0].first, opened);
            if (!opened.startsWith("video:"))
                QCOMPARE(h.popups[0].second, QJsonValue(1)); // the component's own picture as fallback
        }
        if (report.isEmpty())
            QVERIFY(h.reports.empty());
        else
            QCOMPARE(h.reports, std::vector<QString>{report});
    }

    // A rounded picture takes no tap outside its corners' curve, as nothing of it draws there.
    void roundedCornersTakeNoTaps() {
        testsupport::RenderHarness h({480, 270});
        scene::SrcMap media;
        media.insert(1, square);
        // s = 270: the box 54 x 54 from (240, 135), its corners rounded by 27: a disc.
        auto s = h.mount(sceneWith({imageRecord(obj(R"({"popup_enabled":true,"radius":0.1})"),
                                                obj(R"({"id":"a","media_id":1,"x":0.5,"y":0.5,"w":0.2,"h":0.2})"))}),
                         media);
        QVERIFY(s);
        (void)h.grab();
        for (QPoint corner : {QPoint(243, 138), QPoint(291, 138), QPoint(243, 186), QPoint(291, 186)}) {
            QTest::mouseClick(&h.window, Qt::LeftButton, {}, corner);
            QVERIFY2(!facts(s, "a")["zoomed"].toBool(), qPrintable(QString("%1,%2").arg(corner.x()).arg(corner.y())));
        }
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, QPoint(240 + 27 + 17, 135 + 27)); // inside the curve
        QVERIFY(facts(s, "a")["zoomed"].toBool());
    }

    void zoomFactorAndPlace_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("zoomedRight"); // where the zoomed box's right edge lands (-1: not checked)
        // 1920 x 1080: s = 1080, margin 12.96.
        QTest::newRow("200 x 200: the upper limit")
            << obj(R"({"x":0.4,"y":0.4,"w":0.185185185,"h":0.185185185})") << 1.9 << -1.0;
        QTest::newRow("1000 x 800: the lower limit")
            << obj(R"({"x":0.2,"y":0.1,"w":0.925925926,"h":0.740740741})") << 1.12 << -1.0;
        QTest::newRow("near the right edge: moves left to keep the margin")
            << obj(R"({"x":0.88,"y":0.4,"w":0.185185185,"h":0.185185185})") << 1.9 << 1920 - 12.96;
    }
    void zoomFactorAndPlace() {
        QFETCH(QJsonObject, fields);
        QFETCH(double, factor);
        QFETCH(double, zoomedRight);
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, square);
        const QJsonObject rec = imageRecord(fields, obj(R"({"id":"a","media_id":1,"popup_enabled":true})"));
        auto s = h.mount(sceneWith({rec, obj(R"({"type":"box","id":"b","x":0,"y":0})")}), media);
        QVERIFY(s);
        stage::Node* root = entry(s, "a")->node;
        stage::Node* parent = root->parent();
        QCOMPARE(parent->childIndex(root), 1); // after the background, below the box
        const QPointF rest = root->position();
        const double w = facts(s, "a")["width"].toDouble();
        h.stageItem->deliverTap(root, root->position() + QPointF(1, 1));
        QVERIFY(facts(s, "a")["zoomed"].toBool());
        QCOMPARE(parent->childIndex(root), parent->childCount() - 1); // above every other component
        settle(s);
        QVERIFY(qAbs(root->scale() - factor) < 1e-9);
        if (zoomedRight >= 0)
            QVERIFY2(qAbs(root->position().x() + factor * w - zoomedRight) < 0.31,
                     qPrintable(QString::number(root->position().x() + factor * w)));
        // A tap while zoomed starts the return; the order comes back once the scale is 1.
        h.stageItem->deliverTap(root, root->position() + QPointF(1, 1));
        QVERIFY(!facts(s, "a")["zoomed"].toBool());
        s->tick(1.0 / 60);
        QCOMPARE(parent->childIndex(root), parent->childCount() - 1);
        settle(s);
        QCOMPARE(root->scale(), 1.0);
        QCOMPARE(root->position(), rest);
        QCOMPARE(parent->childIndex(root), 1);
    }

    // The approach is exponential (63 % in 0.1 s) and snaps near the end.
    void zoomApproach() {
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, square);
        auto s = h.mount(sceneWith({obj(R"({"type":"image","id":"a","media_id":1,"x":0.4,"y":0.4,
            "w":0.185185185,"h":0.185185185,"popup_enabled":true})")}),
                         media);
        QVERIFY(s);
        stage::Node* root = entry(s, "a")->node;
        h.stageItem->deliverTap(root, root->position() + QPointF(1, 1));
        s->tick(1.0 / 60); // the first frame after a tap counts as one frame, however long the sleep
        s->tick(0.1 - 1.0 / 60);
        QVERIFY2(qAbs(root->scale() - (1 + 0.9 * (1 - std::exp(-1.0)))) < 1e-6,
                 qPrintable(QString::number(root->scale())));
        settle(s);
        QCOMPARE(root->scale(), 1.9);
        QCOMPARE(s->tick(1.0 / 60) > 1, true); // settled and still: the scene sleeps
    }

    // Left alone the picture returns 8 s after the last zoom-in; each zoom-in restarts the 8 s.
    void autoReturn() {
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, square);
        auto s = h.mount(sceneWith({obj(R"({"type":"image","id":"a","media_id":1,"x":0.4,"y":0.4,
            "w":0.1,"popup_enabled":true})")}),
                         media);
        QVERIFY(s);
        stage::Node* root = entry(s, "a")->node;
        auto tap = [&] { h.stageItem->deliverTap(root, root->position() + QPointF(1, 1)); };
        tap();
        h.clock.advance(4000);
        tap(); // out
        tap(); // in again: the 8 s start again
        h.clock.advance(7999);
        QVERIFY(facts(s, "a")["zoomed"].toBool());
        h.clock.advance(1);
        QVERIFY(!facts(s, "a")["zoomed"].toBool());
        // Destroyed while zoomed: the timer goes with it.
        tap();
        s->destroy();
        h.clock.advance(10000);
        QCOMPARE(h.clock.pending(), 0);
    }

    // The larger picture: swapped in while zoomed, fitted in the box; the own one back at rest.
    // A failing one is reported and the zoom goes on.
    void largerPicture() {
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, square);
        media.insert(2, larger);
        media.insert(3, broken);
        auto s =
            h.mount(sceneWith({obj(R"({"type":"image","id":"a","media_id":1,"x":0.1,"y":0.1,"w":0.2,"h":0.2,
            "popup_enabled":true,"popup":{"media_id":2}})"),
                               obj(R"({"type":"image","id":"b","media_id":1,"x":0.6,"y":0.1,"w":0.2,
            "popup_enabled":true,"popup":{"media_id":3}})")}),
                    media);
        QVERIFY(s);
        stage::Node* a = entry(s, "a")->node;
        h.stageItem->deliverTap(a, a->position() + QPointF(1, 1));
        QVERIFY(QTest::qWaitFor([&] { return facts(s, "a")["larger_shown"].toBool(); }, 5000));
        auto* sprite = dynamic_cast<stage::Sprite*>(a->childAt(0));
        QVERIFY(sprite);
        // 800 x 400 fitted into 216 x 216: 216 x 108, centred.
        QCOMPARE(sprite->size(), QSizeF(216, 108));
        QCOMPARE(sprite->position(), QPointF(0, 54));
        h.stageItem->deliverTap(a, a->position() + QPointF(1, 1));
        settle(s);
        QVERIFY(!facts(s, "a")["larger_shown"].toBool());
        QCOMPARE(sprite->size(), QSizeF(216, 216));

        stage::Node* b = entry(s, "b")->node;
        h.stageItem->deliverTap(b, b->position() + QPointF(1, 1));
        QVERIFY(QTest::qWaitFor([&] { return !h.reports.empty(); }, 5000));
        QCOMPARE(h.reports, std::vector<QString>{"popup image load failed: 3"});
        QVERIFY(facts(s, "b")["zoomed"].toBool());
    }

    void failures() {
        testsupport::RenderHarness h({480, 270});
        scene::SrcMap media;
        media.insert(9, broken);
        auto s = h.mount(sceneWith({obj(R"({"type":"image","id":"nomedia","media_id":5})"),
                                    obj(R"({"type":"image","id":"bad","media_id":9})")}),
                         media);
        QVERIFY(s);
        QCOMPARE(h.reports.size(), size_t(2));
        QCOMPARE(h.reports[0], QString("image media missing: nomedia"));
        QVERIFY2(h.reports[1].startsWith("component mount failed: image/bad: "), qPrintable(h.reports[1]));
        QVERIFY(entry(s, "nomedia")); // an empty component stands in its place
    }

    // A picture at a remote address: loaded and decoded; refused by its status; cut off by
    // silence on the cache's clock, mid-body or before the headers.
    void remotePictures() {
        testtools::MediaServer server;
        QFile png(wide);
        QVERIFY(png.open(QIODevice::ReadOnly));
        const QByteArray bytes = png.readAll();
        server.routes["/ok.png"] = {200, "image/png", bytes};
        server.routes["/stall.png"] = {200, "image/png", bytes, int(bytes.size() / 2)};
        QTemporaryDir cookies;
        host::NetworkHttpService http(cookies.path());
        ManualTimers clock;
        stage::TextureCache cache;
        cache.setSourceRules({}, &http, &clock);
        auto load = [&](const QString& url, const std::function<void()>& meanwhile = {}) {
            std::optional<Result<stage::TexturePtr>> got;
            cache.load(url, [&](Result<stage::TexturePtr> r) { got = std::move(r); });
            if (meanwhile)
                meanwhile();
            [&] { QVERIFY(QTest::qWaitFor([&] { return got.has_value(); }, 10000)); }();
            return got.value_or(Result<stage::TexturePtr>(fail(QStringLiteral("no answer"))));
        };
        const auto ok = load(server.url("/ok.png"));
        QVERIFY2(ok.ok(), qPrintable(ok.ok() ? QString() : ok.error()));
        QCOMPARE(ok.value()->pixelSize(), QImage(wide).size());
        const auto missing = load(server.url("/missing.png"));
        QVERIFY(!missing.ok());
        QVERIFY2(missing.error().endsWith(": HTTP 404"), qPrintable(missing.error()));
        const auto silent = load(server.url("/stall.png"), [&] {
            QVERIFY(QTest::qWaitFor([&] { return server.hits.value("/stall.png") == 1; }, 10000));
            QTest::qWait(100); // the part of the body that comes
            clock.advance(29999);
            QTest::qWait(50);
            clock.advance(1);
        });
        QVERIFY(!silent.ok());
        QVERIFY2(silent.error().endsWith(": timed out"), qPrintable(silent.error()));
        QCOMPARE(clock.pending(), 0); // nothing of the fetches is left waiting
    }

    // Floating keeps within the amplitude on each axis and swings within its angle.
    // A scene superseded while it mounts stops at once: no more components are made and no more
    // pictures decoded, however many its carousel and floating pictures still list.
    void droppedSceneStopsAtOnce() {
        QTemporaryDir d;
        scene::SrcMap media;
        QJsonArray ids, items, components;
        for (int i = 0; i < 40; ++i) {
            media.insert(i, writeImage(d, QString("p%1.png").arg(i), {300, 200}, QColor::fromHsv(i * 9, 200, 200)));
            ids.append(i);
            items.append(QJsonObject{{"media_id", i}});
        }
        components.append(QJsonObject{{"type", "carousel"}, {"id", "c"}, {"media_ids", ids}});
        components.append(QJsonObject{{"type", "floating_images"}, {"id", "f"}, {"items", items}, {"count", 40}});
        for (int i = 0; i < 300; ++i)
            components.append(QJsonObject{{"type", "text"}, {"id", i}, {"content", "x"}});
        testsupport::RenderHarness h;
        scene::SceneDeps deps;
        deps.components = h.kinds;
        deps.srcMap = media;
        deps.reportError = [&](const QString& t) { h.reports.push_back(t); };
        deps.timers = &h.clock;
        bool mounted = false;
        auto built = scene::Scene::build(h.app(), QJsonObject{{"components", components}}, deps,
                                         [&](auto) { mounted = true; });
        QVERIFY(built.ok());
        const int before = stage::TextureCache::decodesStarted();
        built.value()->destroy();
        QTRY_VERIFY(mounted); // the mount ends: nothing waits for the rest
        QTest::qWait(1000);
        QVERIFY2(stage::TextureCache::decodesStarted() - before <= 1,
                 qPrintable(QString::number(stage::TextureCache::decodesStarted() - before)));
        QVERIFY(built.value()->mounted().empty());
        QVERIFY(h.reports.empty());
        QVERIFY(h.textures.size() == 0 || QTest::qWaitFor([&] { return h.textures.size() == 0; }, 5000));
    }

    void floatingStaysWithinItsAmplitude() {
        testsupport::RenderHarness h({1920, 1080});
        scene::SrcMap media;
        media.insert(1, square);
        auto s = h.mount(sceneWith({obj(R"({"type":"image","id":"a","media_id":1,"x":0.5,"y":0.5,"w":0.1,
            "rotation":10,"motion":{"mode":"floating","amplitude":0.5,"period":2,"swing":9}})")}),
                         media);
        QVERIFY(s);
        stage::Node* root = entry(s, "a")->node;
        const QPointF rest = root->position();
        const double amplitude = 0.02 * 1080; // clamped
        bool moved = false;
        for (int i = 0; i < 600; ++i) {
            QCOMPARE(s->tick(1.0 / 60), 0.0); // floating: every frame
            const QPointF d = root->position() - rest;
            QVERIFY(qAbs(d.x()) <= amplitude + 1e-9 && qAbs(d.y()) <= amplitude + 1e-9);
            QVERIFY(qAbs(root->rotation() - qDegreesToRadians(10.0)) <= qDegreesToRadians(5.0) + 1e-9);
            moved = moved || d.manhattanLength() > 1;
        }
        QVERIFY(moved);
    }
};

QTEST_MAIN(ImageTest)
#include "test_image.moc"
