#pragma once
// Shared pieces of the scene and render tests: test component kinds, pictures made on the fly,
// and a real window with a stage to render into.

#include "Colour.h"
#include "Components.h"
#include "FrameTicker.h"
#include "Node.h"
#include "Rules.h"
#include "Scene.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "StageItem.h"
#include "TextureCache.h"

#include <QImage>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace testsupport {

using namespace panoply;

inline QString writePicture(const QTemporaryDir& dir, const QString& name, QColor colour,
                            QSize size = {64, 32}) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    const QString path = dir.filePath(name);
    if (!img.save(path, "PNG"))
        qFatal("cannot write test picture");
    return path;
}

// The random generator for the scenes of one test function, seeded from PANOPLY_TEST_SEED or
// the function's name; says which seed it was, so that a random layout that fails is repeated.
inline std::shared_ptr<scene::RandomEngine> seededRandomForTest() {
    bool given = false;
    uint32_t seed = qEnvironmentVariableIntValue("PANOPLY_TEST_SEED", &given);
    if (!given)
        seed = uint32_t(qHash(QByteArray(QTest::currentTestFunction()) + QTest::currentDataTag()));
    qInfo("random seed %u (PANOPLY_TEST_SEED=%u repeats it)", seed, seed);
    return std::make_shared<scene::RandomEngine>(seed);
}

inline QJsonObject obj(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// The built-in kinds and some for tests: a filled box ("box"), one that completes later
// ("later"), one that fails ("broken"), one that loads its media_id as a texture ("picture").
inline std::shared_ptr<scene::ComponentRegistry> testKinds(std::vector<QString>* built = nullptr) {
    using namespace panoply::scene;
    auto kinds = std::make_shared<ComponentRegistry>(*builtinComponents());
    auto box = [built](const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
        if (built)
            built->push_back(describe(rec.value("id")));
        auto root = std::make_unique<stage::Node>();
        auto* shape = root->addChild(std::make_unique<stage::ShapeNode>());
        shape->fillRoundRect(
            QRectF(0, 0, unitS(ctx->metrics, rec.value("w"), 0.1), unitS(ctx->metrics, rec.value("h"), 0.1)),
            unitS(ctx->metrics, rec.value("r")), parseColour(rec.value("color")).toQColor());
        applyPlacement(*root, rec, ctx->metrics);
        done(MountedComponent{std::move(root), {}, {}});
    };
    kinds->add("box", box);
    kinds->add("later", [box](const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
        QTimer::singleShot(20, [=] { box(rec, ctx, done); });
    });
    kinds->add("broken", [](const QJsonObject&, const ContextPtr&, MountDone done) {
        done(fail(QStringLiteral("no luck")));
    });
    kinds->add("picture", [built](const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
        if (built)
            built->push_back(describe(rec.value("id")));
        const auto src = ctx->mediaSrc(rec.value("media_id"));
        if (!src) {
            done(fail(QStringLiteral("media missing")));
            return;
        }
        ctx->loadTexture(*src, [done](Result<stage::TexturePtr> r) {
            if (!r.ok()) {
                done(Error{r.error()});
                return;
            }
            auto root = std::make_unique<stage::Node>();
            root->addChild(std::make_unique<stage::Sprite>(r.value()));
            done(MountedComponent{std::move(root), {}, {}});
        });
    });
    return kinds;
}

// A real window with a stage, the size of the picture we want.
// The pixel suites run on OpenGL and once more on Vulkan (QSG_RHI_BACKEND=vulkan): a window
// that drew with another API than the one asked for would prove nothing.
inline void checkGraphicsApi(QQuickWindow& window) {
    const QByteArray asked = qgetenv("QSG_RHI_BACKEND");
    const QSGRendererInterface::GraphicsApi want =
        asked == "vulkan" ? QSGRendererInterface::Vulkan : QSGRendererInterface::OpenGL;
    const QSGRendererInterface::GraphicsApi api = window.rendererInterface()->graphicsApi();
    if (api != want)
        qFatal("the window draws with graphics API %d, not %d", int(api), int(want));
}

struct RenderHarness {
    QQuickWindow window;
    stage::StageItem* stageItem;
    stage::FrameTicker ticker;
    stage::TextureCache textures;
    std::vector<QString> reports;
    std::shared_ptr<scene::ComponentRegistry> kinds = testKinds();
    ManualTimers clock;                   // components' own timers
    stage::VideoPlayerMaker videoPlayers; // none: the real ones
    // What taps asked for: popups (their title, or "video:" and the source) and their fallback.
    std::vector<std::pair<QString, QJsonValue>> popups;
    std::shared_ptr<scene::RandomEngine> random = seededRandomForTest(); // the scenes' draws

    explicit RenderHarness(QSize size = {480, 270}) {
        stage::prepareStageWindow(&window); // as the player's
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        window.setColor(Qt::black);
        window.setGeometry(QRect(QPoint(0, 0), size));
        window.show();
        stageItem = new stage::StageItem(window.contentItem());
        stageItem->setSize(size);
        ticker.setManual(true);
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not exposed");
        checkGraphicsApi(window);
    }

    scene::StageApp app() {
        return {stageItem->root(), &ticker, &textures, [this] {
                    return scene::Metrics::of(window.width(), window.height(),
                                              window.effectiveDevicePixelRatio());
                }};
    }

    std::shared_ptr<scene::Scene> mount(const QJsonObject& data, scene::SrcMap media = {}) {
        scene::SceneDeps deps;
        deps.components = kinds;
        deps.srcMap = std::move(media);
        deps.reportError = [this](const QString& t) { reports.push_back(t); };
        deps.timers = &clock;
        deps.videoPlayers = videoPlayers;
        deps.random = random;
        deps.openPopup = [this](const scene::PopupSpec& p, const QJsonValue& id) {
            popups.emplace_back(p.title, id);
        };
        deps.openVideoPopup = [this](const QString& src) {
            popups.emplace_back("video:" + src, QJsonValue());
        };
        bool done = false;
        auto r = scene::Scene::build(app(), data, deps, [&](auto) { done = true; });
        if (!r.ok())
            return nullptr;
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return nullptr;
        (void)QTest::qWaitFor([&] { return stageItem->pendingJobs() == 0; }, 10000);
        return r.value();
    }

    QImage grab() { return window.grabWindow().convertToFormat(QImage::Format_RGB32); }

    // The scene graph released and made anew, as after a lost device: the window hidden with its
    // graphics let go, then shown again. False when it did not come back.
    bool rebuildSceneGraph() {
        QSignalSpy invalidated(&window, &QQuickWindow::sceneGraphInvalidated);
        window.setPersistentSceneGraph(false);
        window.setPersistentGraphics(false);
        window.hide();
        window.releaseResources();
        if (!QTest::qWaitFor([&] { return invalidated.count() > 0; }, 5000))
            return false;
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// Whether a sampled pixel is within `tol` of the expected colour on every channel.
inline bool near(QRgb got, QRgb want, int tol = 6) {
    return std::abs(qRed(got) - qRed(want)) <= tol && std::abs(qGreen(got) - qGreen(want)) <= tol &&
           std::abs(qBlue(got) - qBlue(want)) <= tol;
}

inline QByteArray hex(QRgb c) {
    return QByteArray::number(c & 0xffffff, 16).rightJustified(6, '0');
}

#define PIXEL_NEAR(img, x, y, want)                                                                          \
    QVERIFY2(testsupport::near((img).pixel((x), (y)), (want)),                                               \
             QByteArray("pixel (" #x ", " #y ") is #" + testsupport::hex((img).pixel((x), (y))) +            \
                        ", want #" + testsupport::hex(want))                                                 \
                 .constData())

} // namespace testsupport
