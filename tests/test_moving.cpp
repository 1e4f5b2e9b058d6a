// Moving content on a real stage: the marquee's band and runs, the carousel's hold and
// hand-over, the floating pictures' motion, driven by the scene's ticks.

#include "Marquee.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TestSupport.h"
#include "TextBox.h"
#include "TextLayout.h"

using namespace panoply;
using testsupport::obj;

namespace {

// Finds the first mounted component of the given type, or null when there is none. The loop
// variable is a reference because its address is returned: a copy would be gone on return. Tests
// dereference the result unchecked, so they must mount a component of that type first and keep the
// scene alive while they use it.
const scene::Scene::Entry* entry(const std::shared_ptr<scene::Scene>& s, const QString& type) {
    for (const auto& e : s->mounted())
        if (e.type == type)
            return &e;
    return nullptr;
}

// Reads a component's state through its optional inspect hook. A missing component or hook gives
// an empty object, whose numbers read as 0, so a test expecting a non-zero value fails on the
// comparison instead of crashing.
QJsonObject facts(const std::shared_ptr<scene::Scene>& s, const QString& type) {
    const auto* e = entry(s, type);
    return e && e->component.inspect ? e->component.inspect() : QJsonObject();
}

QJsonObject sceneWith(const QJsonObject& component) {
    return QJsonObject{{"background", QJsonObject{{"type", "color"}, {"color", "white"}}},
                       {"components", QJsonArray{component}}};
}

// The measured width and height of a text in a record's style.
QSizeF measured(const QJsonObject& rec, const QString& text, const scene::Metrics& m) {
    // value() throws if no style could be built, so the record passed in must be a valid one.
    auto style = scene::buildTextStyle(rec, m).value();
    // With wrapping off the text breaks only at its own line breaks, so the width is that of the
    // whole message and not of a box it was fitted into.
    style.wrap = false;
    const auto layout = stage::layoutText(style, text);
    return {layout.width, layout.height};
}

// Advances the scene by the given seconds in equal steps, as a run of frames would. The 1e-9
// absorbs the rounding that builds up in t: 1.9 s at 0.05 gives 38 ticks, and a sum landing just
// below 1.9 does not add a 39th.
void ticks(const std::shared_ptr<scene::Scene>& s, double seconds, double step = 0.05) {
    for (double t = 0; t < seconds - 1e-9; t += step)
        s->tick(step);
}

} // namespace

// Each test mounts a scene of one component, moves its clock by calling tick with chosen
// durations, and compares node positions or the component's inspected facts with numbers worked
// out by hand. The exception is the cursor test, which puts a bare shape on the stage and waits on
// real events. Slots ending in _data supply the rows for the slot of the same name, which Qt Test
// runs once per row.
class MovingTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Maps media ids to files inside dir, so the paths are good only as long as that directory
    // exists. The id "gone", used by several tests, is deliberately not in it.
    scene::SrcMap media;

private slots:
    // Qt Test runs this once before the tests. The pictures differ in shape as well as colour, so
    // a test can tell from a texture's source size which one it holds: 160 x 90 is red, 90 x 160
    // is blue.
    void initTestCase() {
        media.insert("red", testsupport::writePicture(dir, "red.png", Qt::red, {160, 90}));
        media.insert("blue", testsupport::writePicture(dir, "blue.png", Qt::blue, {90, 160}));
        media.insert("green", testsupport::writePicture(dir, "green.png", Qt::green, {100, 100}));
        // This file exists but holds no image, so it fails at loading, a different case from an id
        // with no file at all.
        QFile broken(dir.filePath("broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("no picture");
        broken.close();
        media.insert("broken", broken.fileName());
    }

    // --- marquee ---

    void marqueeLayoutRules_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QList<QSizeF>>("messages");
        QTest::addColumn<QList<double>>("want"); // gap, run width, runs, band, speed
        // Worked through: the gap 64.8 is 0.06 of 1080, and each message is followed by one, so a
        // run is 100 + 100 + 2 * 64.8 = 329.6. Covering 1920 plus one run takes ceil(2249.6 /
        // 329.6) = 7 runs, and one more makes 8. The band is 1.5 times the taller message, 60, and
        // the speed 96 is 0.05 of 1920.
        QTest::newRow("two 100 px messages at 1080p")
            << QJsonObject{} << QList<QSizeF>{{100, 40}, {100, 30}} << QList<double>{64.8, 329.6, 8, 60, 96};
        // A gap of 0.001 would be 1.08 px and is raised to 8. The run is 3008 wide, so ceil(4928 /
        // 3008) + 1 = 3 runs; the band is 61.5 rounded up to 62; and the speed -0.1 counts as 0.1
        // of 1920, giving 192 without turning the direction round.
        QTest::newRow("gap at least 8, speed as its size")
            << QJsonObject{{"gap", 0.001}, {"speed", -0.1}} << QList<QSizeF>{{3000, 41}}
            << QList<double>{8, 3008, 3, 62, 192};
    }
    void marqueeLayoutRules() {
        QFETCH(QJsonObject, fields);
        QFETCH(QList<QSizeF>, messages);
        QFETCH(QList<double>, want);
        // The layout is computed from sizes alone, so these rules are checked without a stage or
        // fonts.
        const auto lay = scene::marqueeLayout(std::vector<QSizeF>(messages.begin(), messages.end()), fields,
                                              scene::Metrics::of(1920, 1080, 1));
        QCOMPARE(lay.gap, want[0]);
        QCOMPARE(lay.runWidth, want[1]);
        QCOMPARE(lay.runs, int(want[2]));
        QCOMPARE(lay.band, want[3]);
        QCOMPARE(lay.speed, want[4]);
    }

    // Gap, run width, number of runs, band height and speed as the rules give them at 1920 x 1080.
    void marqueeGeometry() {
        testsupport::RenderHarness h({1920, 1080});
        // The empty and the blank text must be dropped: the run width expected below has two
        // messages and two gaps, not four.
        const QJsonObject rec =
            obj(R"({"type":"marquee","texts":["Hello","", "   ","Wide world"],"font_size":0.04})");
        auto s = h.mount(sceneWith(rec), media);
        QVERIFY(s);
        const scene::Metrics m = scene::Metrics::of(1920, 1080, 1);
        // Text sizes depend on the fonts of the machine, so the expected values are built from
        // measurements made here instead of fixed numbers.
        const QSizeF a = measured(rec, "Hello", m), b = measured(rec, "Wide world", m);
        const QJsonObject f = facts(s, "marquee");
        QCOMPARE(f["gap"].toDouble(), 64.8);
        const double u = a.width() + b.width() + 2 * 64.8;
        QCOMPARE(f["run_width"].toDouble(), u);
        QCOMPARE(f["runs"].toInt(), std::max(2, int(std::ceil((1920 + u) / u)) + 1));
        QCOMPARE(f["band"].toDouble(), std::ceil(1.5 * std::max(a.height(), b.height())));
        QCOMPARE(f["speed"].toDouble(), 96.0);
        stage::Node* root = entry(s, "marquee")->node;
        // The record gives no y, so this is the default place, 0.9 of the height: 972 px.
        QCOMPARE(root->position(), QPointF(0, 0.9 * 1080));
        // Leftwards: 96 px a second, wrapping at the run width.
        stage::Node* strip = root->childAt(0);
        s->tick(0.5);
        QCOMPARE(strip->position().x(), -48.0);
        QVERIFY(h.reports.empty());
    }

    // The hex colour has its alpha first: 0x00 would be transparent there, so the row "colour's
    // alpha" shows that the record's form puts it last, 0x66 = 102 of 255, or 0.4. The last row
    // has no colour and an opacity beyond 1, which is cut to 1.
    void marqueeRightwardsAndBar_data() {
        QTest::addColumn<QJsonObject>("bar");
        QTest::addColumn<double>("alpha");
        QTest::newRow("colour's alpha") << QJsonObject{{"color", "#00000066"}} << 0.4;
        QTest::newRow("opacity replaces it") << QJsonObject{{"color", "#00000066"}, {"opacity", 0.8}} << 0.8;
        QTest::newRow("clamped") << obj(R"({"opacity":7})") << 1.0;
    }
    void marqueeRightwardsAndBar() {
        QFETCH(QJsonObject, bar);
        QFETCH(double, alpha);
        testsupport::RenderHarness h({960, 540});
        QJsonObject rec = obj(R"({"type":"marquee","texts":["Hi"],"direction":"right","speed":0.1,"y":0.5})");
        rec["bar"] = bar;
        auto s = h.mount(sceneWith(rec), media);
        QVERIFY(s);
        stage::Node* root = entry(s, "marquee")->node;
        // With a bar the root's first child is the band and the strip comes second; without one,
        // as in the geometry test, the strip is the first child.
        auto* band = dynamic_cast<stage::ShapeNode*>(root->childAt(0));
        QVERIFY(band);
        QVERIFY(qAbs(band->ops()[0].colour.alphaF() - alpha) < 0.01);
        // Read back: black at that alpha over the white background, left of the first message.
        const QImage img = h.grab();
        // Black at alpha a over white leaves 255 * (1 - a): 153 for 0.4, 51 for 0.8 and 0 for 1.
        const int grey = qRound(255 * (1 - alpha));
        // Two pixels below the root's top edge is inside the band. The second sample, four pixels
        // higher, is just above it and must still show the white background.
        const int y = int(root->position().y()) + 2;
        PIXEL_NEAR(img, 2, y, qRgb(grey, grey, grey));
        PIXEL_NEAR(img, 2, y - 4, qRgb(255, 255, 255));
        const double u = facts(s, "marquee")["run_width"].toDouble();
        stage::Node* strip = root->childAt(1);
        // Moving right from 0 would open an empty stretch at the left edge, so the strip begins a
        // whole run further left. The speed is 0.1 of 960, 96 px a second, hence 9.6 px after 0.1
        // s.
        QCOMPARE(strip->position().x(), -u); // starts one run to the left
        s->tick(0.1);
        QVERIFY(qAbs(strip->position().x() - (-u + 9.6)) < 1e-9);
    }

    // Messages of different heights: top-aligned in their run, the runs centred in the band.
    void marqueeMixedHeights() {
        testsupport::RenderHarness h({960, 540});
        auto s = h.mount(
            sceneWith(obj(R"({"type":"marquee","texts":["small","BIG\nTWO LINES"],"font_size":0.05})")),
            media);
        QVERIFY(s);
        const QJsonObject f = facts(s, "marquee");
        stage::Node* strip = entry(s, "marquee")->node->childAt(0);
        stage::Node* run = strip->childAt(0);
        // Every run is offset by half of what the tallest message leaves free in the band. The
        // messages keep y = 0 within the run, so the shorter one is not centred on its own.
        QCOMPARE(run->position().y(), (f["band"].toDouble() - f["tallest"].toDouble()) / 2);
        for (int i = 0; i < run->childCount(); ++i)
            QCOMPARE(run->childAt(i)->position().y(), 0.0);
    }

    // A message wider than the GPU takes is drawn in pieces, and every run shows the same
    // textures (one per piece of a distinct message, not one per run).
    void marqueeLongMessageInPieces() {
        testsupport::RenderHarness h({960, 540});
        // The limit is static, shared by all tests, and has to be in place before mount builds the
        // textures.
        stage::TextureCache::setGpuMaxSide(256);
        auto s = h.mount(
            sceneWith(obj(
                R"({"type":"marquee","texts":["A long message that is much wider than one piece","A long message that is much wider than one piece"],"font_size":0.05})")),
            media);
        // Set back before the QVERIFY below, which returns from the test on failure and would
        // otherwise leave the 256 px limit on for the tests that follow.
        stage::TextureCache::setGpuMaxSide(0);
        QVERIFY(s);
        stage::Node* strip = entry(s, "marquee")->node->childAt(0);
        // Collects textures by address, so sprites sharing one texture count once while pieces
        // counts every sprite.
        QSet<const stage::Texture*> textures;
        int pieces = 0;
        for (int r = 0; r < strip->childCount(); ++r)
            for (int i = 0; i < strip->childAt(r)->childCount(); ++i) {
                auto* sprite = dynamic_cast<stage::Sprite*>(strip->childAt(r)->childAt(i));
                QVERIFY(sprite && sprite->texture()->width() <= 256);
                textures.insert(sprite->texture().get());
                ++pieces;
            }
        // More than one texture shows that the message really was split; without this the product
        // below would also hold for an undivided message.
        QVERIFY(textures.size() > 1);
        // If the message is cut into 3 pieces and there are 4 runs, there must be 3 textures and 3
        // * 2 * 4 = 24 sprites. A texture made anew for the repeated message or for each run would
        // break the equation.
        QCOMPARE(pieces, textures.size() * 2 * strip->childCount()); // the message twice in each run
        QVERIFY(h.reports.empty());
    }

    // With nothing but blank texts the component still mounts, but it draws nothing, not even the
    // bar that was asked for, and has no update hook to be ticked.
    void marqueeWithoutMessages() {
        testsupport::RenderHarness h;
        auto s =
            h.mount(sceneWith(obj(R"({"type":"marquee","texts":["", "  "],"bar":{"color":"red"}})")), media);
        QVERIFY(s);
        QCOMPARE(entry(s, "marquee")->node->childCount(), 0);
        QVERIFY(!entry(s, "marquee")->component.update);
    }

    // --- carousel ---

    void carouselHoldsAndSlides() {
        testsupport::RenderHarness h({960, 540});
        auto s =
            h.mount(sceneWith(obj(R"({"type":"carousel","id":"c","media_ids":["red","gone","broken","blue"],
            "w":0.5,"h":0.3,"radius":0.05,"interval":1})")),
                    media);
        QVERIFY(s);
        // An id without a file and a file that will not load are reported differently, in the
        // order of media_ids. Both are left out, so the slides below are red at child 0 and blue
        // at child 1.
        QCOMPARE(h.reports, (std::vector<QString>{"carousel media missing: gone",
                                                  "carousel media load failed: broken"}));
        stage::Node* root = entry(s, "carousel")->node;
        stage::Node* first = root->childAt(0);
        stage::Node* second = root->childAt(1);
        // The width is a fraction of the stage's height, not its width: 0.5 * 540 = 270 px.
        const double W = 0.5 * 540;
        QVERIFY(first->visible() && !second->visible());
        ticks(s, 1.9);
        QVERIFY(!second->visible()); // an interval of 1 counts as 2
        // 1.95 s have now passed of the 2 s hold. A positive return value is the time the scene
        // can wait before it needs another tick.
        QVERIFY(s->tick(0.05) > 0);  // holding: the scene sleeps until the hold ends
        s->tick(0.05);               // the hold ends: the next slide waits right of the box
        QVERIFY(second->visible());
        QCOMPARE(second->position().x(), W);
        s->tick(0.2);
        // The hand-over is eased and takes 0.8 s: after 0.2 s, a quarter of it, the slide has
        // moved an eighth of the width, 33.75 px, and after 0.4 s exactly half.
        QVERIFY(qAbs(first->position().x() - (-W * 0.125)) < 1e-9);
        s->tick(0.2);
        QVERIFY(qAbs(first->position().x() - (-W * 0.5)) < 1e-9);
        QVERIFY(qAbs(second->position().x() - W * 0.5) < 1e-9);
        s->tick(0.4);
        // The hand-over is complete. The slide that left is hidden and put back at 0, so it is in
        // its resting place for its next turn. Comparing with 0.0 accepts no rounding remainder,
        // so both positions must be set outright.
        QVERIFY(!first->visible());
        QCOMPARE(first->position().x(), 0.0);
        QCOMPARE(second->position().x(), 0.0);
        QCOMPARE(facts(s, "carousel")["current"].toInt(), 1);
    }

    void carouselFadesAndTaps() {
        testsupport::RenderHarness h({960, 540});
        auto s =
            h.mount(sceneWith(obj(R"({"type":"carousel","media_ids":["red","blue"],"mode":"fade","interval":2,
            "popup_enabled":true,"popup":{"title":"T"}})")),
                    media);
        QVERIFY(s);
        stage::Node* root = entry(s, "carousel")->node;
        // The tick that ends the hold starts the fade at zero, so the next 0.4 s are half of the
        // 0.8 s hand-over and both pictures stand at 0.5.
        s->tick(2.0); // the hold ends
        s->tick(0.4);
        QVERIFY(qAbs(root->childAt(1)->opacity() - 0.5) < 1e-9);
        QVERIFY(qAbs(root->childAt(0)->opacity() - 0.5) < 1e-9);
        // A tap during the hand-over opens the picture leaving.
        h.stageItem->deliverTap(root, root->position() + QPointF(5, 5));
        QCOMPARE(h.popups.size(), size_t(1));
        QCOMPARE(h.popups[0].first, QString("T"));
        // The popup gets the id of the picture being left, red, although blue is already just as
        // visible.
        QCOMPARE(h.popups[0].second, QJsonValue("red"));
    }

    void carouselWithTooFewPictures() {
        // One usable picture and none at all are both too few to hand over. Each must still mount,
        // but without an update hook.
        for (const char* ids : {R"(["red"])", R"(["gone"])"}) {
            testsupport::RenderHarness h;
            QJsonObject rec = obj(R"({"type":"carousel","popup_enabled":true})");
            rec["media_ids"] = QJsonDocument::fromJson(ids).array();
            auto s = h.mount(sceneWith(rec), media);
            QVERIFY(s);
            QVERIFY(!entry(s, "carousel")->component.update); // nothing moves
        }
    }

    // A scene with moving content goes when it is dropped: nothing in it holds it.
    void scenesDoNotOutliveTheirOwner_data() {
        QTest::addColumn<QJsonObject>("component");
        QTest::newRow("carousel") << obj(
            R"({"type":"carousel","media_ids":["red","blue"],"popup_enabled":true})");
        QTest::newRow("floating") << obj(R"({"type":"floating_images","items":[{"media_id":"red"}]})");
        QTest::newRow("marquee") << obj(R"({"type":"marquee","texts":["a"]})");
    }
    void scenesDoNotOutliveTheirOwner() {
        QFETCH(QJsonObject, component);
        testsupport::RenderHarness h;
        auto s = h.mount(sceneWith(component), media);
        QVERIFY(s);
        // The weak pointer is taken while s still owns the scene. If a callback or node inside the
        // scene held a shared pointer back to it, the reset would leave the count above zero and
        // expired() would be false. The harness is still alive here, so it must not keep the scene
        // either.
        std::weak_ptr<scene::Scene> weak = s;
        s.reset(); // dropped without destroy: its destructor tears it down
        QVERIFY(weak.expired());
    }

    // --- floating images ---

    void floatersTakeTheItemsInTurn_data() {
        QTest::addColumn<QJsonValue>("count");
        QTest::addColumn<int>("floaters");
        QTest::newRow("7 of 3 items") << QJsonValue(7) << 7;
        QTest::newRow("2.9 rounds down") << QJsonValue(2.9) << 2;
        QTest::newRow("0 gives 1") << QJsonValue(0) << 1;
        QTest::newRow("negative gives 1") << QJsonValue(-4) << 1;
        QTest::newRow("absent: one per item") << QJsonValue() << 3;
        QTest::newRow("above the cap: cut, and said") << QJsonValue(5000) << 1000;
    }
    void floatersTakeTheItemsInTurn() {
        QFETCH(QJsonValue, count);
        QFETCH(int, floaters);
        testsupport::RenderHarness h({1920, 1080});
        // Red appears twice, the second time with its own popup. This separates what belongs to an
        // item from what belongs to a picture.
        QJsonObject rec = obj(R"({"type":"floating_images","items":[{"media_id":"red"},{"media_id":"blue"},
            {"media_id":"red","popup":{"title":"again"}}]})");
        if (!count.isUndefined())
            rec["count"] = count;
        auto s = h.mount(sceneWith(rec), media);
        QVERIFY(s);
        stage::Node* root = entry(s, "floating_images")->node;
        QCOMPARE(root->childCount(), floaters);
        // The cap applies to the number of floaters, and cutting it is reported with the number
        // asked for; values raised to 1 or rounded down pass without a report.
        if (count.toDouble() > 1000)
            QCOMPARE(h.reports, std::vector<QString>{"floating_images: only 1000 pictures float, not 5000"});
        else
            QVERIFY(h.reports.empty());
        const QJsonObject f = facts(s, "floating_images");
        // Three items name two pictures, so two loads are expected however many floaters there
        // are.
        QCOMPARE(f["loaded"].toInt(), 2); // one load per distinct picture
        for (int k = 0; k < floaters; ++k) {
            auto* sprite = static_cast<stage::Sprite*>(root->childAt(k));
            // Items are dealt out in order and start again after the third: floaters 1, 4, 7 and
            // so on are blue, the rest red.
            const QSize want = k % 3 == 1 ? QSize(90, 160) : QSize(160, 90);
            QCOMPARE(sprite->texture()->sourceSize(), want);
            const QJsonObject fl = f["floaters"].toArray()[k].toObject();
            // Default widths 86.4 to 194.4, speeds 19.2 to 57.6 at 1920 x 1080.
            QVERIFY(fl["w"].toDouble() >= 86.4 && fl["w"].toDouble() <= 194.4);
            QVERIFY(fl["speed"].toDouble() >= 19.2 && fl["speed"].toDouble() <= 57.6);
        }
        // With fewer than three floaters the item that has the popup was never dealt out, so there
        // is nothing to tap.
        if (floaters >= 3) {
            // Placed at random, a later picture may lie over the third one: the others step
            // aside so that the tap reaches it.
            for (int k = 0; k < floaters; ++k)
                if (k != 2)
                    root->childAt(k)->setPosition(-5000, -5000);
            auto* third = root->childAt(2);
            h.stageItem->deliverTap(third, third->position());
            QCOMPARE(h.popups.size(), size_t(1));
            // Floaters 0 and 2 show the same picture, so the title "again" proves that the popup
            // follows the item, not the media id.
            QCOMPARE(h.popups.back(), (std::pair<QString, QJsonValue>{"again", QJsonValue("red")}));
        }
    }

    // With bounce the centres stay within the zone's bounds; nothing outside is clipped.
    void bounceKeepsCentresInTheZone() {
        testsupport::RenderHarness h({1920, 1080});
        auto s = h.mount(sceneWith(obj(R"({"type":"floating_images","count":12,"speed":[0.2,0.3],
            "zone":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"items":[{"media_id":"green"}]})")),
                         media);
        QVERIFY(s);
        // 600 ticks of 1/30 s make 20 s. At 0.2 to 0.3 of 1920, 384 to 576 px a second, each
        // picture travels at least 7680 px, enough to meet the borders many times.
        for (int i = 0; i < 600; ++i) {
            s->tick(1.0 / 30);
            for (const QJsonValue v : facts(s, "floating_images")["floaters"].toArray()) {
                const QJsonObject f = v.toObject();
                const double hw = f["w"].toDouble() / 2, hh = f["h"].toDouble() / 2;
                // The zone runs from 480 to 1440 and from 270 to 810. The bounds for the centre
                // are drawn in by half the picture, so one 100 px wide keeps its centre between
                // 530 and 1390. The 1e-9 allows for rounding at the border.
                QVERIFY(f["x"].toDouble() >= 480 + hw - 1e-9 && f["x"].toDouble() <= 1440 - hw + 1e-9);
                QVERIFY(f["y"].toDouble() >= 270 + hh - 1e-9 && f["y"].toDouble() <= 810 - hh + 1e-9);
            }
        }
    }

    // Without bounce a picture leaving on the right comes back just left of the zone, and one
    // leaving on the left just right of it (the headings are random: either may happen).
    void wrapComesBackOnTheOtherSide() {
        testsupport::RenderHarness h({1920, 1080});
        auto s = h.mount(sceneWith(obj(R"({"type":"floating_images","motion_mode":"straight","bounce":false,
            "speed":[0.5,0.5],"zone":{"x":0.25,"w":0.5},"items":[{"media_id":"green"}],"count":5})")),
                         media);
        QVERIFY(s);
        // Records that a wrap happened at all; without it the test would pass even if no picture
        // ever reached a side.
        bool wrapped = false;
        QJsonArray before = facts(s, "floating_images")["floaters"].toArray();
        for (int i = 0; i < 300; ++i) {
            s->tick(1.0 / 30);
            const QJsonArray now = facts(s, "floating_images")["floaters"].toArray();
            for (int k = 0; k < now.size(); ++k) {
                const QJsonObject a = before[k].toObject(), b = now[k].toObject();
                const double hw = b["w"].toDouble() / 2;
                // Here the bounds are widened by half the picture, the opposite of bouncing: it
                // may go fully out of sight before it comes back.
                QVERIFY(b["x"].toDouble() >= 480 - hw - 1e-9 && b["x"].toDouble() <= 1440 + hw + 1e-9);
                const double jump = b["x"].toDouble() - a["x"].toDouble();
                // An ordinary step is at most 960 / 30 = 32 px, while a wrap crosses the whole 960
                // px zone, so 500 tells them apart clearly.
                if (std::abs(jump) > 500) {
                    // A large jump to the left means the picture went out on the right. It must
                    // land exactly on the opposite bound, without carrying over how far it
                    // overshot: for a width of 100 that is 430, or 1490 the other way.
                    QCOMPARE(b["x"].toDouble(), jump < 0 ? 480 - hw : 1440 + hw);
                    wrapped = true;
                }
                QCOMPARE(b["vx"].toDouble(), a["vx"].toDouble()); // straight lines
            }
            before = now;
        }
        QVERIFY(wrapped);
    }

    void driftStartsParallel() {
        testsupport::RenderHarness h({1920, 1080});
        auto s = h.mount(sceneWith(obj(R"({"type":"floating_images","motion_mode":"drift","count":6,
            "items":[{"media_id":"green"}]})")),
                         media);
        QVERIFY(s);
        const QJsonArray fl = facts(s, "floating_images")["floaters"].toArray();
        // Speeds may differ between floaters, so the angle of the velocity is compared and not its
        // components. No tick has run yet, so this is the starting heading, with the first
        // floater's as the reference.
        const double heading =
            std::atan2(fl[0].toObject()["vy"].toDouble(), fl[0].toObject()["vx"].toDouble());
        for (const QJsonValue v : fl)
            QVERIFY(qAbs(std::atan2(v.toObject()["vy"].toDouble(), v.toObject()["vx"].toDouble()) - heading) <
                    1e-9);
    }

    // The hand follows a picture that drifts under a still pointer, and goes when it drifts away.
    void handFollowsADriftingPicture() {
        testsupport::RenderHarness h({480, 270});
        auto* shape = h.stageItem->root()->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(QRectF(0, 0, 50, 50), 0, Qt::red);
        // The hand is expected only over interactive nodes; elsewhere on this stage the cursor is
        // blank.
        shape->setInteractive(true);
        (void)h.grab();
        // The pointer goes to (200, 100), clear of the 50 px square at the origin. After the move
        // to (180, 80) the square covers 180 to 230 by 80 to 130 and so lies under it. The checks
        // poll, since the cursor need not change within setPosition itself.
        QTest::mouseMove(&h.window, QPoint(200, 100));
        QTRY_COMPARE(h.stageItem->cursor().shape(), Qt::BlankCursor);
        shape->setPosition(180, 80); // under the pointer, which does not move
        QTRY_COMPARE(h.stageItem->cursor().shape(), Qt::PointingHandCursor);
        shape->setPosition(0, 0);
        QTRY_COMPARE(h.stageItem->cursor().shape(), Qt::BlankCursor);
    }

    // Decided cases: a picture larger than its zone stays at the zone's lower bound; ranges that
    // are not two numbers take the defaults; nothing becomes NaN.
    void oddInputStaysFinite() {
        // The zone is 19.2 x 10.8 px, far smaller than the pictures, so the lower bound for the
        // centre lies beyond the upper one and both cannot be kept.
        testsupport::RenderHarness h({1920, 1080});
        auto s = h.mount(sceneWith(obj(R"({"type":"floating_images","scale":[0.5,0.6],"speed":"fast",
            "zone":{"x":0.1,"y":0.1,"w":0.01,"h":0.01},"items":[{"media_id":"green"},{"media_id":"gone"}],"count":3})")),
                         media);
        QVERIFY(s);
        // The item without a file is reported and skipped, while the remaining one still floats.
        QCOMPARE(h.reports, std::vector<QString>{"floating_images media missing: gone"});
        for (int i = 0; i < 60; ++i)
            s->tick(1.0 / 30);
        for (const QJsonValue v : facts(s, "floating_images")["floaters"].toArray()) {
            const QJsonObject f = v.toObject();
            QVERIFY(std::isfinite(f["x"].toDouble()) && std::isfinite(f["y"].toDouble()));
            // The lower bound wins: the picture's left edge stays at 0.1 * 1920 = 192 and its top
            // at 0.1 * 1080 = 108, after two seconds of ticks as well.
            QCOMPARE(f["x"].toDouble(), 192 + f["w"].toDouble() / 2);
            QCOMPARE(f["y"].toDouble(), 108 + f["h"].toDouble() / 2);
            // The speed "fast" is no pair of numbers, so the default range of 0.01 to 0.03 of the
            // width applies.
            QVERIFY(f["speed"].toDouble() >= 19.2 && f["speed"].toDouble() <= 57.6);
        }
    }
};

// Provides main for this test program. The class with Q_OBJECT is defined in a source file and not
// a header, so its generated moc code has to be included after it, as done below.
QTEST_MAIN(MovingTest)
#include "test_moving.moc"
