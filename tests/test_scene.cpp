// The scene lifecycle: ordering, skipping, failures, destroy while mounting, texture uses,
// ticking, backgrounds and taps, without drawing anything.

#include "Background.h"
#include "GradientNode.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TestSupport.h"

using namespace panoply;
using namespace panoply::scene;
using testsupport::obj;

// Builds scenes from small JSON documents on a bare stage node and checks what gets mounted,
// reported, ticked and released. mount() joins app() and deps() into Scene::build and spins the
// event loop until mounting ends; tests about the time in between call build themselves. Time
// moves only through ticker.advance(), so fades can be checked frame by frame. Each test gets a
// fresh texture cache and empty logs, while the stage root, the ticker and the component kinds
// live on, so a test destroys its scenes before it ends, and cleanup() checks that no ticker entry
// remains.
class SceneTest : public QObject {
    Q_OBJECT

    stage::Node stageRoot;
    // Shared by all tests and switched to manual once; anything a scene leaves registered here
    // would run in the next test too.
    stage::FrameTicker ticker;
    stage::TextureCache* textures = nullptr;
    // Filled by the test kinds as their factories run, in that order. They keep a pointer to this
    // vector, so it is cleared between tests but must stay where it is.
    std::vector<QString> built;
    std::vector<QString> reports;
    // Two tests swap this for an extended copy and put the old one back. deps() reads it at each
    // call, so a swap affects only scenes built afterwards.
    std::shared_ptr<ComponentRegistry> kinds;
    QTemporaryDir dir;

    // Call it only after init(), as it copies the textures pointer of the current test. The stage
    // is fixed at 1000 x 500 with ratio 1, which the size checks of the backgrounds rely on.
    StageApp app() {
        return {&stageRoot, &ticker, textures, [] { return Metrics::of(1000, 500, 1); }};
    }

    SceneDeps deps(SrcMap media = {}) {
        SceneDeps d;
        d.components = kinds;
        d.srcMap = std::move(media);
        // Errors meant for the caller end up in reports; plain warnings go to Qt's log instead and
        // are expected with ignoreMessage.
        d.reportError = [this](const QString& t) { reports.push_back(t); };
        return d;
    }

    // Builds and waits until mounting has ended.
    std::shared_ptr<Scene> mount(const QJsonObject& data, SrcMap media = {}) {
        // The callback refers to this local. That holds because the function returns only once the
        // callback has run, and a timeout ends the process.
        bool done = false;
        auto r = Scene::build(app(), data, deps(std::move(media)), [&](auto) { done = true; });
        if (!r.ok())
            qFatal("build failed: %s", qPrintable(r.error()));
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            qFatal("mount did not end");
        return r.value();
    }

private slots:
    // Runs once for the class. With the ticker in manual mode no frame passes while qWaitFor spins
    // the event loop, so waiting for a mount does not move any animation.
    void initTestCase() {
        ticker.setManual(true);
        kinds = testsupport::testKinds(&built);
    }
    void init() {
        built.clear();
        reports.clear();
        textures = new stage::TextureCache(this);
    }
    // Also runs after a failed test, whose early return skipped scene->destroy(). Removing a child
    // hands back its ownership, and dropping the result deletes the node.
    void cleanup() {
        while (stageRoot.childCount())
            stageRoot.removeChild(stageRoot.childAt(0));
        delete textures;
        // Catches a scene that was taken off the stage but still has its update registered.
        QCOMPARE(ticker.count(), 0);
    }

    void stackingOrderAndVisibility() {
        auto scene = mount(obj(R"({"components": [
            {"id": "a", "type": "box"},
            {"id": "b", "type": "box", "z": -1},
            {"id": "c", "type": "box", "z": 0},
            {"id": "d", "type": "box", "visible": false},
            {"id": "e", "type": "box", "visible": 0},
            {"id": "f", "type": "box", "visible": "false", "z": null},
            {"id": "g", "type": "later", "z": 5},
            {"id": "h", "type": "box", "z": 2}
        ]})"));
        // The order is by z, and document order among equals: b at -1, then a, c, e and f at 0, h
        // at 2, g at 5. A null z counts as 0. Only the literal false hides a component, so d is
        // never made, while 0 and the string "false" leave e and f visible.
        QCOMPARE(built, (std::vector<QString>{"b", "a", "c", "e", "f", "h", "g"}));
        QVERIFY(scene->live());
        QCOMPARE(stageRoot.childCount(), 1);
        stage::Node* root = scene->root();
        QCOMPARE(root->childCount(), 7);
        std::vector<QString> ids;
        for (const auto& e : scene->mounted())
            ids.push_back(describe(e.id));
        // The slow "later" kind takes its place by z like the rest, and the mounted list matches
        // the order in which the factories ran.
        QCOMPARE(ids, built);
        QCOMPARE(root->childAt(0), scene->mounted()[0].node);
        QVERIFY(reports.empty());
        scene->destroy();
        QCOMPARE(stageRoot.childCount(), 0);
    }

    void unknownTypeWarnsLocallyAndFailuresAreReported() {
        // ignoreMessage also fails the test if the warning never comes, so both are required. A
        // component without a type is looked up as "undefined".
        QTest::ignoreMessage(QtWarningMsg, "[scene] unknown component type: sparkle");
        QTest::ignoreMessage(QtWarningMsg, "[scene] unknown component type: undefined");
        auto scene = mount(obj(R"({"components": [
            {"id": 1, "type": "sparkle"},
            {"id": 7, "type": "broken"},
            {"id": 2},
            {"id": "after", "type": "box"}
        ]})"));
        // Unknown types are missing from the reports; only the factory that failed is listed, as
        // type/id and its reason. Neither stops the component after them from mounting.
        QCOMPARE(reports, (std::vector<QString>{"component mount failed: broken/7: no luck"}));
        QCOMPARE(built, (std::vector<QString>{"after"}));
        QCOMPARE(scene->mounted().size(), size_t(1));
        scene->destroy();
    }

    void unwalkableDocumentsFailBuild() {
        // Both are refused by build's own return value, so there is no mount to wait for. An
        // object without components is different: it mounts as a live scene with nothing in it.
        QVERIFY(!Scene::build(app(), obj(R"({"components": {"a": 1}})"), deps()).ok());
        QVERIFY(!Scene::build(app(), QJsonValue("scene"), deps()).ok());
        auto empty = mount(obj("{}"));
        QVERIFY(empty->live());
        QCOMPARE(empty->mounted().size(), size_t(0));
        empty->destroy();
    }

    // A huge scene mounts over many turns of the event loop, never in one block.
    void hugeSceneMountsInSlices() {
        QJsonArray comps;
        for (int i = 0; i < 30000; ++i)
            comps.append(QJsonObject{{"id", i}, {"type", "box"}, {"x", (i % 100) / 100.0}});
        // A timer with interval 0 fires once per pass of the event loop, so turns counts how often
        // other work got its chance while the scene was mounting.
        int turns = 0;
        QTimer counter;
        connect(&counter, &QTimer::timeout, [&] { ++turns; });
        counter.start(0);
        bool mounted = false;
        auto r =
            Scene::build(app(), QJsonObject{{"components", comps}}, deps(), [&](auto) { mounted = true; });
        QVERIFY(r.ok());
        // build has to return before the 30000 components are done, and the caller can tell by
        // mounting().
        QVERIFY(r.value()->mounting());
        QVERIFY(QTest::qWaitFor([&] { return mounted; }, 60000));
        QCOMPARE(r.value()->mounted().size(), size_t(30000));
        QVERIFY2(turns > 1, qPrintable(QString::number(turns)));
        r.value()->destroy();

        // The controller keeps only a weak reference while a scene mounts: a scene that needs
        // more than one turn must keep itself alive until it is mounted.
        std::shared_ptr<Scene> attached;
        std::weak_ptr<Scene> weak;
        {
            // held is the only strong reference on this side and ends with the block, long before
            // mounting does. The scene comes back through the callback's argument, which is moved
            // into attached.
            auto held = Scene::build(app(), QJsonObject{{"components", comps}}, deps(),
                                     [&](std::shared_ptr<Scene> s) { attached = std::move(s); });
            QVERIFY(held.ok());
            weak = held.value();
        }
        QVERIFY(QTest::qWaitFor([&] { return attached != nullptr; }, 60000));
        QCOMPARE(attached->mounted().size(), size_t(30000));
        attached->destroy();
    }

    // All three components have the same z, so "x" runs first, and being asynchronous it is still
    // pending when destroy() is called, straight after build and before the event loop has turned.
    void destroyWhileMountingNeverAttachesAndReleasesLateLoads() {
        const QString pic = testsupport::writePicture(dir, "late.png", Qt::red);
        SrcMap media;
        media.insert(QJsonValue(1), pic);
        bool mounted = false;
        auto r = Scene::build(app(), obj(R"({"background": {"type": "color"}, "components": [
            {"id": "x", "type": "later"},
            {"id": "p", "type": "picture", "media_id": 1},
            {"id": "y", "type": "box"}
        ]})"),
                              deps(media), [&](auto) { mounted = true; });
        QVERIFY(r.ok());
        auto scene = r.value();
        QVERIFY(scene->mounting());
        scene->destroy();
        // The callback comes even for a scene destroyed on the way. It is the sign that the
        // pending factory has finished, so the checks below must wait for it.
        QVERIFY(QTest::qWaitFor([&] { return mounted; }, 5000));
        // Only the factory already running finished; the rest were never made, and what was given
        // was dropped with its loads given back.
        QCOMPARE(built, (std::vector<QString>{"x"}));
        QCOMPARE(stageRoot.childCount(), 0);
        QCOMPARE(ticker.count(), 0);
        QVERIFY(scene->mounted().empty());
        QVERIFY(scene->loadedSrcs().empty());
        // "p" comes after "x" and was never started, so its picture must not be in the cache
        // either.
        QVERIFY(!textures->holds(pic));
        scene->destroy(); // a second destroy changes nothing
        QVERIFY(scene->destroyed());
    }

    void textureUsesAreCountedAcrossScenes() {
        const QString pic = testsupport::writePicture(dir, "shared.png", Qt::green);
        SrcMap media;
        media.insert(QJsonValue("m"), pic);
        const auto doc = obj(R"({"components": [{"type": "picture", "media_id": "m"},
                                                 {"type": "picture", "media_id": "m"}]})");
        // The count covers the whole process, so the checks compare with this starting value
        // rather than with fixed numbers.
        const int before = stage::Texture::liveCount();
        auto first = mount(doc, media);
        auto second = mount(doc, media);
        // Four components in two scenes ask for the picture, which gives two uses and one decoded
        // texture.
        QCOMPARE(textures->uses(pic), 2); // one use per scene, not per load
        QCOMPARE(first->loadedSrcs(), std::set<QString>{pic});
        QCOMPARE(stage::Texture::liveCount(), before + 1); // decoded once, shared
        first->destroy();
        QCOMPARE(textures->uses(pic), 1);
        // The first scene's destroy gives back just its own use; the texture leaves the cache when
        // the last use is gone.
        QVERIFY(textures->holds(pic));
        second->destroy();
        QVERIFY(!textures->holds(pic));
        QCOMPARE(stage::Texture::liveCount(), before);
    }

    void mediaIdsMatchByValueAndType() {
        SrcMap media;
        media.insert(QJsonValue(1), "one-number");
        media.insert(QJsonValue("1"), "one-string");
        media.insert(QJsonValue(true), "yes");
        // JSON has a single number type, so 1 and 1.0 are the same key, while the string "1" is
        // another one. Null and numbers that were not inserted find nothing.
        QCOMPARE(*media.find(QJsonValue(1.0)), QString("one-number"));
        QCOMPARE(*media.find(QJsonValue("1")), QString("one-string"));
        QCOMPARE(*media.find(QJsonValue(true)), QString("yes"));
        QVERIFY(!media.find(QJsonValue(2)));
        QVERIFY(!media.find(QJsonValue()));
        QVERIFY(!media.find(QJsonValue(QJsonValue::Null)));
    }

    void tickPassesCappedDeltaAndElapsed() {
        std::vector<std::pair<double, double>> calls;
        // Kinds of this test only: they hold its locals, and go with it.
        const auto all = kinds;
        kinds = std::make_shared<ComponentRegistry>(*all);
        // A failing QCOMPARE returns from the test at once. The guard still puts the shared
        // registry back, so that later tests cannot call a factory whose captured locals are gone.
        auto restore = qScopeGuard([&] { kinds = all; });
        // This factory calls done before it returns, so a kind may finish within the call as well
        // as later. The second member of MountedComponent is the per-frame update and the third
        // the destroy function, left empty here.
        kinds->add("counter", [&](const QJsonObject&, const ContextPtr&, MountDone done) {
            done(MountedComponent{std::make_unique<stage::Node>(),
                                  [&](double dt, double el) { calls.emplace_back(dt, el); },
                                  {}});
        });
        auto scene = mount(obj(R"({"components": [{"type": "counter"}]})"));
        ticker.advance(50);
        ticker.advance(250); // capped at 100 ms
        QCOMPARE(calls.size(), size_t(2));
        QCOMPARE(calls[0].first, 0.05);
        QCOMPARE(calls[1].first, 0.1);
        // The elapsed time is the sum of the capped steps, 0.05 + 0.1 = 0.15 s, not the 0.3 s that
        // were passed to advance().
        QCOMPARE(calls[1].second, 0.15);
        scene->destroy();
        // After destroy the update is off the ticker, so this frame must not add a third call.
        ticker.advance(16);
        QCOMPARE(calls.size(), size_t(2));
    }

    void destroyKeepsGoingWhenAComponentThrows() {
        int destroyed = 0;
        const auto all = kinds;
        kinds = std::make_shared<ComponentRegistry>(*all);
        auto restore = qScopeGuard([&] { kinds = all; });
        // The kind mounts normally and throws only from its destroy function. It comes first in
        // the document, so "tidy" shows that the ones after it still get their turn.
        kinds->add("throws", [&](const QJsonObject&, const ContextPtr&, MountDone done) {
            done(MountedComponent{
                std::make_unique<stage::Node>(), {}, [] { throw std::runtime_error("stuck"); }});
        });
        kinds->add("tidy", [&](const QJsonObject&, const ContextPtr&, MountDone done) {
            done(MountedComponent{std::make_unique<stage::Node>(), {}, [&] { ++destroyed; }});
        });
        auto scene = mount(obj(R"({"components": [{"type": "throws"}, {"type": "tidy"}]})"));
        // Has to be set before destroy(), as the message is logged from inside that call.
        QTest::ignoreMessage(QtWarningMsg, "[scene] component destroy failed: stuck");
        scene->destroy();
        QCOMPARE(destroyed, 1);
        QCOMPARE(stageRoot.childCount(), 0);
    }

    // Three faults with three outcomes: an id without an entry is reported and leaves an empty
    // background, an entry whose file cannot be loaded is reported and leaves no background at
    // all, and an unknown background type gives an empty one without a report.
    void imageBackgroundFailures() {
        auto missing = mount(obj(R"({"background": {"type": "image", "image": {"media_id": 9}},
                                     "components": [{"type": "box"}]})"));
        QCOMPARE(reports, (std::vector<QString>{"background image media missing"}));
        QCOMPARE(missing->mounted().size(), size_t(2)); // an empty background, then the box
        missing->destroy();

        // init() empties the log only between tests, so it is cleared by hand before each further
        // scene.
        reports.clear();
        SrcMap media;
        media.insert(QJsonValue(9), dir.filePath("nothing-here.png"));
        auto broken = mount(obj(R"({"background": {"type": "image", "image": {"media_id": 9}}})"), media);
        QCOMPARE(reports.size(), size_t(1));
        // Only the start is compared; the rest of the text may carry the path or a reason.
        QVERIFY2(reports[0].startsWith("background mount failed: cannot load image"), qPrintable(reports[0]));
        QVERIFY(broken->mounted().empty());
        broken->destroy();

        reports.clear();
        auto other = mount(obj(R"({"background": {"type": "video"}})"));
        QVERIFY(reports.empty());
        QCOMPARE(other->mounted()[0].node->childCount(), 0);
        other->destroy();
    }

    void slideshowHoldsThenCrossFades() {
        SrcMap media;
        media.insert(QJsonValue(1), testsupport::writePicture(dir, "s1.png", Qt::red));
        media.insert(QJsonValue(2), testsupport::writePicture(dir, "s2.png", Qt::green));
        media.insert(QJsonValue(3), testsupport::writePicture(dir, "s3.png", Qt::blue));
        media.insert(QJsonValue(4), dir.filePath("gone.png"));
        auto scene = mount(obj(R"({"background": {"type": "slideshow",
                                     "slideshow": {"media_ids": [1, 99, 2, 4, 3]}}})"),
                           media);
        // Of the five ids, 99 has no entry and is passed over silently, while 4 has an entry whose
        // file is gone and is reported. The remaining children 0, 1 and 2 show media 1, 2 and 3.
        QCOMPARE(reports, (std::vector<QString>{"background slideshow load failed: 4"}));
        stage::Node* bg = scene->mounted()[0].node;
        QCOMPARE(bg->childCount(), 3);
        auto op = [&](int i) { return bg->childAt(i)->opacity(); };
        // Sixteen frames make a second, so run(10) is 160 frames and run(0.5) is 8. Each step also
        // stays below the ticker's cap of 100 ms, so none of the time is cut off.
        auto run = [&](double seconds) {
            // 62.5 ms is exact in binary, so the sums below are exact too.
            for (int i = 0; i < int(seconds / 0.0625); ++i)
                ticker.advance(62.5);
        };
        QCOMPARE(op(0), 1.0);
        // The document sets no interval, so these ten seconds are the default hold; the fade that
        // follows takes one second.
        run(10); // hold reaches the interval; the fade starts with the next frame
        QCOMPARE(op(0), 1.0);
        QCOMPARE(op(1), 0.0);
        run(0.5);
        QCOMPARE(op(0), 0.5);
        QCOMPARE(op(1), 0.5);
        run(0.5);
        QCOMPARE(op(0), 0.0);
        QCOMPARE(op(1), 1.0);
        // That is 21.5 s or 344 frames: media 2 holds for 10, fades for 1, media 3 holds for 10
        // and is half-way through its fade to media 1, which shows that the show wraps round.
        run(10 + 1 + 10 + 0.5); // 2 -> 3, then half-way from 3 back to 1
        QCOMPARE(op(2), 0.5);
        QCOMPARE(op(0), 0.5);
        QCOMPARE(op(1), 0.0);
        scene->destroy();
    }

    void slideshowEdgeCases() {
        SrcMap media;
        media.insert(QJsonValue(1), testsupport::writePicture(dir, "e1.png", Qt::red));
        media.insert(QJsonValue(2), testsupport::writePicture(dir, "e2.png", Qt::blue));
        // A short interval counts as 2 s.
        auto fast = mount(
            obj(R"({"background": {"type": "slideshow", "slideshow": {"media_ids": [1, 2], "interval": 0}}})"),
            media);
        stage::Node* bg = fast->mounted()[0].node;
        // 32 frames are the 2 s hold and 8 more are 0.5 s, half of the fade. Were the interval of
        // 0 taken as it stands, the opacity would differ here.
        for (int i = 0; i < 32 + 8; ++i)
            ticker.advance(62.5);
        QCOMPARE(bg->childAt(1)->opacity(), 0.5);
        fast->destroy();

        auto single =
            mount(obj(R"({"background": {"type": "slideshow", "slideshow": {"media_ids": [2]}}})"), media);
        // With one picture there is nothing to change, so the component has no update function and
        // costs nothing per frame.
        QVERIFY(!single->mounted()[0].component.update);
        QCOMPARE(single->mounted()[0].node->childAt(0)->opacity(), 1.0);
        single->destroy();

        auto none =
            mount(obj(R"({"background": {"type": "slideshow", "slideshow": {"media_ids": [5, 6]}}})"), media);
        QCOMPARE(none->mounted()[0].node->childCount(), 0);
        // Unlike a single image background, a slideshow does not report ids that have no entry,
        // even when no slide is left.
        QVERIFY(reports.empty());
        none->destroy();
    }

    void gradientTextureFollowsTheAngleRule() {
        // Drops the alpha byte, so that only the colours are compared.
        auto px = [](const QImage& img, int x, int y) { return img.pixel(x, y) & 0xffffff; };
        const Colour red{0xff0000, 1}, blue{0x0000ff, 1};
        // The angle gives the direction from the first stop to the second, clockwise from straight
        // up: 135 runs from the top left to the bottom right corner, 180 downwards, 90 to the
        // right and 0 upwards.
        const QImage diag = gradientImage(red, blue, 135);
        QCOMPARE(diag.size(), QSize(512, 512));
        QVERIFY(testsupport::near(diag.pixel(0, 0), 0xff0000, 3));
        QVERIFY(testsupport::near(diag.pixel(511, 511), 0x0000ff, 3));
        const QImage down = gradientImage(red, blue, 180);
        QVERIFY(testsupport::near(down.pixel(0, 0), 0xff0000, 3) &&
                testsupport::near(down.pixel(511, 0), 0xff0000, 3));
        QVERIFY(testsupport::near(down.pixel(300, 511), 0x0000ff, 3));
        const QImage across = gradientImage(red, blue, 90);
        QCOMPARE(px(across, 100, 0), px(across, 100, 511)); // changes only left to right
        QVERIFY(testsupport::near(across.pixel(0, 200), 0xff0000, 3));
        const QImage up = gradientImage(red, blue, 0);
        // At 0 degrees the first colour is at the bottom edge, the reverse of the case at 180.
        QVERIFY(testsupport::near(up.pixel(10, 511), 0xff0000, 3));

        // A stop that the strict rule rejects: both stops fall back.
        const auto fallback = gradientTexture(QStringLiteral("#ff0000"), QStringLiteral("ff0000"), 135);
        // The first stop, "#ff0000", is valid by itself but is not kept: the corner is black, so
        // one bad stop replaces the pair.
        QVERIFY(testsupport::near(fallback->image().pixel(0, 0), 0x000000, 3));
        QVERIFY(testsupport::near(fallback->image().pixel(511, 511), 0x333333, 3));
    }

    // Opaque stops: a quad of coloured corners, the colours the picture has there, and no
    // texture at all.
    void opaqueGradientIsItsCorners() {
        const Colour red{0xff0000, 1}, blue{0x0000ff, 1};
        // The slanted 30 and 250 are there because the axis-aligned angles only ever put a pure
        // stop colour in a corner; here some corners get a mixture.
        for (double angle : {0.0, 30.0, 90.0, 135.0, 180.0, 250.0}) {
            const QImage img = gradientImage(red, blue, angle);
            const std::array<QColor, 4> corners = gradientCorners(red, blue, angle);
            // The corners are listed as top left, top right, bottom left, bottom right, and
            // gradientCorners has to use the same order.
            const QPoint at[4] = {{0, 0}, {511, 0}, {0, 511}, {511, 511}};
            for (int i = 0; i < 4; ++i)
                QVERIFY2(testsupport::near(img.pixel(at[i]), corners[size_t(i)].rgb(), 4),
                         qPrintable(QString("angle %1 corner %2").arg(angle).arg(i)));
        }
        const int before = stage::Texture::liveCount();
        auto scene = mount(obj(R"({"background": {"type": "gradient"}})"));
        // The cast gives null if the background is any other kind of node, such as a textured
        // sprite, and the next line then fails the test cleanly.
        auto* quad = dynamic_cast<stage::GradientNode*>(scene->mounted()[0].node->childAt(0));
        QVERIFY(quad);
        QCOMPARE(quad->rect(), QRectF(0, 0, 1000, 500));
        QCOMPARE(quad->corners()[0].rgb(), qRgb(0, 0, 0)); // the fallback stops, at 135 degrees
        QCOMPARE(quad->corners()[3].rgb(), qRgb(0x33, 0x33, 0x33));
        QCOMPARE(stage::Texture::liveCount(), before);
        scene->destroy();
    }

    void gradientBackgroundFreesItsTexture() {
        const int before = stage::Texture::liveCount();
        // One translucent stop is enough to leave the corner quad aside and draw a 512 x 512
        // texture through a sprite stretched over the stage.
        auto scene = mount(obj("{\"background\": {\"type\": \"gradient\", \"gradient\": "
                               "{\"from\": \"rgba(255, 0, 0, 0.5)\", \"to\": \"blue\"}}}"));
        auto* sprite = static_cast<stage::Sprite*>(scene->mounted()[0].node->childAt(0));
        QCOMPARE(sprite->size(), QSizeF(1000, 500));
        // This extra reference keeps the object readable after the scene is gone. The width of 0
        // then shows that destroy released the picture itself and did not merely drop its own
        // reference.
        const stage::TexturePtr tex = sprite->texture();
        QCOMPARE(tex->pixelSize(), QSize(512, 512));
        QVERIFY(scene->mounted()[0].component.destroy);
        scene->destroy();
        QCOMPARE(tex->width(), 0);
        QCOMPARE(stage::Texture::liveCount(), before + 1); // only our own reference remains
    }

    void tapsBubbleAndMasksStopThem() {
        stage::StageItem item; // no window needed to hit-test
        stage::Node* root = item.root();
        auto* card = root->addChild(std::make_unique<stage::Node>());
        card->setPosition(100, 100);
        card->setInteractive(true);
        std::vector<QString> log;
        // Logs 1 when the card itself is the target and 0 when the tap bubbled up from a child.
        card->setTapHandler(
            [&](stage::TapEvent& e) { log.push_back("card:" + QString::number(e.target == card)); });
        auto* face = card->addChild(std::make_unique<stage::ShapeNode>());
        face->fillRoundRect(QRectF(0, 0, 100, 100), 0, Qt::red);
        face->setTapHandler([&](stage::TapEvent&) { log.push_back("face"); });
        auto* badge = card->addChild(std::make_unique<stage::ShapeNode>());
        // With the card at 100, 100, the face covers 100 to 200 in both directions on the stage,
        // and the badge 250 to 270 across and 100 to 120 down. The gap between them belongs to the
        // card but has nothing drawn in it.
        badge->fillRoundRect(QRectF(150, 0, 20, 20), 0, Qt::blue);

        // Only the card is interactive, yet the hit is the drawn child under the point:
        // interactivity covers the descendants too.
        QCOMPARE(item.hitTest(QPointF(150, 150)), face);
        QCOMPARE(item.hitTest(QPointF(260, 110)), badge);
        QCOMPARE(item.hitTest(QPointF(230, 110)), nullptr); // between the two: nothing drawn
        // The first argument is the node that was pressed and the point is where it was released.
        // Both are on the face, so its handler runs first and the card's second, with the face
        // still as the target.
        item.deliverTap(face, QPointF(150, 150));
        QCOMPARE(log, (std::vector<QString>{"face", "card:0"}));
        log.clear();
        // Released on a sibling: the tap goes to the nearest common ancestor.
        item.deliverTap(face, QPointF(260, 110));
        QCOMPARE(log, (std::vector<QString>{"card:1"}));
        log.clear();
        item.deliverTap(face, QPointF(20, 20)); // released outside everything
        QVERIFY(log.empty());

        // A rounded mask clips what the card shows and what it receives.
        auto* mask = root->addChild(std::make_unique<stage::ShapeNode>());
        // A radius of 50 on a square of 100 makes a circle around 150, 150. The point 103, 103 is
        // about 66 away from the centre, so it is cut off although it lies within the face's
        // rectangle.
        mask->fillRoundRect(QRectF(100, 100, 100, 100), 50, Qt::white);
        card->setMask(mask);
        QCOMPARE(item.hitTest(QPointF(150, 150)), face);
        QCOMPARE(item.hitTest(QPointF(103, 103)), nullptr); // the cut-off corner
        QCOMPARE(item.hitTest(QPointF(260, 110)), nullptr); // outside the mask altogether
        QCOMPARE(mask->isMask(), true);

        // Nothing interactive, nothing hit; hidden nodes are not hit either.
        card->setMask(nullptr);
        card->setInteractive(false);
        QCOMPARE(item.hitTest(QPointF(150, 150)), nullptr);
        card->setInteractive(true);
        // The card draws nothing itself, so once the face is hidden there is nothing left to hit
        // at this point.
        face->setVisible(false);
        QCOMPARE(item.hitTest(QPointF(150, 150)), nullptr);
    }

    void childOrderCanBeChanged() {
        stage::Node parent;
        auto* a = parent.addChild(std::make_unique<stage::Node>());
        auto* b = parent.addChild(std::make_unique<stage::Node>());
        auto* c = parent.addChild(std::make_unique<stage::Node>());
        QCOMPARE(parent.childIndex(c), 2);
        // Moving c to the front shifts the others back by one and keeps their order: c, a, b.
        parent.setChildIndex(c, 0);
        QCOMPARE(parent.childAt(0), c);
        QCOMPARE(parent.childAt(1), a);
        QCOMPARE(parent.childIndex(b), 2);
        // removeChild passes ownership to the caller. taken keeps a alive, so the pointer is still
        // valid for the second call, which gives null because a is no longer a child.
        auto taken = parent.removeChild(a);
        QCOMPARE(taken.get(), a);
        QCOMPARE(parent.childCount(), 2);
        QCOMPARE(parent.removeChild(a), nullptr);
    }
};

QTEST_MAIN(SceneTest)
#include "test_scene.moc"
