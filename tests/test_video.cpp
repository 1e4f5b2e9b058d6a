// The "video" component: its playlist rules with a scripted player (every refusal, error and end
// on cue), then real clips made by ffmpeg through Qt Multimedia onto the stage.

#include "TestSupport.h"
#include "VideoNode.h"
#include "VideoPlayer.h"

#include <QBuffer>
#include <QtEndian>
#include <QElapsedTimer>
#include <QProcess>

using namespace panoply;
using testsupport::obj;

namespace {

// A player that does what the test says, and remembers what it was asked.
struct Script;
struct ScriptedPlayer : stage::VideoPlayer {
    Script* script;
    bool muted_ = true;
    bool loop = false;
    QString source;
    QString error;
    QString failOnLoad; // a source whose load fails at once, inside load()
    bool playing = false;    // once started, a new picture whenever someone looks
    mutable quint64 frames = 0;
    std::function<void(std::optional<QString>)> pending;
    explicit ScriptedPlayer(Script* s) : script(s) {}
    void setMuted(bool m) override { muted_ = m; }
    bool muted() const override { return muted_; }
    void setLoop(bool l) override { loop = l; }
    void load(const QString& s) override;
    void play(std::function<void(std::optional<QString>)> done) override { pending = std::move(done); }
    void pause() override {}
    void unload() override { source.clear(); }
    bool hasSource() const override { return !source.isEmpty(); }
    QString errorString() const override { return error; }
    quint64 framesShown() const override { return playing ? ++frames : frames; }

    // The test's cues.
    void start() {
        playing = true;
        std::exchange(pending, nullptr)(std::nullopt);
    }
    void refuse(const QString& why) { std::exchange(pending, nullptr)(why); }
    void end() { onEnded(); }
    void fail(const QString& why) {
        error = why;
        onError();
    }
};

struct Script {
    ScriptedPlayer* player = nullptr;
    QStringList loads;
    int made = 0;
    bool pictures = true; // false: no clip ever shows its first picture (a slow decoder)
    stage::VideoPlayerMaker maker() {
        return [this](stage::VideoNode*) {
            auto p = std::make_unique<ScriptedPlayer>(this);
            player = p.get();
            ++made;
            return p;
        };
    }
};

void ScriptedPlayer::load(const QString& s) {
    source = s;
    playing = false;
    frames = 0;
    script->loads << s;
    if (s == failOnLoad) {
        fail("cannot open");
        return;
    }
    if (onFirstPicture && script->pictures) // a loaded clip shows its first picture
        onFirstPicture();
}

// The real player, with the sources it is given written down.
struct LoggedPlayer : stage::VideoPlayer {
    std::unique_ptr<stage::VideoPlayer> real;
    QStringList* loads;
    LoggedPlayer(stage::VideoNode* node, QStringList* log)
        : real(stage::makeQtVideoPlayer(node)), loads(log) {
        real->onFrameSize = [this](QSize s) { onFrameSize(s); };
        real->onEnded = [this] { onEnded(); };
        real->onError = [this] { onError(); };
        real->onFirstPicture = [this] {
            if (onFirstPicture)
                onFirstPicture();
        };
    }
    void setMuted(bool m) override { real->setMuted(m); }
    bool muted() const override { return real->muted(); }
    void setLoop(bool l) override { real->setLoop(l); }
    void load(const QString& s) override {
        *loads << s;
        real->load(s);
    }
    void play(std::function<void(std::optional<QString>)> done) override { real->play(std::move(done)); }
    void pause() override { real->pause(); }
    void unload() override { real->unload(); }
    bool hasSource() const override { return real->hasSource(); }
    QString errorString() const override { return real->errorString(); }
    quint64 framesShown() const override { return real->framesShown(); }
};

bool ffmpeg(const QStringList& args) {
    return QProcess::execute("ffmpeg", QStringList{"-v", "error", "-y"} + args) == 0;
}

QJsonObject sceneWith(const QJsonObject& video) {
    return QJsonObject{{"background", QJsonObject{{"type", "color"}, {"color", "white"}}},
                       {"components", QJsonArray{video}}};
}

QJsonObject inspect(const std::shared_ptr<scene::Scene>& s) {
    for (const auto& e : s->mounted())
        if (e.type == "video")
            return e.component.inspect ? e.component.inspect() : QJsonObject();
    return {};
}

} // namespace

class VideoTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    scene::SrcMap clips;

    QString clip(const QString& name, const QString& colour, QSize size, double seconds) {
        const QString path = dir.filePath(name);
        if (!ffmpeg({"-f", "lavfi", "-i",
                     QString("color=c=%1:s=%2x%3:d=%4:r=25")
                         .arg(colour)
                         .arg(size.width())
                         .arg(size.height())
                         .arg(seconds),
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags",
                     "+faststart", path}))
            qFatal("ffmpeg failed");
        return QUrl::fromLocalFile(path).toString();
    }

    // The media ids of the first `count` sources a logged real player was given.
    QStringList order(const QStringList& loads, int count) {
        (void)QTest::qWaitFor([&] { return loads.size() >= count; }, 60000);
        QStringList ids;
        for (const QString& src : loads.mid(0, count))
            for (const char* id : {"red", "blue", "green", "broken", "broken2", "cut"})
                if (clips.find(QJsonValue(QString(id))) == src)
                    ids << id;
        return ids;
    }
    // Waits for `count` loads while the harness's manual clock runs with real time (so that a
    // clip that shows pictures is seen to, and the picture limit ends one that does not).
    static bool loadsInRealTime(testsupport::RenderHarness& h, const QStringList& loads, int count, int timeoutMs) {
        QElapsedTimer real;
        real.start();
        return QTest::qWaitFor(
            [&] {
                h.clock.advance(real.restart());
                return loads.size() >= count;
            },
            timeoutMs);
    }
    static stage::VideoPlayerMaker logged(QStringList* loads) {
        return [loads](stage::VideoNode* node) { return std::make_unique<LoggedPlayer>(node, loads); };
    }

private slots:
    void initTestCase() {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        clips.insert("red", clip("red.mp4", "red", {320, 180}, 0.6));
        clips.insert("blue", clip("blue.mp4", "blue", {240, 240}, 0.6));
        clips.insert("green", clip("green.mp4", "lime", {200, 100}, 0.6));
        QFile broken(dir.filePath("broken.mp4"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(4096, 'x'));
        broken.close();
        clips.insert("broken", QUrl::fromLocalFile(broken.fileName()).toString());
        QFile::copy(broken.fileName(), dir.filePath("broken2.mp4"));
        clips.insert("broken2", QUrl::fromLocalFile(dir.filePath("broken2.mp4")).toString());
        // A long clip cut to a third: it plays what it has, then ends far before its duration.
        const QString whole = QUrl(clip("long.mp4", "yellow", {320, 180}, 6)).toLocalFile();
        QFile f(whole);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QFile cut(dir.filePath("cut.mp4"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 3));
        cut.close();
        clips.insert("cut", QUrl::fromLocalFile(cut.fileName()).toString());
    }

    // --- the rules, with a scripted player ---

    void orderAndLoop_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QStringList>("played");
        QTest::newRow("in order, again from the start") << obj(R"({"media_ids":["red","blue","green"]})")
                                                        << QStringList{"red", "blue", "green", "red", "blue"};
        QTest::newRow("missing ids left out")
            << obj(R"({"media_ids":["gone","red","blue"]})") << QStringList{"red", "blue", "red"};
    }
    void orderAndLoop() {
        QFETCH(QJsonObject, fields);
        QFETCH(QStringList, played);
        testsupport::RenderHarness h;
        Script script;
        h.videoPlayers = script.maker();
        fields["type"] = "video";
        auto s = h.mount(sceneWith(fields), clips);
        QVERIFY(s);
        for (int i = 1; i < played.size(); ++i) {
            script.player->start();
            script.player->end();
        }
        QStringList ids;
        for (const QString& src : script.loads)
            for (const char* id : {"red", "blue", "green"})
                if (clips.find(QJsonValue(QString(id))) == src)
                    ids << id;
        QCOMPARE(ids, played);
        QVERIFY(!script.player->loop);
        QVERIFY(script.player->muted());
        const bool missing = fields["media_ids"].toArray().contains("gone");
        QCOMPARE(h.reports,
                 missing ? std::vector<QString>{"video media missing: gone"} : std::vector<QString>{});
    }

    void randomNeverRepeats() {
        for (int n : {2, 3}) {
            testsupport::RenderHarness h;
            Script script;
            h.videoPlayers = script.maker();
            QJsonArray ids{"red", "blue", "green"};
            while (ids.size() > n)
                ids.removeLast();
            auto s = h.mount(
                sceneWith(QJsonObject{{"type", "video"}, {"mode", "random"}, {"media_ids", ids}}), clips);
            QVERIFY(s);
            for (int i = 0; i < 200; ++i) {
                script.player->start();
                script.player->end();
            }
            QSet<QString> seen;
            for (int i = 1; i < script.loads.size(); ++i) {
                QVERIFY(script.loads[i] != script.loads[i - 1]);
                seen << script.loads[i];
            }
            QCOMPARE(seen.size(), n);
        }
    }

    // One entry loops in the player; sound only when `muted` is the boolean false.
    void singleEntryAndSound() {
        for (const auto& [muted, expectMuted] : std::vector<std::pair<QJsonValue, bool>>{
                 {QJsonValue(false), false}, {QJsonValue(0), true}, {QJsonValue(), true}}) {
            testsupport::RenderHarness h;
            Script script;
            h.videoPlayers = script.maker();
            QJsonObject rec{{"type", "video"}, {"media_ids", QJsonArray{"red"}}};
            if (!muted.isUndefined())
                rec["muted"] = muted;
            auto s = h.mount(sceneWith(rec), clips); // the scene lives as long as its player is looked at
            QVERIFY(s);
            QVERIFY(script.player->loop);
            QCOMPARE(script.player->muted(), expectMuted);
        }
    }

    // A refused start with sound: muted, tried again, muted from then on. Refused muted too:
    // reported once with the first reason, and the next entry plays.
    void refusedPlay() {
        testsupport::RenderHarness h;
        Script script;
        h.videoPlayers = script.maker();
        auto s =
            h.mount(sceneWith(obj(R"({"type":"video","muted":false,"media_ids":["red","blue"]})")), clips);
        QVERIFY(s);
        script.player->refuse("NotAllowedError");
        QVERIFY(script.player->muted());
        QCOMPARE(script.loads.size(), 1); // the same entry, once more
        script.player->refuse("still not");
        QCOMPARE(h.reports, std::vector<QString>{"video play rejected: red: NotAllowedError"});
        QCOMPARE(script.loads.size(), 2);
        // The round is complete with blue's error; the same attempt's late refusal counts no more.
        script.player->fail("decoder gone");
        QCOMPARE(h.reports.size(), size_t(2));
        QVERIFY(inspect(s)["retry_pending"].toBool());
        script.player->refuse("late");
        QCOMPARE(h.reports.size(), size_t(2));
        QCOMPARE(h.reports[1], QString("video playback error: blue: decoder gone"));
        QVERIFY(script.player->muted()); // and it stays muted
    }

    // A whole round of failures: 30 s of rest, then the next entry; destroy silences it all.
    void roundOfFailuresWaits() {
        testsupport::RenderHarness h;
        Script script;
        h.videoPlayers = script.maker();
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["red","blue"]})")), clips);
        QVERIFY(s);
        script.player->fail("bad file");
        script.player->fail("bad file too");
        QCOMPARE(h.reports, (std::vector<QString>{"video playback error: red: bad file",
                                                  "video playback error: blue: bad file too"}));
        QCOMPARE(script.loads.size(), 2);
        QVERIFY(inspect(s)["retry_pending"].toBool());
        h.clock.advance(29999);
        QCOMPARE(script.loads.size(), 2);
        h.clock.advance(1);
        QCOMPARE(script.loads.size(), 3);
        script.player->fail(""); // the count started again: one failure does not wait
        QCOMPARE(h.reports.back(), QString("video playback error: red: unknown"));
        QCOMPARE(script.loads.size(), 4);
        script.player->fail("x");
        QVERIFY(inspect(s)["retry_pending"].toBool());
        s->destroy();
        h.clock.advance(60000);
        QCOMPARE(script.loads.size(), 4);
        QCOMPARE(h.clock.pending(), 0);
        QCOMPARE(h.reports.size(), size_t(4));
    }

    // An attempt that neither plays nor fails (a backend that lost its error) ends after 10 s
    // without a picture, reported by its id; one that failed inside load() is not started
    // again under the next entry's attempt.
    void silentAttemptsEnd() {
        testsupport::RenderHarness h;
        Script script;
        h.videoPlayers = script.maker();
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["red","blue","green"]})")), clips);
        QVERIFY(s);
        h.clock.advance(9999);
        QVERIFY(h.reports.empty());
        h.clock.advance(1);
        QCOMPARE(h.reports, std::vector<QString>{"video did not start: red: no picture within 10 s"});
        QCOMPARE(script.loads.size(), 2);
        script.player->start(); // blue shows a picture: no limit any more
        h.clock.advance(60000);
        QCOMPARE(h.reports.size(), size_t(1));

        script.player->failOnLoad = clips.find(QJsonValue("red")).value();
        script.player->end(); // on to green, then to red, which fails in load: on to blue
        script.player->end();
        QCOMPARE(script.loads.size(), 5);
        QVERIFY(h.reports.back().startsWith("video playback error: red: cannot open"));
        script.player->refuse("NotAllowedError"); // the attempt waiting is blue's, not red's
        QCOMPARE(h.reports.back(), QString("video play rejected: blue: NotAllowedError"));
    }

    void emptyPlaylistPlaysNothing() {
        testsupport::RenderHarness h;
        Script script;
        h.videoPlayers = script.maker();
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["gone",0.1]})")), clips);
        QVERIFY(s);
        QCOMPARE(script.made, 0);
        // A numeric id reads as written, as in the download reports.
        QCOMPARE(h.reports, (std::vector<QString>{"video media missing: gone", "video media missing: 0.1"}));
    }

    // A new scene waits for its clip's first picture up to the longer bound while the scene it
    // replaces plays a video (its box keeps moving meanwhile), up to the usual one otherwise.
    void newClipIsAwaitedLongerWhileTheShownSceneMoves() {
        testsupport::RenderHarness h;
        Script script;
        h.videoPlayers = script.maker();
        scene::SrcMap media;
        media.insert("a", "file:///clip-a.mp4");
        auto playing = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["a"]})")), media);
        QVERIFY(playing && playing->live());
        const QJsonObject still{{"background", QJsonObject{{"type", "color"}, {"color", "white"}}}};
        auto quiet = h.mount(still);
        QVERIFY(quiet && quiet->live());
        QCOMPARE(scene::Scene::readyBoundAfter(playing.get()), scene::Scene::kMovingReadyBoundMs);
        QCOMPARE(scene::Scene::readyBoundAfter(quiet.get()), scene::Scene::kReadyBoundMs);
        QCOMPARE(scene::Scene::readyBoundAfter(nullptr), scene::Scene::kReadyBoundMs);

        script.pictures = false;
        for (const auto& shown : {playing, quiet}) {
            scene::SceneDeps deps;
            deps.components = h.kinds;
            deps.srcMap = media;
            deps.timers = &h.clock;
            deps.videoPlayers = h.videoPlayers;
            deps.readyBoundMs = scene::Scene::readyBoundAfter(shown.get());
            bool on = false;
            auto next = scene::Scene::build(h.app(), sceneWith(obj(R"({"type":"video","media_ids":["a"]})")), deps,
                                            [&](auto) { on = true; });
            QVERIFY(next.ok());
            QTest::qWait(100); // mounted, waiting for the picture
            h.clock.advance(scene::Scene::kReadyBoundMs);
            QCOMPARE(on, shown == quiet);
            h.clock.advance(scene::Scene::kMovingReadyBoundMs - scene::Scene::kReadyBoundMs);
            QVERIFY(on);
            next.value()->destroy();
        }
    }

    // --- real clips through Qt Multimedia ---

    // A scene goes on the stage with its video box showing the clip's first picture: the first
    // frame drawn with the scene has the clip in the box, not the background.
    void boxShowsItsFirstPictureWithTheScene() {
        testsupport::RenderHarness h;
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["red"],"x":0,"y":0,"w":1,"h":1})")), clips);
        QVERIFY(s);
        const QColor c = h.grab().pixelColor(int(0.5 * h.window.height()), int(0.5 * h.window.height()));
        QVERIFY2(c.red() > 200 && c.green() < 60 && c.blue() < 60, qPrintable(c.name()));
    }

    void realClipsInOrder() {
        testsupport::RenderHarness h;
        QStringList loads;
        h.videoPlayers = logged(&loads);
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["red","blue","green"]})")), clips);
        QVERIFY(s);
        QCOMPARE(order(loads, 4), (QStringList{"red", "blue", "green", "red"}));
        QVERIFY(h.reports.empty());
    }

    // A broken and a cut file are each reported once and skipped; the list goes on. (The manual
    // clock runs with real time: a cut file whose end GStreamer does not report is ended by the
    // picture limit instead.)
    void realFaultsAreSkipped() {
        testsupport::RenderHarness h;
        QStringList loads;
        h.videoPlayers = logged(&loads);
        auto s =
            h.mount(sceneWith(obj(R"({"type":"video","media_ids":["red","broken","cut","blue"]})")), clips);
        QVERIFY(s);
        (void)loadsInRealTime(h, loads, 5, 60000);
        QCOMPARE(order(loads, 5), (QStringList{"red", "broken", "cut", "blue", "red"}));
        QCOMPARE(h.reports.size(), size_t(2));
        QVERIFY2(h.reports[0].startsWith("video playback error: broken: "), qPrintable(h.reports[0]));
        QVERIFY2(h.reports[1].contains(": cut: "), qPrintable(h.reports[1]));
    }

    // Damaged files of every kind between good clips: each is reported by its id (by the
    // backend, or by the first-frame limit when the backend says nothing) and the list goes on.
    void damagedFilesNeverStall() {
        const QString red = QUrl(clips.find(QJsonValue("red")).value()).toLocalFile();
        QFile f(red);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        scene::SrcMap media = clips;
        auto damaged = [&](const QString& id, const QByteArray& bytes) {
            QFile out(dir.filePath(id + ".mp4"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            media.insert(id, QUrl::fromLocalFile(out.fileName()).toString());
        };
        QByteArray garbage(200000, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919) >> 3);
        damaged("header", good.left(1024) + garbage);
        damaged("empty", {});
        QByteArray png;
        QBuffer buffer(&png);
        QImage(64, 64, QImage::Format_RGB32).save(&buffer, "PNG");
        damaged("picture", png);
        testsupport::RenderHarness h;
        QStringList loads;
        h.videoPlayers = logged(&loads);
        auto s = h.mount(
            sceneWith(obj(R"({"type":"video","media_ids":["red","header","blue","empty","green","picture","cut"]})")),
            media);
        QVERIFY(s);
        const bool round = loadsInRealTime(h, loads, 8, 90000);
        QVERIFY2(round, qPrintable(loads.join(' ') + " | " + QStringList(h.reports.begin(), h.reports.end()).join(" | ")));
        // (GStreamer shows a picture named .mp4 as a one-frame video: that one may play, until its
        // picture has stood for 10 s.)
        for (const char* id : {"header", "empty", "cut"}) {
            const bool reported = std::any_of(h.reports.begin(), h.reports.end(), [&](const QString& r) {
                return r.contains(QString(": %1: ").arg(id));
            });
            QVERIFY2(reported, id);
        }
        QVERIFY(h.reports.size() <= 4);
    }

    // A one-entry playlist whose file failed and was then mended plays after the rest.
    void mendedFilePlaysAfterTheRest() {
        const QString path = dir.filePath("mended.mp4");
        QFile::remove(path);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        scene::SrcMap media;
        media.insert("mended", QUrl::fromLocalFile(path).toString());
        testsupport::RenderHarness h;
        QStringList loads;
        h.videoPlayers = logged(&loads);
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["mended"],"w":1,"h":1})")), media);
        QVERIFY(s);
        QVERIFY(QTest::qWaitFor([&] { return inspect(s)["retry_pending"].toBool(); }, 10000));
        QFile::remove(path);
        QVERIFY(QFile::copy(QUrl(clips.find(QJsonValue("red")).value()).toLocalFile(), path));
        h.clock.advance(30000);
        QCOMPARE(loads.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::near(h.grab().pixel(h.window.width() / 2, h.window.height() / 2),
                                                   0xff0000, 40),
                                 10000);
        QVERIFY2(h.reports.size() == 1, qPrintable(QStringList(h.reports.begin(), h.reports.end()).join(" | ")));
    }

    // The early-end rule reads how far the pictures got, not the backend's position at the end
    // (Media Foundation reports the duration there): a clip whose container states a somewhat
    // longer duration than its pictures last (its sound runs on) plays as healthy, a file cut
    // short is reported.
    void statedDurationSlack() {
        const QString sound = dir.filePath("long-sound.mp4"), whole = dir.filePath("short.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x90:d=2:r=25", "-f", "lavfi", "-i",
                        "sine=d=3.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-movflags", "+faststart", sound}));
        // A file whose header states four times what its pictures last: what a file cut short
        // looks like to a backend that plays it to its end without an error.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=yellow:s=160x90:d=2:r=25", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole}));
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        const qsizetype mvhd = bytes.indexOf("mvhd");
        QVERIFY(mvhd > 0 && bytes[mvhd + 4] == 0); // version 0: 32-bit times
        const auto at = [&](qsizetype i) { return qFromBigEndian<quint32>(bytes.constData() + i); };
        qToBigEndian<quint32>(at(mvhd + 20) * 4, bytes.data() + mvhd + 20);
        QFile cut(dir.filePath("cut-short.mp4"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes);
        cut.close();
        scene::SrcMap media = clips;
        media.insert("sound", QUrl::fromLocalFile(sound).toString());
        media.insert("cutmkv", QUrl::fromLocalFile(cut.fileName()).toString());
        testsupport::RenderHarness h;
        QStringList loads;
        h.videoPlayers = logged(&loads);
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["sound","cutmkv","blue"]})")), media);
        QVERIFY(s);
        (void)loadsInRealTime(h, loads, 4, 30000);
        QCOMPARE(loads.size(), 4);
        const QString said = QStringList(h.reports.begin(), h.reports.end()).join(" | ");
        QVERIFY2(h.reports.size() == 1 && h.reports[0].startsWith("video playback error: cutmkv: "), qPrintable(said));
    }

    void realRoundOfFailures() {
        testsupport::RenderHarness h;
        QStringList loads;
        h.videoPlayers = logged(&loads);
        auto s = h.mount(sceneWith(obj(R"({"type":"video","media_ids":["broken","broken2"]})")), clips);
        QVERIFY(s);
        QVERIFY(QTest::qWaitFor([&] { return inspect(s)["retry_pending"].toBool(); }, 10000));
        QCOMPARE(h.reports.size(), size_t(2));
        h.clock.advance(30000);
        QCOMPARE(loads.size(), 3);
        QVERIFY(QTest::qWaitFor([&] { return inspect(s)["retry_pending"].toBool(); }, 10000));
        QCOMPARE(h.reports.size(), size_t(4)); // each attempt once, however many notices it gave
        QVERIFY(h.reports[2].startsWith("video playback error: broken: "));
        s->destroy();
        QCOMPARE(h.clock.pending(), 0); // its retry went with it
        h.clock.advance(60000);
        QCOMPARE(h.reports.size(), size_t(4));
        QCOMPARE(loads.size(), 4);
    }

    // A 16:9 red clip in a square box on white: "contain" leaves bands above and below,
    // "cover" fills the box; the rounded corners are soft.
    void containAndCover_data() {
        QTest::addColumn<QString>("fit");
        QTest::newRow("contain") << "contain";
        QTest::newRow("cover") << "cover";
    }
    void containAndCover() {
        QFETCH(QString, fit);
        testsupport::RenderHarness h({480, 270});
        // s = 270: the box 135 x 135 at (100, 60), radius 27; the clip 320 x 180.
        QJsonObject rec = obj(R"({"type":"video","media_ids":["red"],"x":0.2083333,"y":0.2222222,
            "w":0.5,"h":0.5,"radius":0.1})");
        rec["fit"] = fit;
        auto s = h.mount(sceneWith(rec), clips);
        QVERIFY(s);
        QImage img;
        QVERIFY(QTest::qWaitFor(
            [&] {
                img = h.grab();
                return qRed(img.pixel(167, 127)) > 200 && qGreen(img.pixel(167, 127)) < 60;
            },
            10000));
        const QRgb top = img.pixel(167, 66); // inside the box, above a contained 16:9 frame
        if (fit == "contain") {
            QVERIFY2(qGreen(top) > 200, qPrintable(QString::number(top, 16)));
        } else {
            QVERIFY2(qRed(top) > 200 && qGreen(top) < 60, qPrintable(QString::number(top, 16)));
            PIXEL_NEAR(img, 101, 61, qRgb(255, 255, 255)); // outside the rounded corner
            bool soft = false; // some pixel along the corner's curve lies between white and red
            for (int y = 60; y < 76 && !soft; ++y)
                for (int x = 100; x < 116 && !soft; ++x)
                    soft = qGreen(img.pixel(x, y)) > 30 && qGreen(img.pixel(x, y)) < 225;
            QVERIFY(soft);
        }
        s->destroy();
    }
};

QTEST_MAIN(VideoTest)
#include "test_video.moc"
