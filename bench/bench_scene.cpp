// Scene engine costs: mounting a scene of 200 shape components, and one frame of 1,000 mounted
// components that all move. "Headless" runs measure the engine alone; the others include the
// scene graph sync and a real frame on the GPU path (Mesa llvmpipe under Xvfb here).
//
// Run under an X server: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/panoply-bench

#include "Colour.h"
#include "Components.h"
#include "FrameTicker.h"
#include "Node.h"
#include "Scene.h"
#include "ShapeNode.h"
#include "StageItem.h"
#include "TextBox.h"
#include "TextNode.h"
#include "TextureCache.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace panoply;
using namespace panoply::scene;

namespace {

// A shape component: a filled rounded box with a stroke, placed by the common fields; with
// "spin" it turns and drifts every frame.
std::shared_ptr<ComponentRegistry> benchKinds() {
    auto kinds = std::make_shared<ComponentRegistry>(*builtinComponents());
    kinds->add("shape", [](const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
        auto root = std::make_unique<stage::Node>();
        auto* s = root->addChild(std::make_unique<stage::ShapeNode>());
        const QRectF box(0, 0, unitS(ctx->metrics, rec.value("w"), 0.05),
                         unitS(ctx->metrics, rec.value("h"), 0.05));
        s->fillRoundRect(box, unitS(ctx->metrics, rec.value("r"), 0.01),
                         parseColour(rec.value("color")).toQColor());
        s->strokeRoundRect(box, unitS(ctx->metrics, rec.value("r"), 0.01), QColor(255, 255, 255, 128), 2);
        applyPlacement(*root, rec, ctx->metrics);
        MountedComponent mc{std::move(root), {}, {}};
        if (rec.value("spin").toBool()) {
            stage::Node* n = mc.root.get();
            const QPointF home = n->position();
            mc.update = [n, home](double, double t) {
                n->setRotation(t);
                n->setPosition(home.x() + 10 * std::sin(t), home.y());
            };
        }
        done(std::move(mc));
    });
    return kinds;
}

// The scenes here mount the built-in kinds and "shape".
SceneDeps benchDeps() {
    static const std::shared_ptr<const ComponentRegistry> kinds = benchKinds();
    SceneDeps deps;
    deps.components = kinds;
    deps.reportError = [](const QString&) {};
    return deps;
}

QJsonObject shapesScene(int count, bool spin) {
    QJsonArray comps;
    for (int i = 0; i < count; ++i)
        comps.append(QJsonObject{{"type", "shape"},
                                 {"x", (i % 40) / 40.0},
                                 {"y", (i / 40) / double(count / 40 + 1)},
                                 {"color", QString("hsl(%1, 70%, 50%)").arg(i * 7 % 360)},
                                 {"spin", spin}});
    return QJsonObject{{"background", QJsonObject{{"type", "gradient"}}}, {"components", comps}};
}

std::shared_ptr<Scene> mountNow(const StageApp& app, const QJsonObject& doc) {
    auto r = Scene::build(app, doc, benchDeps());
    if (!r.ok() || !r.value()->live())
        qFatal("bench scene did not mount at once");
    return r.value();
}

struct Window {
    QQuickWindow window;
    stage::StageItem* stage;
    Window() {
        stage::prepareStageWindow(&window);
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        window.setGeometry(0, 0, 1920, 1080);
        window.show();
        stage = new stage::StageItem(window.contentItem());
        stage->setSize(QSizeF(1920, 1080));
        frame();
    }
    // Asks for a frame and waits until it has been presented.
    void frame() {
        QEventLoop loop;
        auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        window.update();
        loop.exec();
        QObject::disconnect(c);
    }
    StageApp app(stage::FrameTicker* ticker, stage::TextureCache* textures) {
        return {stage->root(), ticker, textures, [] { return Metrics::of(1920, 1080, 1); }};
    }
};

void BM_Mount200Shapes_Headless(benchmark::State& state) {
    stage::Node root;
    stage::FrameTicker ticker;
    ticker.setManual(true);
    stage::TextureCache textures;
    const StageApp app{&root, &ticker, &textures, [] { return Metrics::of(1920, 1080, 1); }};
    const QJsonObject doc = shapesScene(200, false);
    for (auto _ : state) {
        auto scene = mountNow(app, doc);
        scene->destroy();
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Mount200Shapes_Headless)->Unit(benchmark::kMicrosecond);

void BM_Mount200Shapes_FirstFrame(benchmark::State& state) {
    Window w;
    stage::FrameTicker ticker;
    ticker.setManual(true);
    stage::TextureCache textures;
    const StageApp app = w.app(&ticker, &textures);
    const QJsonObject doc = shapesScene(200, false);
    for (auto _ : state) {
        auto scene = mountNow(app, doc);
        w.frame(); // sync into the scene graph and draw
        state.PauseTiming();
        scene->destroy();
        w.frame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Mount200Shapes_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_Tick1000_Headless(benchmark::State& state) {
    stage::Node root;
    stage::FrameTicker ticker;
    ticker.setManual(true);
    stage::TextureCache textures;
    auto scene = mountNow({&root, &ticker, &textures, [] { return Metrics::of(1920, 1080, 1); }},
                          shapesScene(1000, true));
    for (auto _ : state)
        ticker.advance(1000.0 / 60);
    scene->destroy();
}
BENCHMARK(BM_Tick1000_Headless)->Unit(benchmark::kMicrosecond);

void BM_Tick1000_Frame(benchmark::State& state) {
    Window w;
    stage::FrameTicker ticker;
    ticker.setManual(true);
    stage::TextureCache textures;
    auto scene = mountNow(w.app(&ticker, &textures), shapesScene(1000, true));
    w.frame();
    for (auto _ : state) {
        ticker.advance(1000.0 / 60);
        w.frame();
    }
    scene->destroy();
}
BENCHMARK(BM_Tick1000_Frame)->Unit(benchmark::kMillisecond);

void BM_StillFrame_Baseline(benchmark::State& state) {
    // A frame with nothing changed: the floor under the figures above.
    Window w;
    for (auto _ : state)
        w.frame();
}
BENCHMARK(BM_StillFrame_Baseline)->Unit(benchmark::kMillisecond);

// One refresh of a 1080p clock: a string that changed is laid out, drawn and (with a frame)
// uploaded. The style is a large clock with an outline and a soft shadow.
stage::TextStyle clockStyle() {
    stage::TextStyle s;
    s.families = stage::defaultFamilies();
    s.size = 0.12 * 1080;
    s.lineHeight = s.size * 1.25;
    s.outline = stage::TextStyle::Outline{Qt::black, 4};
    s.shadow = stage::TextStyle::Shadow{QColor(0, 0, 0, 160), 8, 6, 0.9};
    return s;
}

void BM_ClockRefresh_LayoutAndDraw(benchmark::State& state) {
    stage::TextNode clock(clockStyle(), QStringLiteral("12:00:00"), 1);
    int second = 0;
    for (auto _ : state) {
        ++second;
        clock.setText(QStringLiteral("12:%1:%2")
                          .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                          .arg(second % 60, 2, 10, QLatin1Char('0')));
    }
}
BENCHMARK(BM_ClockRefresh_LayoutAndDraw)->Unit(benchmark::kMicrosecond);

void BM_ClockRefresh_WithUpload(benchmark::State& state) {
    Window w;
    auto* clock = w.stage->root()->addChild(
        std::make_unique<stage::TextNode>(clockStyle(), QStringLiteral("12:00:00"), 1));
    w.frame();
    int second = 0;
    for (auto _ : state) {
        clock->setText(QStringLiteral("12:00:%1").arg(second++ % 60, 2, 10, QLatin1Char('0')));
        w.frame();
    }
}
BENCHMARK(BM_ClockRefresh_WithUpload)->Unit(benchmark::kMillisecond);

void BM_Paragraph500_LayoutAndDraw(benchmark::State& state) {
    stage::TextStyle s;
    s.families = stage::defaultFamilies();
    s.size = 0.03 * 1080;
    s.lineHeight = s.size * 1.5;
    s.wrap = true;
    s.breakWords = true;
    s.wrapWidth = 900;
    QString text;
    const QString chunk = QStringLiteral(
        "欢迎光临本店，今日特价商品请到三楼。Welcome to our shop, today's offers are on the third floor. ");
    while (text.size() < 500)
        text += chunk;
    text.truncate(500);
    int n = 0;
    for (auto _ : state) {
        // A different string each time, so nothing is skipped.
        stage::TextNode node(s, text + QString::number(n++), 1);
        benchmark::DoNotOptimize(node.height());
    }
}
BENCHMARK(BM_Paragraph500_LayoutAndDraw)->Unit(benchmark::kMillisecond);

// The documents that once froze a screen: each is measured with its exact input.
void BM_HostileColour(benchmark::State& state) {
    const QJsonValue text("rgb(" + QString(int(state.range(0)), '1') + "x,1,1)");
    for (auto _ : state)
        benchmark::DoNotOptimize(readColour(text));
}
BENCHMARK(BM_HostileColour)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Wraps `text` at `width` with 10 px text, as a fixed text box does.
void wrapBenchmark(benchmark::State& state, const QString& text, double width) {
    stage::TextStyle s;
    s.families = stage::defaultFamilies();
    s.size = 10;
    s.wrap = true;
    s.breakWords = true;
    s.wrapWidth = width;
    for (auto _ : state)
        benchmark::DoNotOptimize(stage::layoutText(s, text).lines.size());
}
void BM_WrapManyWordsInAWideBox(benchmark::State& state) {
    wrapBenchmark(state, QString("ab ").repeated(10000), 1e7);
}
BENCHMARK(BM_WrapManyWordsInAWideBox)->Unit(benchmark::kMillisecond);
void BM_WrapOneLongWord(benchmark::State& state) {
    wrapBenchmark(state, QString(40000, 'w'), 1e5);
}
BENCHMARK(BM_WrapOneLongWord)->Unit(benchmark::kMillisecond);

// A text that would need a 58,061 x 13,631 image: measured and refused, never drawn.
void BM_OversizedTextRefused(benchmark::State& state) {
    const QJsonObject rec{
        {"id", "t1"}, {"type", "text"}, {"content", QString("ab ").repeated(20000)}, {"font_size", 0.001}};
    const QJsonObject doc{{"components", QJsonArray{rec}}};
    for (auto _ : state) {
        stage::Node root;
        stage::FrameTicker ticker;
        ticker.setManual(true);
        stage::TextureCache textures;
        SceneDeps deps = benchDeps();
        bool done = false;
        auto r = Scene::build({&root, &ticker, &textures, [] { return Metrics::of(1920, 1080, 1); }}, doc,
                              deps, [&](auto) { done = true; });
        while (!done)
            QCoreApplication::processEvents();
        r.value()->destroy();
    }
}
BENCHMARK(BM_OversizedTextRefused)->Unit(benchmark::kMillisecond);

// 100,000 components: the longest time the event loop waits for its next turn while they mount.
void BM_MountHugeSceneLongestTurn(benchmark::State& state) {
    const QJsonObject doc = shapesScene(100000, false);
    for (auto _ : state) {
        stage::Node root;
        stage::FrameTicker ticker;
        ticker.setManual(true);
        stage::TextureCache textures;
        bool done = false;
        QElapsedTimer turn;
        qint64 longest = 0;
        turn.start();
        auto r = Scene::build({&root, &ticker, &textures, [] { return Metrics::of(1920, 1080, 1); }}, doc,
                              benchDeps(), [&](auto) { done = true; });
        longest = turn.restart();
        while (!done) {
            QCoreApplication::processEvents();
            longest = std::max(longest, turn.restart());
        }
        state.counters["longest_turn_ms"] = double(longest);
        r.value()->destroy();
    }
}
BENCHMARK(BM_MountHugeSceneLongestTurn)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
