// Pictures and video on the stage, on the GPU path (Mesa llvmpipe under Xvfb here).
//
//   panoply-bench-media pictures   twenty 12-megapixel pictures shown 400 px wide: resident
//                                  memory once they show, and the peak on the way
//   panoply-bench-media video [S]  a 1080p H.264 clip playing in a rounded box for S seconds
//                                  (default 10): per frame, the time the scene graph spends in
//                                  sync (GUI thread blocked) and in rendering, and the GUI
//                                  thread's CPU; the process's CPU per second (decoding included)
//   panoply-bench-media viewer     the image viewer open on a 24-megapixel picture: resident
//                                  memory, and the GUI thread's time per pointer move of a pinch
//                                  (the move itself, and the frame's sync)
//   panoply-bench-media giants     a 108-megapixel and a 200-megapixel JPEG, each shown as a
//                                  1920 x 1080 background: time to show, resident memory and
//                                  the peak on the way
//   panoply-bench-media viewerclose   ten 24-megapixel pictures shown small by the scene, each
//                                  opened in the viewer and closed again: resident memory after
//                                  each close
//   panoply-bench-media component [S]  the scene's "video" component playing a 1080p H.264 clip
//                                  in a 0.4 x 0.25 box, then full screen, S seconds each
//                                  (default 10): process CPU and resident memory
//   panoply-bench-media moving     one frame of a full-width marquee with ten messages, of a
//                                  carousel in transition and of 50 floating pictures: the
//                                  scene's update on the GUI thread and the frame's sync
//   panoply-bench-media advances [N]   a two-clip playlist of very short clips through N
//                                  advances (default 2,000): resident memory along the way
//
// Run under an X server: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/panoply-bench-media …
// The clips and pictures are made with ffmpeg in a temporary folder first.

#include "Components.h"
#include "FrameTicker.h"
#include "Node.h"
#include "Overlays.h"
#include "Scene.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "StageItem.h"
#include "TextureCache.h"
#include "VideoNode.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

using namespace panoply;

namespace {

// Reads one figure of this process from the kernel. The field has to include its colon, as in
// "VmRSS:", because the text after it is cut off by length. A line "VmRSS:   204800 kB" leaves
// "204800 kB" after trimming, the first word is taken and 204800 / 1024 gives 200 MiB. A file that
// does not open or a field that is not there gives 0, which prints as a plain 0 MiB.
double statusMiB(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Only the difference of two readings of the same clock means something. CLOCK_THREAD_CPUTIME_ID
// counts the CPU time of the calling thread, so it has to be read on the GUI thread to give that
// thread's cost; CLOCK_PROCESS_CPUTIME_ID adds up all threads, so its share of the wall time can
// pass 100 %.
double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Blocks until ffmpeg ends. -y lets it overwrite without asking, which would otherwise wait for an
// answer. QProcess::execute gives a negative number when the program cannot start or crashes, so
// those cases are false here too, just like a non-zero exit code. ffmpeg is a process of its own:
// its memory is not in the figures of statusMiB.
bool ffmpeg(const QStringList& args) {
    return QProcess::execute("ffmpeg", QStringList{"-v", "error", "-y"} + args) == 0;
}

// Keeps the GUI thread's events running for the given time; a plain sleep would hold back frames,
// timers and load callbacks. processEvents comes back early once nothing is pending, so the loop
// goes by the elapsed time and not by the number of calls.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The window and stage that the benchmarks draw on, at a fixed 1920 x 1080 so that their figures
// can be compared. The constructor already runs the event loop, so posted events can be delivered
// before it returns.
struct Stage {
    QQuickWindow window;
    stage::StageItem* item;
    Stage() {
        // Comes before show(), while the window has not yet been put on the screen with its
        // settings.
        stage::prepareStageWindow(&window);
        window.setGeometry(0, 0, 1920, 1080);
        window.setColor(Qt::black);
        window.show();
        item = new stage::StageItem(window.contentItem());
        item->setSize(QSizeF(1920, 1080));
        // Gives the window time to appear and draw its first frames, so that this start-up falls
        // before the callers' measurements.
        spin(300);
    }
};

// Time the scene graph spends in sync (the GUI thread blocked) and frames synced; written on
// the render thread.
struct SyncClock {
    // Atomic because the GUI thread reads and resets the counters while the render thread may be
    // adding to them. The time is added before the frame is counted, so a reader that sees a new
    // frame also finds its time in syncNs.
    std::atomic<qint64> syncNs{0};
    std::atomic<int> frames{0};
    QElapsedTimer clock;
    // Both connections are direct so that the lambdas run at once on the thread that emits the
    // signal. A queued connection would run them later on the GUI thread, which is blocked during
    // sync, and would time the event queue instead. The plain QElapsedTimer needs no lock since
    // both signals of a frame come from the same thread.
    explicit SyncClock(QQuickWindow& w) {
        QObject::connect(
            &w, &QQuickWindow::beforeSynchronizing, &w, [this] { clock.start(); }, Qt::DirectConnection);
        QObject::connect(
            &w, &QQuickWindow::afterSynchronizing, &w,
            [this] {
                syncNs += clock.nsecsElapsed();
                ++frames;
            },
            Qt::DirectConnection);
    }
};

// Starts all loads at once and lets the callbacks build the scene as the pictures arrive, in
// whatever order that is. The printed peak is the high-water mark of the whole process, as nothing
// resets it here.
int pictures() {
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        const QString path = dir.filePath(QString("p%1.jpg").arg(i));
        // The hue moves by 18 degrees a picture, so the twenty files go once round the circle (0
        // to 342) and no two have the same content.
        if (!ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=s=4000x3000:r=1,hue=h=%1").arg(i * 18),
                     "-frames:v", "1", "-q:v", "4", path}))
            return 1;
        paths << path;
    }
    // Read before the window exists, so the difference to the final figure holds the window and
    // its graphics as well as the pictures.
    const double before = statusMiB("VmRSS:");
    Stage s;
    stage::TextureCache cache;
    int loaded = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < paths.size(); ++i) {
        cache.load(
            paths[i],
            [&, i](Result<stage::TexturePtr> r) {
                // Counted before the result is looked at: a picture that fails is reported and
                // left out, but still ends the wait below, which would otherwise never finish.
                ++loaded;
                if (!r.ok()) {
                    std::fprintf(stderr, "%s\n", qPrintable(r.error()));
                    return;
                }
                auto* sprite = s.item->root()->addChild(std::make_unique<stage::Sprite>(r.value()));
                sprite->setSize(400, 300);
                // Five columns and four rows. Picture 7 is in column 2, row 1, at x = 20 + 2 * 380
                // = 780 and y = 20 + 260 = 280. The steps are 20 and 40 px smaller than a sprite,
                // so neighbours overlap a little, and each picture has at least a part on the
                // stage.
                sprite->setPosition(20 + (i % 5) * 380, 20 + (i / 5) * 260);
            },
            QSize(400, 300));
    }
    // The callbacks write to locals of this function by reference, so it must not go on, let alone
    // return, before each one has run.
    while (loaded < paths.size())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double loadMs = double(t.elapsed());
    // The load time is already taken; this wait lets the sprites be drawn, so that the memory
    // figure includes what drawing them needs.
    spin(1500);
    std::printf("twenty 12 MP pictures at 400 px: loaded in %.0f ms; resident %.0f MiB (%.0f MiB before the "
                "window), peak %.0f MiB\n",
                loadMs, statusMiB("VmRSS:"), before, statusMiB("VmHWM:"));
    return 0;
}

int video(int secs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10", "-c:v", "libx264", "-preset",
                 "veryfast", "-pix_fmt", "yuv420p", path}))
        return 1;
    Stage s;
    // The mask is a sibling of the masked holder, not its child: both sit at the origin of box, so
    // the rounded rectangle of 1280 x 720 covers the video exactly. Moving box moves the two
    // together; a new video size has to be given to the mask as well.
    auto* box = s.item->root()->addChild(std::make_unique<stage::Node>());
    box->setPosition(200, 150);
    auto* holder = box->addChild(std::make_unique<stage::Node>());
    auto* videoNode = holder->addChild(std::make_unique<stage::VideoNode>());
    videoNode->setSize(QSizeF(1280, 720));
    auto* mask = box->addChild(std::make_unique<stage::ShapeNode>());
    mask->fillRoundRect(QRectF(0, 0, 1280, 720), 48, Qt::white);
    holder->setMask(mask);

    // Scene graph side timings, written on the render thread.
    SyncClock sync(s.window);
    // Same pattern as SyncClock, for the span from beforeRendering to frameSwapped. The timer
    // stays on the emitting thread, and only the atomics are shared with the GUI thread.
    std::atomic<qint64> renderNs{0};
    std::atomic<int> frames{0};
    QElapsedTimer renderClock;
    QObject::connect(
        &s.window, &QQuickWindow::beforeRendering, &s.window, [&] { renderClock.start(); },
        Qt::DirectConnection);
    QObject::connect(
        &s.window, &QQuickWindow::frameSwapped, &s.window,
        [&] {
            renderNs += renderClock.nsecsElapsed();
            ++frames;
        },
        Qt::DirectConnection);

    QMediaPlayer player;
    player.setVideoSink(videoNode->sink());
    videoNode->watch(&player);
    // The clip lasts 10 s and the measurement may be longer, so it has to loop or the later
    // seconds would measure a still picture.
    player.setLoops(QMediaPlayer::Infinite);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    spin(1500);

    // Playback has had 1.5 s to start. The counters that can be reset go to zero here, and those
    // that cannot are noted as baselines and subtracted later, so opening the clip and the first
    // textures stay out of the per-frame figures.
    sync.syncNs = 0;
    renderNs = 0;
    frames = 0;
    const int framesBefore = videoNode->framesReceived();
    const int texturesBefore = stage::VideoNode::texturesMade();
    const double guiCpu0 = seconds(CLOCK_THREAD_CPUTIME_ID), procCpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    spin(secs * 1000);
    const double guiCpu = seconds(CLOCK_THREAD_CPUTIME_ID) - guiCpu0;
    const double procCpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - procCpu0;
    const double elapsed = double(wall.elapsed()) / 1000;
    // At least 1, so the divisions hold when no frame was swapped. It is the divisor of all
    // per-frame figures: 0.9 s of GUI thread CPU over 600 frames prints as 1.50 ms.
    const int shown = std::max(1, frames.load());
    const char* loop =
        qgetenv("QSG_RENDER_LOOP").isEmpty() ? "default" : qgetenv("QSG_RENDER_LOOP").constData();
    std::printf("1080p H.264 in a rounded 1280 x 720 box, %.0f s, render loop %s:\n", elapsed, loop);
    std::printf("  video frames received %d (%.1f/s), window frames %d (%.1f/s)\n",
                videoNode->framesReceived() - framesBefore,
                (videoNode->framesReceived() - framesBefore) / elapsed, shown, shown / elapsed);
    std::printf("  per window frame: sync %.2f ms (frame written to its textures), render to swap %.2f ms, "
                "GUI thread CPU %.2f ms\n",
                double(sync.syncNs.load()) / shown / 1e6, double(renderNs.load()) / shown / 1e6,
                guiCpu * 1000 / shown);
    std::printf(
        "  process CPU %.0f %% of one core (decoding included); plane textures made while playing: %d; "
        "resident %.0f MiB\n",
        procCpu / elapsed * 100, stage::VideoNode::texturesMade() - texturesBefore, statusMiB("VmRSS:"));
    player.stop();
    return 0;
}

// Measures two separate things: first the memory of opening the picture, then the cost of a pinch
// on the picture already shown. The second part depends on the first having waited for
// hasPicture().
int viewer() {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.jpg");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=6000x4000:r=1", "-frames:v", "1", "-q:v", "4", path}))
        return 1;
    Stage s;
    stage::TextureCache cache;
    overlay::OverlayLayer layer(s.window.contentItem());
    overlay::ImagePopup& popup = layer.popup();
    popup.setTextureCache(&cache);
    // Answers every id with the one file, so the id 1 given to open() is only a placeholder. The
    // lambda refers to the local path, which therefore has to stay alive as long as the popup may
    // ask.
    popup.setResolver(
        [&](const QJsonValue&) { return std::optional<QString>(QUrl::fromLocalFile(path).toString()); });
    spin(500);
    const double before = statusMiB("VmRSS:");
    QElapsedTimer t;
    t.start();
    popup.open({1}, {}, "A", "B");
    while (!popup.hasPicture())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double loadMs = double(t.elapsed());
    spin(1000);
    std::printf(
        "viewer on a 6000 x 4000 picture in a 1920 x 1080 window: shown after %.0f ms; resident %.0f MiB "
        "(%.0f MiB before opening), peak %.0f MiB\n",
        loadMs, statusMiB("VmRSS:"), before, statusMiB("VmHWM:"));

    // Created only now, so the frames of opening the viewer are not counted.
    SyncClock sync(s.window);
    std::atomic<int>& frames = sync.frames;
    // Two pointers 200 px apart around x = 960 start the pinch; the moves below keep that centre
    // and the same pointer ids 1 and 2.
    popup.pointerPressed(1, {860, 540});
    popup.pointerPressed(2, {1060, 540});
    const int moves = 300;
    double moveCpu = 0;
    QElapsedTimer wall;
    wall.start();
    for (int i = 1; i <= moves; ++i) {
        // Half the distance between the fingers, swinging between 100 and 400 px. At move 1 it is
        // about 100.7, near move 31 about 400, and after some 63 moves it is back, so 300 moves
        // pinch out and in almost five times. The small changes in y below keep the two pointers
        // from staying on one level line.
        const double spread = 100 + 300 * std::sin(i * 0.05) * std::sin(i * 0.05);
        const double t0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        popup.pointersMoved(
            {{1, QPointF(960 - spread, 540 + i % 7)}, {2, QPointF(960 + spread, 540 - i % 5)}});
        moveCpu += seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        // The count is taken after the move, then the loop waits for the next sync, so that each
        // move gets a frame of its own and moves are not merged into one. The 500 ms limit keeps a
        // move that causes no frame from hanging the run; such a wait lowers the printed frame
        // rate.
        const int f = frames;
        QElapsedTimer frameWait;
        frameWait.start();
        while (frames == f && frameWait.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    popup.pointerReleased(1, {860, 540});
    popup.pointerReleased(2, {1060, 540});
    std::printf(
        "  pinch, %d moves, one frame each: the move on the GUI thread %.3f ms, the frame's sync %.3f ms "
        "(GUI thread blocked), %.1f frames/s; resident %.0f MiB\n",
        moves, moveCpu * 1000 / moves, double(sync.syncNs.load()) / std::max(1, frames.load()) / 1e6,
        frames.load() / (double(wall.elapsed()) / 1000), statusMiB("VmRSS:"));
    return 0;
}

// A scene with one component on a stage; `fields` complete the record of `type`.
struct SceneRig {
    // The order of the members matters: they are destroyed from last to first, so textures and
    // ticker go before the stage whose window the ticker is attached to.
    Stage stage;
    stage::FrameTicker ticker;
    stage::TextureCache textures;
    std::shared_ptr<scene::Scene> scene;
    std::vector<QString> reports;
    SceneRig(const QString& type, const QJsonObject& fields, const scene::SrcMap& media) {
        ticker.attach(&stage.window);
        scene::StageApp app{stage.item->root(), &ticker, &textures,
                            [] { return scene::Metrics::of(1920, 1080, 1); }};
        scene::SceneDeps deps;
        deps.srcMap = media;
        // Keeps the reports instead of printing them, so callers can mark a result whose component
        // complained. The lambda holds this, so a rig has to stay where it was built.
        deps.reportError = [this](const QString& t) { reports.push_back(t); };
        // Type and id are set after the copy and so win over entries of the same name in fields.
        QJsonObject rec = fields;
        rec["type"] = type;
        rec["id"] = "c";
        bool mounted = false;
        auto built = scene::Scene::build(app, QJsonObject{{"components", QJsonArray{rec}}}, deps,
                                         [&](auto) { mounted = true; });
        // A failed build leaves scene null, and the wait below is then skipped. Otherwise the
        // constructor returns only after the mounted callback has run, whether that came during
        // build() or later from the event loop, so callers start with a mounted scene.
        if (built.ok())
            scene = built.value();
        while (scene && !mounted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Destroys the scene while the stage, ticker and textures it was built with still exist; the
    // members go only after this body.
    ~SceneRig() {
        if (scene)
            scene->destroy();
    }
    // The rig holds one component, so the first that offers inspect is the one meant. Without one
    // the result is empty, and a number read from it is 0.
    QJsonObject facts() const {
        for (const auto& e : scene->mounted())
            if (e.component.inspect)
                return e.component.inspect();
        return {};
    }
};

int component(int secs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10", "-c:v", "libx264", "-preset",
                 "veryfast", "-pix_fmt", "yuv420p", path}))
        return 1;
    scene::SrcMap media;
    media.insert(1, QUrl::fromLocalFile(path).toString());
    // Each case gets a rig of its own, destroyed at the end of its round, so the two never play at
    // the same time. The full-screen width of 1920 / 1080 = 1.78 beside a height of 1.0 has the
    // proportions of the stage.
    for (const auto& [name, fields] : std::vector<std::pair<const char*, QJsonObject>>{
             {"0.4 x 0.25 box",
              QJsonObject{{"media_ids", QJsonArray{1}}, {"x", 0.1}, {"y", 0.1}, {"radius", 0.02}}},
             {"full screen", QJsonObject{{"media_ids", QJsonArray{1}}, {"w", 1920.0 / 1080}, {"h", 1.0}}}}) {
        SceneRig v("video", fields, media);
        // Leaves the start of playback out of the CPU figure, which is a difference from the
        // reading below.
        spin(2000);
        const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer wall;
        wall.start();
        spin(secs * 1000);
        const double elapsed = double(wall.elapsed()) / 1000;
        std::printf(
            "video component, 1080p H.264 in a %s: process CPU %.0f %% of one core, resident %.0f MiB%s\n",
            name, (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / elapsed * 100, statusMiB("VmRSS:"),
            v.reports.empty() ? "" : " (with reports)");
    }
    return 0;
}

// Looks for memory that grows with each change of clip. The component's own "attempts" count
// drives the loop, so the run lasts as long as the advances take and has no time limit.
int advances(int count) {
    QTemporaryDir dir;
    scene::SrcMap media;
    for (const char* colour : {"red", "blue"}) {
        const QString path = dir.filePath(QString(colour) + ".mp4");
        // 0.12 s at 25 frames a second is three frames, so thousands of advances fit in a short
        // run. The colour is also the key in media and has to match the names in media_ids.
        if (!ffmpeg({"-f", "lavfi", "-i", QString("color=c=%1:s=640x360:r=25:d=0.12").arg(colour), "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}))
            return 1;
        media.insert(QString(colour), QUrl::fromLocalFile(path).toString());
    }
    SceneRig v("video", QJsonObject{{"media_ids", QJsonArray{"red", "blue"}}}, media);
    QElapsedTimer wall;
    wall.start();
    // Memory is sampled about every 100 advances. The first sample becomes the base for the final
    // line, so what the player and its first clips take once does not look like growth.
    int next = 100;
    double first = 0;
    while (v.facts()["attempts"].toInt() < count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const int done = v.facts()["attempts"].toInt();
        if (done >= next) {
            const double rss = statusMiB("VmRSS:");
            if (first == 0)
                first = rss;
            if (done % 500 == 0 || done == 100)
                std::printf("  after %d advances: resident %.1f MiB\n", done, rss);
            next += 100;
        }
    }
    std::printf(
        "%d advances between two clips in %.0f s: resident %.1f MiB (%.1f MiB after the first 100), %zu "
        "reports\n",
        count, double(wall.elapsed()) / 1000, statusMiB("VmRSS:"), first, v.reports.size());
    return 0;
}

// One frame of moving content: the scene's update on the GUI thread, and the frame's sync.
int moving() {
    QTemporaryDir dir;
    scene::SrcMap media;
    QJsonArray ids, items;
    for (int i = 0; i < 5; ++i) {
        const QString path = dir.filePath(QString("p%1.jpg").arg(i));
        if (!ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=s=1600x900:r=1,hue=h=%1").arg(i * 60),
                     "-frames:v", "1", path}))
            return 1;
        media.insert(i, QUrl::fromLocalFile(path).toString());
        ids.append(i);
        items.append(QJsonObject{{"media_id", i}});
    }
    QJsonArray texts;
    for (int i = 0; i < 10; ++i)
        texts.append(QString("消息 %1: the quick brown fox jumps over the lazy dog").arg(i + 1));
    // The carousel's interval of 2 s belongs with the tick(2.0) below, which uses up exactly this
    // hold; change the two together.
    const std::vector<std::tuple<const char*, QString, QJsonObject>> cases{
        {"full-width marquee, ten messages", "marquee",
         QJsonObject{{"texts", texts}, {"bar", QJsonObject{}}}},
        {"carousel in a slide transition", "carousel",
         QJsonObject{{"media_ids", ids}, {"w", 0.8}, {"h", 0.45}, {"radius", 0.03}, {"interval", 2}}},
        {"50 floating pictures", "floating_images", QJsonObject{{"items", items}, {"count", 50}}},
    };
    for (const auto& [name, type, fields] : cases) {
        SceneRig rig(type, fields, media);
        if (!rig.scene)
            return 1;
        // Set before any tick, since the scene's time is to come from the explicit tick calls
        // below, in steps of fixed size.
        rig.ticker.setManual(true);
        SyncClock sync(rig.stage.window);
        if (QString(type) == "carousel")
            rig.scene->tick(2.0); // the hold ends: every frame below is in a transition
        spin(300);
        const int frames = 40;
        double updateCpu = 0;
        // Drops the frames drawn while the scene settled, so that the average covers only the
        // measured ones.
        sync.syncNs = 0;
        sync.frames = 0;
        for (int i = 0; i < frames; ++i) {
            const double t0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            // 0.8 / 40 / 2 is 0.01 s a frame, so all 40 frames together move the scene by 0.4 s,
            // half of the transition. More frames make the steps smaller and keep the total.
            rig.scene->tick(0.8 / frames / 2); // the carousel stays within its 0.8 s hand-over
            updateCpu += seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
            const int f = sync.frames;
            QElapsedTimer wait;
            // As in the viewer's pinch: one sync for each update, with a limit for an update that
            // changes nothing on the stage.
            wait.start();
            while (sync.frames == f && wait.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        std::printf("%s: update %.3f ms on the GUI thread per frame, sync %.3f ms (GUI thread blocked)%s\n",
                    name, updateCpu * 1000 / frames,
                    double(sync.syncNs.load()) / std::max(1, sync.frames.load()) / 1e6,
                    rig.reports.empty() ? "" : " (with reports)");
    }
    return 0;
}

// Peak resident memory of this process (since the last reset of the high-water mark).
void resetPeak() {
    // Writing 5 to this file sets the kernel's VmHWM back to the current resident size, so that a
    // later reading is the peak of one photo and not of an earlier one. If the file does not open,
    // the old mark stays.
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Loads the photos one after the other, unlike pictures(), so that each has its own peak and its
// own reading from before.
int giants() {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QSize size;
    } photos[] = {{"108 MP (12000 x 9000)", {12000, 9000}}, {"200 MP (16330 x 12250)", {16330, 12250}}};
    QStringList paths;
    for (const auto& p : photos) {
        const QString path = dir.filePath(QString("%1.jpg").arg(p.size.width()));
        if (!ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=s=%1x%2:r=1").arg(p.size.width()).arg(p.size.height()),
                     "-frames:v", "1", "-q:v", "5", path}))
            return 1;
        paths << path;
    }
    Stage s;
    stage::TextureCache cache;
    spin(500);
    for (int i = 0; i < paths.size(); ++i) {
        resetPeak();
        const double before = statusMiB("VmRSS:");
        QElapsedTimer t;
        t.start();
        // Two variables because an empty tex alone could not tell a load that is still running
        // from one that failed. done ends the wait in both cases, and a failure then ends the
        // benchmark with 1.
        stage::TexturePtr tex;
        bool done = false;
        cache.load(
            paths[i],
            [&](Result<stage::TexturePtr> r) {
                done = true;
                if (r.ok())
                    tex = r.value();
                else
                    std::fprintf(stderr, "%s\n", qPrintable(r.error()));
            },
            QSize(1920, 1080));
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!tex)
            return 1;
        auto* sprite = s.item->root()->addChild(std::make_unique<stage::Sprite>(tex));
        sprite->setSize(1920, 1080);
        spin(1000);
        // The texture's own width and height are printed, not the size asked for, so the line
        // shows how far the photo was reduced in decoding.
        std::printf("%s as a background: shown after %lld ms, decoded at %d x %d; resident %.0f MiB (%.0f before), "
                    "peak %.0f MiB\n",
                    photos[i].name, t.elapsed(), tex->width(), tex->height(), statusMiB("VmRSS:"), before,
                    statusMiB("VmHWM:"));
        // Taken off before the next photo, so two backgrounds are never on the stage together.
        s.item->root()->removeChild(sprite);
        spin(500);
    }
    return 0;
}

int viewerClose() {
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        const QString path = dir.filePath(QString("p%1.jpg").arg(i));
        if (!ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=s=6000x4000:r=1,hue=h=%1").arg(i * 36),
                     "-frames:v", "1", "-q:v", "4", path}))
            return 1;
        paths << path;
    }
    Stage s;
    stage::TextureCache cache;
    overlay::OverlayLayer layer(s.window.contentItem());
    overlay::ImagePopup& popup = layer.popup();
    popup.setTextureCache(&cache);
    // Shared with the resolver, which ignores the id it is asked for and answers with the picture
    // at this index. It has to be set before open(), and the loop below uses it as its counter for
    // that reason.
    int current = 0;
    popup.setResolver([&](const QJsonValue&) {
        // The bare path, the same string the scene gives to load() and acquire(), so the viewer
        // and the small sprites name a picture in the shared cache in the same way.
        return std::optional<QString>(paths[current]);
    });
    // The scene shows each picture small, as a gallery would.
    int loaded = 0;
    for (int i = 0; i < paths.size(); ++i)
        cache.load(
            paths[i],
            [&, i](Result<stage::TexturePtr> r) {
                ++loaded;
                if (!r.ok())
                    return;
                cache.acquire(paths[i], r.value());
                auto* sprite = s.item->root()->addChild(std::make_unique<stage::Sprite>(r.value()));
                sprite->setSize(180, 120);
                // Ten sprites in one row: the last begins at 10 + 9 * 190 = 1720 and ends at 1900,
                // just inside the stage.
                sprite->setPosition(10 + i * 190, 10);
            },
            QSize(180, 120));
    while (loaded < paths.size())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    spin(1000);
    std::printf("ten 24 MP pictures shown at 180 x 120: resident %.0f MiB\n", statusMiB("VmRSS:"));
    for (current = 0; current < paths.size(); ++current) {
        popup.open({current}, {}, "A", "B");
        while (!popup.hasPicture())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Both waits come before a memory reading, so that the work set off by opening or closing
        // has time to run; resident memory read right after close() could still hold the picture.
        spin(500);
        const double open = statusMiB("VmRSS:");
        popup.close();
        spin(700);
        std::printf("  picture %d: resident %.0f MiB open, %.0f MiB after closing\n", current + 1, open,
                    statusMiB("VmRSS:"));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress lines show as they come, also into a file
    // Has to be set before Qt Multimedia is first used, as the backend is chosen when it loads. It
    // replaces a value from the caller's environment.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QGuiApplication app(argc, argv);
    // Without an argument the video benchmark runs, for its default 10 s. Each mode returns 0 when
    // done and 1 when its material could not be made or loaded; an unknown mode ends with 2.
    const QString what = argc > 1 ? QString(argv[1]) : QString("video");
    if (what == "pictures")
        return pictures();
    if (what == "viewer")
        return viewer();
    if (what == "giants")
        return giants();
    if (what == "viewerclose")
        return viewerClose();
    if (what == "moving")
        return moving();
    // atoi gives 0 for text that is not a number, and the lower limit turns that, zero and
    // negative values into 1, so the elapsed time that divides the CPU figure is never zero.
    if (what == "component")
        return component(argc > 2 ? std::max(1, atoi(argv[2])) : 10);
    if (what == "advances")
        return advances(argc > 2 ? std::max(1, atoi(argv[2])) : 2000);
    if (what == "video")
        return video(argc > 2 ? std::max(1, atoi(argv[2])) : 10);
    std::fprintf(stderr, "usage: panoply-bench-media pictures | video [SECONDS] | viewer | giants | viewerclose | component "
                         "[SECONDS] | advances [N] | moving\n");
    return 2;
}
