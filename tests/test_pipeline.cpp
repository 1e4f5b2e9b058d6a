// The content pipeline on its own, without views: real files in a temporary app-data folder, a
// loopback HTTP server for the media, a stage that is a plain node tree. A push goes from the
// message to the scene and the store; a newer push overtakes one whose media are still coming;
// what could not be kept is refused before anything changes.

#include "Components.h"
#include "ContentPipeline.h"
#include "FrameTicker.h"
#include "LocalServices.h"
#include "Node.h"
#include "Scene.h"
#include "SettingsStore.h"
#include "StartupGuard.h"
#include "TestTools.h"
#include "TextureCache.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace panoply;

namespace {

QByteArray png(QColor colour) {
    QImage img(16, 8, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// What the pipeline told the rest of the presentation.
struct Host : ContentPipeline::Host {
    QStringList errors, unhandled;
    int arrivals = 0;
    std::vector<quint64> attached;
    void reportError(const QString& text) override { errors << text; }
    void reportUnhandled(const QString& text) override { unhandled << text; }
    void contentArriving() override { ++arrivals; }
    bool holdRebuilds() const override { return false; }
    void openPopup(const scene::PopupSpec&, const QJsonValue&) override {}
    void openVideoPopup(const QString&) override {}
    void sceneAttached(quint64 generation) override { attached.push_back(generation); }
    std::vector<bool> power; // each displayPower(on)
    void displayPower(bool on) override { power.push_back(on); }
};

qint64 at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// A document with a lunch entry on every day, a notice at 12:00 that lasts ten minutes, and a
// power window at night; in UTC unless `zone` says otherwise ("" for the screen's own).
QJsonObject scheduled(double version, const char* zone = "UTC") {
    auto scene = [](const char* text) {
        return QJsonObject{{"components", QJsonArray{QJsonObject{{"type", "text"}, {"content", text}}}}};
    };
    QJsonObject schedule{
        {"entries",
         QJsonArray{QJsonObject{{"id", "lunch"}, {"data", scene("lunch")},
                                {"windows", QJsonArray{QJsonObject{{"from", "11:00"}, {"to", "14:00"}}}}},
                    QJsonObject{{"id", "notice"}, {"priority", 5}, {"data", scene("notice")},
                                {"at", QJsonObject{{"from", "2027-01-04T12:00:00Z"}, {"to", "2027-01-04T12:10:00Z"}}}}}},
        {"power", QJsonArray{QJsonObject{{"from", "23:00"}, {"to", "06:00"}}}}};
    if (*zone)
        schedule.insert("time_zone", zone);
    return QJsonObject{{"type", "config.full"}, {"version", version}, {"data", scene("fallback")},
                       {"media", QJsonArray()}, {"schedule", schedule}};
}

// The app-data folder on a small disk: a medium's pieces fail, as the system says it, once the
// media folder and what is being written would pass `capacity` bytes.
struct SmallDisk : FileService {
    FileService* real;
    QString mediaFolder;
    qint64 capacity;
    SmallDisk(FileService* r, QString folder, qint64 cap) : real(r), mediaFolder(std::move(folder)), capacity(cap) {}
    qint64 used() const {
        qint64 n = 0;
        for (const QFileInfo& f : QDir(mediaFolder).entryInfoList(QDir::Files))
            n += f.size();
        return n;
    }
    struct Sink : FileSink {
        SmallDisk* disk;
        std::shared_ptr<FileSink> inner;
        qint64 written = 0;
        bool full = false;
        void append(const QByteArray& b) override {
            if (full || disk->used() + written + b.size() > disk->capacity) {
                full = true;
                return;
            }
            written += b.size();
            inner->append(b);
        }
        qint64 pendingBytes() const override { return inner->pendingBytes(); }
        bool failed() const override { return full || inner->failed(); }
        QString error() const override { return full ? QStringLiteral("No space left on device") : inner->error(); }
        void commit(Callback<Done> done) override {
            if (!full) {
                inner->commit(std::move(done));
                return;
            }
            inner->discard();
            done(fail(QStringLiteral("cannot write the file: No space left on device")));
        }
        void discard() override { inner->discard(); }
    };
    void exists(const QString& p, Callback<bool> d) override { real->exists(p, std::move(d)); }
    void makeDirs(const QString& p, Callback<Done> d) override { real->makeDirs(p, std::move(d)); }
    void list(const QString& p, Callback<std::vector<FileEntry>> d) override { real->list(p, std::move(d)); }
    void size(const QString& p, Callback<qint64> d) override { real->size(p, std::move(d)); }
    void write(const QString& p, const QByteArray& b, Callback<Done> d) override { real->write(p, b, std::move(d)); }
    void remove(const QString& p, Callback<Done> d) override { real->remove(p, std::move(d)); }
    Result<std::shared_ptr<FileSink>> openSink(const QString& p) override {
        auto inner = real->openSink(p);
        if (!inner.ok())
            return inner;
        auto sink = std::make_shared<Sink>();
        sink->disk = this;
        sink->inner = inner.value();
        return std::shared_ptr<FileSink>(sink);
    }
};

} // namespace

class PipelineTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString appData;
    std::unique_ptr<host::LocalHost> local;
    std::unique_ptr<SettingsStore> store;
    ManualTimers clock;
    stage::Node root;
    stage::FrameTicker ticker;
    stage::TextureCache textures;
    Host host;
    std::unique_ptr<ContentPipeline> pipeline;
    testtools::MediaServer media;

    QStringList cached() const { return QDir(appData + "/media").entryList(QDir::Files, QDir::Name); }
    QJsonObject message(double version, const QJsonArray& components, const QJsonArray& items) const {
        return QJsonObject{{"type", "config.full"},
                           {"version", version},
                           {"data", QJsonObject{{"components", components}}},
                           {"media", items}};
    }
    QJsonObject item(const char* id, const char* hash, const char* path) const {
        return QJsonObject{{"id", id}, {"hash", hash}, {"url", media.url(path)}, {"size", 0}};
    }
    int requests() const {
        int n = 0;
        for (int hits : media.hits)
            n += hits;
        return n;
    }
    // What the store's file holds under "last_config", as read back from the disk.
    double storedVersion() {
        SettingsStore again(local->store.open("settings.json").value(), local->secrets.get(), &clock);
        bool loaded = false;
        again.load([&] { loaded = true; });
        if (!QTest::qWaitFor([&] { return loaded; }))
            qFatal("the settings did not load");
        return again.get(stored::kLastConfig).toObject().value("version").toDouble();
    }

    // A fresh pipeline on this test's folder and clock, as a start makes it.
    void makePipeline() {
        host = Host();
        ContentPipeline::Parts parts;
        parts.stage = {&root, &ticker, &textures, [] { return scene::Metrics::of(640, 360, 1); }};
        parts.services = local->services();
        parts.timers = &clock;
        parts.host = &host;
        pipeline = std::make_unique<ContentPipeline>(std::move(parts));
        pipeline->setStore(store.get());
    }

private slots:
    void init() {
        appData = tmp.filePath(QTest::currentTestFunction());
        local = std::make_unique<host::LocalHost>(appData, appData + "-state");
        store = std::make_unique<SettingsStore>(local->store.open("settings.json").value(),
                                                local->secrets.get(), &clock);
        bool loaded = false;
        store->load([&] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        ticker.setManual(true);
        makePipeline();
        media.routes = {{"/a.png", {200, "image/png", png(Qt::red)}},
                        {"/b.png", {200, "image/png", png(Qt::blue)}}};
        media.hits.clear();
    }
    void cleanup() {
        pipeline.reset();
        store.reset();
        local.reset();
        QCOMPARE(root.childCount(), 0); // the scene went with the pipeline
    }

    // Downloaded by hash, stored, built and attached; a file no stored content names is pruned.
    void aPushGoesLiveAndPrunesWhatNothingNames() {
        QDir().mkpath(appData + "/media");
        QFile stale(appData + "/media/old.png");
        QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("x") == 1);
        stale.close();

        pipeline->handleConfig(message(3,
                                       {QJsonObject{{"type", "image"}, {"media_id", "a"}, {"w", 0.1}},
                                        QJsonObject{{"type", "text"}, {"content", "hello"}}},
                                       {item("a", "hashA", "/a.png"), item("b", "hashB", "/b.png")}));
        QVERIFY(QTest::qWaitFor([&] { return !host.attached.empty(); }, 10000));
        QCOMPARE(host.attached, std::vector<quint64>{1});
        QCOMPARE(host.arrivals, 1);
        QVERIFY2(host.errors.isEmpty(), qPrintable(host.errors.join("; ")));
        QCOMPARE(pipeline->contentVersion(), 3.0);
        QCOMPARE(int(pipeline->scene()->mounted().size()), 2);
        QCOMPARE(root.childCount(), 1);
        QCOMPARE(*pipeline->resolveSrc(QJsonValue("b")),
                 local->mediaUrls.mediaUrl(appData + "/media/hashB.png").value());
        QTRY_COMPARE(cached(), (QStringList{"hashA.png", "hashB.png"}));
        QCOMPARE(storedVersion(), 3.0);
    }

    // A push whose scene cannot be built is stored (the order of store and build), and the scene
    // shown stays, with the files it reads: nothing is pruned until a new scene is on the stage.
    void aFailedBuildKeepsTheShownScenesFiles() {
        pipeline->handleConfig(
            message(1, {QJsonObject{{"type", "image"}, {"media_id", "a"}}}, {item("a", "hashA", "/a.png")}));
        QVERIFY(QTest::qWaitFor([&] { return !host.attached.empty(); }, 10000));
        QJsonObject broken = message(2, {}, {item("b", "hashB", "/b.png")});
        broken["data"] = QJsonObject{{"components", "not a list"}};
        QTest::ignoreMessage(QtCriticalMsg, "[app] scene build failed: scene components is not a list");
        pipeline->handleConfig(broken);
        QVERIFY(QTest::qWaitFor([&] { return host.errors.join(";").contains("scene build failed"); }, 10000));
        QTRY_COMPARE(storedVersion(), 2.0);
        QCOMPARE(host.attached.size(), size_t(1));
        QCOMPARE(root.childCount(), 1); // the first scene, still shown
        QTest::qWait(200);
        QCOMPARE(cached(), (QStringList{"hashA.png", "hashB.png"}));
        // A scene that goes live lets go of what only the old one read.
        pipeline->handleConfig(message(3, {QJsonObject{{"type", "text"}, {"content", "next"}}}, {}));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 2; }, 10000));
        QTRY_COMPARE(cached(), QStringList());
    }

    // A push whose medium is still coming is overtaken by a newer one: nothing of it is stored
    // or shown, and the newer one goes live.
    void aNewerPushOvertakesOneStillDownloading() {
        media.routes["/a.png"].stallAfter = 0; // the headers, then nothing
        pipeline->handleConfig(
            message(1, {QJsonObject{{"type", "image"}, {"media_id", "a"}}}, {item("a", "hashA", "/a.png")}));
        QVERIFY(QTest::qWaitFor([&] { return requests() == 1; }));
        pipeline->handleConfig(message(2, {QJsonObject{{"type", "text"}, {"content", "later"}}}, {}));
        QVERIFY(QTest::qWaitFor([&] { return !host.attached.empty(); }, 10000));
        QCOMPARE(host.attached, std::vector<quint64>{1});
        QCOMPARE(pipeline->contentVersion(), 2.0);
        QCOMPARE(storedVersion(), 2.0);
        QTRY_COMPARE(cached(), QStringList()); // the half-downloaded file is gone
        clock.advance(60000);                  // no retry pass of the overtaken run
        QCOMPARE(requests(), 1);
        QCOMPARE(host.attached.size(), size_t(1));
    }

    // A disk whose writes hang (app data on a share): pushes pile up nothing. One write runs, the
    // newest state waits for it, and when the disk answers the newest content is written once
    // and shown.
    void pushesOnAHungDiskHoldOneWrite() {
        struct HungFile : StoreFile {
            std::vector<std::pair<QByteArray, Callback<Done>>> held;
            void read(Callback<QByteArray> done) override { done(QByteArray()); }
            void write(const QByteArray& bytes, Callback<Done> done) override { held.emplace_back(bytes, std::move(done)); }
            void keepAside(const QString&, Callback<Done> done) override { done(Done{}); }
            void release() {
                auto [bytes, done] = std::move(held.front());
                held.erase(held.begin());
                done(Done{});
            }
        };
        auto file = std::make_shared<HungFile>();
        SettingsStore hung(file, nullptr, &clock);
        hung.load({});
        pipeline->setStore(&hung);
        const QString padding(20000, QChar('x'));
        for (int v = 1; v <= 300; ++v) { // each reaches the store while the first write hangs
            pipeline->handleConfig(message(v, {QJsonObject{{"type", "text"}, {"content", padding}}}, {}));
            QVERIFY(QTest::qWaitFor([&] { return host.arrivals == v; }));
        }
        QCOMPARE(hung.writesStarted(), 1);
        QCOMPARE(file->held.size(), size_t(1));
        QVERIFY(host.attached.empty());
        file->release(); // the first push's write ends; the newest state goes next, once
        QCOMPARE(file->held.size(), size_t(1));
        QVERIFY(file->held.front().first.contains("\"version\": 300"));
        file->release();
        QVERIFY(QTest::qWaitFor([&] { return !host.attached.empty(); }, 10000));
        QCOMPARE(hung.writesStarted(), 2);
        QCOMPARE(pipeline->contentVersion(), 300.0);
        QVERIFY(host.unhandled.isEmpty());
        pipeline->setStore(store.get());
    }

    // How the start-up record judges earlier starts, one start after another on one record: a
    // start that left its mark on this boot failed while the scene mounted; a mark from another
    // boot (a power cut), a start that ended in order (a reload while mounting) and a scene that
    // went live count nothing; two failures in a row skip the cached scene. A record of the
    // earlier format keeps its meaning.
    void startupRecordJudgesEarlierStarts_data() {
        QTest::addColumn<QStringList>("starts"); // how each start ends: crash, powercut, reload, live
        QTest::addColumn<QString>("initial");    // the record before the first start
        QTest::addColumn<QList<int>>("counts");  // what each start is told
        QTest::addColumn<QList<bool>>("builds"); // and whether it builds
        QTest::newRow("two crashes skip") << QStringList{"crash", "crash", "live"} << "" << QList<int>{0, 1, 2}
                                          << QList<bool>{true, true, false};
        QTest::newRow("power cuts count nothing")
            << QStringList{"powercut", "powercut", "powercut"} << "" << QList<int>{0, 0, 0}
            << QList<bool>{true, true, true};
        QTest::newRow("reloads while mounting count nothing")
            << QStringList{"reload", "reload", "reload"} << "" << QList<int>{0, 0, 0} << QList<bool>{true, true, true};
        QTest::newRow("going live forgives") << QStringList{"crash", "live", "crash", "live"} << ""
                                             << QList<int>{0, 1, 0, 1} << QList<bool>{true, true, true, true};
        QTest::newRow("skipped until content goes live")
            << QStringList{"crash", "crash", "crash", "live", "live"} << "" << QList<int>{0, 1, 2, 2, 0}
            << QList<bool>{true, true, false, false, true};
        QTest::newRow("earlier format: two unfinished")
            << QStringList{"live"} << R"({"unfinished_starts":2})" << QList<int>{2} << QList<bool>{false};
        QTest::newRow("earlier format: one unfinished")
            << QStringList{"live"} << R"({"unfinished_starts":1})" << QList<int>{1} << QList<bool>{true};
    }
    void startupRecordJudgesEarlierStarts() {
        QFETCH(QStringList, starts);
        QFETCH(QString, initial);
        QFETCH(QList<int>, counts);
        QFETCH(QList<bool>, builds);
        struct RecordFile : StoreFile {
            QByteArray bytes;
            void read(Callback<QByteArray> done) override { done(bytes); }
            void write(const QByteArray& b, Callback<Done> done) override {
                bytes = b;
                done(Done{});
            }
            void keepAside(const QString&, Callback<Done> done) override { done(Done{}); }
        };
        auto file = std::make_shared<RecordFile>();
        file->bytes = initial.toUtf8();
        int boot = 1;
        std::vector<std::unique_ptr<StartupGuard>> gone; // died: nothing of them runs until the test ends
        for (int i = 0; i < starts.size(); ++i) {
            auto guard = std::make_unique<StartupGuard>(file, BootIdentity{QString("boot-%1").arg(boot), 0});
            std::optional<std::pair<int, bool>> told;
            guard->begin([&](int n, bool build) { told = {n, build}; });
            QVERIFY(told.has_value());
            QCOMPARE(told->first, counts[i]);
            QCOMPARE(told->second, builds[i]);
            const QString end = starts[i];
            if (end == "live")
                guard->live();
            if (end == "crash" || end == "powercut")
                gone.push_back(std::move(guard));
            if (end == "powercut")
                ++boot;
            guard.reset();
        }
        file.reset();
    }

    // A small disk that holds the shown content and what a newer push had fetched before a
    // still newer one overtook it: what neither the shown content nor the pending one names goes
    // before the download, so the newest content fits, lands and shows. A content that cannot fit
    // at all is reported once, however many passes try it, and the shown scene stays.
    void aFullDiskStillTakesNewContent() {
        SmallDisk disk(&local->files, appData + "/media", 3000);
        ContentPipeline::Parts parts;
        parts.stage = {&root, &ticker, &textures, [] { return scene::Metrics::of(640, 360, 1); }};
        parts.services = local->services();
        parts.services.files = &disk;
        parts.timers = &clock;
        parts.host = &host;
        pipeline = std::make_unique<ContentPipeline>(std::move(parts));
        pipeline->setStore(store.get());
        media.routes["/a"] = {200, "image/png", QByteArray(1000, 'a')};
        media.routes["/b1"] = {200, "image/png", QByteArray(900, 'b')};
        media.routes["/b2"] = {200, "image/png", QByteArray(900, 'b'), 0}; // never comes
        media.routes["/c"] = {200, "image/png", QByteArray(1800, 'c')};
        media.routes["/huge"] = {200, "image/png", QByteArray(5000, 'h')};
        auto push = [&](double v, QJsonArray items) {
            pipeline->handleConfig(message(v, {QJsonObject{{"type", "text"}, {"content", "v"}}}, items));
        };
        push(1, {item("a", "hashA", "/a")});
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        push(2, {item("b1", "hashB1", "/b1"), item("b2", "hashB2", "/b2")});
        QVERIFY(QTest::qWaitFor([&] { return cached().contains("hashB1.png") && media.hits["/b2"] == 1; }, 10000));
        push(3, {item("c", "hashC", "/c")}); // A 1000 + B1 900 + C 1800 would not fit
        QVERIFY2(QTest::qWaitFor([&] { return pipeline->contentVersion() == 3.0 && host.attached.size() == 2; }, 10000),
                 qPrintable(host.errors.join("; ")));
        QVERIFY2(host.errors.isEmpty(), qPrintable(host.errors.join("; ")));
        QTRY_COMPARE(cached(), QStringList{"hashC.png"});

        push(4, {item("huge", "hashH", "/huge")});
        for (int pass = 1; pass <= 4; ++pass) { // each pass fails, the next follows its wait
            QVERIFY2(QTest::qWaitFor([&] { return media.hits["/huge"] >= pass && host.errors.size() >= 1; }, 10000),
                     qPrintable(QString("pass %1: %2 requests").arg(pass).arg(media.hits["/huge"])));
            QTest::qWait(20);
            clock.advance(30000);
        }
        QCOMPARE(host.errors.size(), 1);
        QVERIFY2(host.errors[0].startsWith("media download failed: not enough disk space for the new content: "),
                 qPrintable(host.errors[0]));
        QCOMPARE(pipeline->contentVersion(), 3.0); // the shown scene stays
        QCOMPARE(host.attached.size(), size_t(2));
        QCOMPARE(cached(), QStringList{"hashC.png"});
        pipeline.reset();
    }

    // Content too deep to keep is refused before anything changes.
    // The entry shown, by its id ("" for the document's own scene, "off" for a power window).
    QString showing() const {
        const schedule::Choice& c = pipeline->shownChoice();
        if (c.power)
            return "off";
        return c.entry < 0 ? QString() : c.entryId;
    }
    // Lets the scene builds that were started run to their end (they are not on the manual clock).
    void settle() { QTest::qWait(50); }

    // The change shows at its instant, built ahead and swapped in then, never before; a one-off
    // notice comes and ends, over lunch; a stage always has a scene.
    void scheduledChangesShowOnTime() {
        clock.setWall(at("2027-01-04T10:59:50Z"));
        pipeline->handleConfig(scheduled(1));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QCOMPARE(showing(), QString(""));
        QCOMPARE(pipeline->shownChoice().next, at("2027-01-04T11:00:00Z"));
        clock.advance(8000); // 10:59:58: built ahead, held
        settle();
        QCOMPARE(showing(), QString(""));
        QCOMPARE(int(host.attached.size()), 1);
        clock.advance(1999);
        settle();
        QCOMPARE(showing(), QString(""));
        QCOMPARE(root.childCount(), 1); // the new scene is held off the stage until its instant
        clock.advance(1); // 11:00:00
        QCOMPARE(showing(), QString("lunch"));
        QCOMPARE(int(host.attached.size()), 2);
        QCOMPARE(root.childCount(), 1);
        // The notice over lunch, and lunch again after it, while the server is nowhere.
        clock.advance(at("2027-01-04T12:00:00Z") - clock.wallNow() - 2000);
        settle();
        clock.advance(2000);
        QCOMPARE(showing(), QString("notice"));
        clock.advance(at("2027-01-04T12:10:00Z") - clock.wallNow() - 2000);
        settle();
        clock.advance(2000);
        QCOMPARE(showing(), QString("lunch"));
        QCOMPARE(root.childCount(), 1);
        QVERIFY(host.power.empty()); // no power window yet
    }

    // A start inside a window shows that window's scene first, with nothing before it; the
    // stored document keeps its schedule as received.
    void aStartInsideAWindowShowsItFirst() {
        clock.setWall(at("2027-01-04T11:30:00Z"));
        pipeline->handleConfig(scheduled(1));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QCOMPARE(storedVersion(), 1.0);
        QCOMPARE(store->get(stored::kLastConfig).toObject().value("schedule").toObject(),
                 scheduled(1).value("schedule").toObject());
        pipeline.reset();
        makePipeline();
        pipeline->setStored(ContentConfig::fromJson(store->get(stored::kLastConfig)));
        pipeline->renderStored(pipeline->nextGeneration());
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QCOMPARE(showing(), QString("lunch"));
        settle();
        QCOMPARE(int(host.attached.size()), 1);
    }

    // A jump of the wall clock (forward, then back) and a change of the system's zone are each
    // noticed within a few seconds, and what is due then shows.
    void clockJumpsAndZoneChangesChooseAgain() {
        clock.setWall(at("2027-01-04T10:00:00Z"));
        pipeline->handleConfig(scheduled(1, ""));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QCOMPARE(showing(), QString(""));
        clock.setWall(at("2027-01-04T11:30:00Z")); // a time sync an hour and a half on
        clock.advance(ContentPipeline::kClockCheckMs);
        QVERIFY(QTest::qWaitFor([&] { return showing() == "lunch"; }, 10000));
        clock.setWall(at("2027-01-04T10:30:00Z")); // and back
        clock.advance(ContentPipeline::kClockCheckMs);
        QVERIFY(QTest::qWaitFor([&] { return showing() == ""; }, 10000));
        clock.setWall(at("2027-01-04T13:30:00Z"));
        clock.advance(ContentPipeline::kClockCheckMs);
        QVERIFY(QTest::qWaitFor([&] { return showing() == "lunch"; }, 10000));
        clock.setZone("America/New_York"); // the same instant is 08:30 there: no lunch
        clock.advance(ContentPipeline::kClockCheckMs);
        QVERIFY(QTest::qWaitFor([&] { return showing() == ""; }, 10000));
        QCOMPARE(pipeline->shownChoice().next, at("2027-01-04T16:00:00Z")); // 11:00 in New York
        const int attaches = int(host.attached.size());
        clock.advance(10 * ContentPipeline::kClockCheckMs); // a steady clock moves nothing
        settle();
        QCOMPARE(int(host.attached.size()), attaches);
    }

    // A clock earlier than the stored document's arrival is not trusted: the document's own
    // scene shows until the server's time arrives, which the schedule then follows.
    void aClockBeforeTheContentArrivedIsNotTrusted() {
        clock.setWall(at("2027-01-04T11:30:00Z"));
        pipeline->handleConfig(scheduled(1));
        QVERIFY(QTest::qWaitFor([&] { return showing() == "lunch"; }, 10000));
        // The clock battery failed: the PC starts in 2000.
        clock.setWall(at("2000-01-01T11:30:00Z"));
        clock.advance(ContentPipeline::kClockCheckMs);
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 2; }, 10000));
        QCOMPARE(showing(), QString(""));
        QVERIFY(!pipeline->trustedNow());
        // The server's Date, at login: the clock is 27 years behind.
        const qint64 offset = at("2027-01-04T11:31:00Z") - clock.wallNow();
        pipeline->setClockOffset(offset);
        QVERIFY(QTest::qWaitFor([&] { return showing() == "lunch"; }, 10000));
        QCOMPARE(store->get(stored::kClock).toObject().value("offset_ms").toDouble(), double(offset));
        // An offset within the Date's resolution is none.
        pipeline->setClockOffset(1500);
        QVERIFY(!store->get(stored::kClock).toObject().contains("offset_ms"));
    }

    // A power window: black, the display asked to sleep; a touch lights it for two minutes with
    // the scene due then; at the window's end the display wakes.
    void aPowerWindowWithATouchInIt() {
        clock.setWall(at("2027-01-04T22:59:59Z"));
        pipeline->handleConfig(scheduled(1));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QCOMPARE(showing(), QString(""));
        clock.advance(1000);
        settle();
        clock.advance(1);
        QVERIFY(QTest::qWaitFor([&] { return showing() == "off"; }, 10000));
        QCOMPARE(host.power, std::vector<bool>{false});
        QVERIFY(pipeline->displayOff());
        clock.advance(3600 * 1000);
        pipeline->wake();
        QVERIFY(QTest::qWaitFor([&] { return showing() == ""; }, 10000));
        QCOMPARE(host.power, (std::vector<bool>{false, true}));
        clock.advance(ContentPipeline::kWakeMs - 2000);
        settle();
        clock.advance(2000);
        QVERIFY(QTest::qWaitFor([&] { return showing() == "off"; }, 10000));
        QCOMPARE(host.power, (std::vector<bool>{false, true, false}));
        clock.advance(at("2027-01-05T06:00:00Z") - clock.wallNow() - 2000);
        settle();
        clock.advance(2000);
        QCOMPARE(showing(), QString(""));
        QCOMPARE(host.power, (std::vector<bool>{false, true, false, true}));
    }

    // An entry whose scene cannot be built leaves the scene shown, and the schedule goes on to
    // the next change (an entry left out for its errors shifts no other entry's id).
    void anEntryThatCannotBeBuiltStopsNothing() {
        QJsonObject message = scheduled(1);
        QJsonObject schedule = message["schedule"].toObject();
        schedule["entries"] = QJsonArray{
            QJsonObject{{"id", "no data"}, {"windows", QJsonArray{QJsonObject{{"from", "10:00"}, {"to", "18:00"}}}}},
            QJsonObject{{"id", "broken"}, {"data", QJsonObject{{"components", 5}}},
                        {"windows", QJsonArray{QJsonObject{{"from", "11:00"}, {"to", "12:00"}}}}},
            QJsonObject{{"id", "later"}, {"data", QJsonObject{{"components", QJsonArray()}}},
                        {"windows", QJsonArray{QJsonObject{{"from", "12:00"}, {"to", "13:00"}}}}}};
        message["schedule"] = schedule;
        clock.setWall(at("2027-01-04T10:59:50Z"));
        pipeline->handleConfig(message);
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        clock.advance(8000);
        settle();
        clock.advance(2000); // 11:00: "broken" cannot be built
        settle();
        QCOMPARE(showing(), QString(""));
        QCOMPARE(int(host.attached.size()), 1);
        QVERIFY(host.errors.join('\n').contains("scene components is not a list"));
        clock.advance(at("2027-01-04T12:00:00Z") - clock.wallNow() - 2000);
        settle();
        clock.advance(2000);
        QCOMPARE(showing(), QString("later"));
    }

    // A document without a schedule arms nothing.
    void noScheduleArmsNothing() {
        pipeline->handleConfig(message(1, {QJsonObject{{"type", "text"}, {"content", "plain"}}}, {}));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QCOMPARE(clock.pending(), 0);
        QVERIFY(!store->get(stored::kClock).isObject());
        QVERIFY(!store->get(stored::kLastConfig).toObject().contains("schedule"));
    }

    void contentTooDeepToKeepIsRefused() {
        pipeline->handleConfig(message(1, {QJsonObject{{"type", "text"}, {"content", "kept"}}}, {}));
        QVERIFY(QTest::qWaitFor([&] { return host.attached.size() == 1; }, 10000));
        QJsonValue deep = QJsonObject{{"type", "text"}};
        for (int i = 0; i < ContentPipeline::kMaxContentDepth + 1; ++i)
            deep = QJsonArray{deep};
        pipeline->handleConfig(message(2, {deep}, {}));
        QCOMPARE(host.errors, QStringList{"configuration refused: nested deeper than 64 levels"});
        QCOMPARE(host.arrivals, 1);
        QCOMPARE(pipeline->contentVersion(), 1.0);
        QCOMPARE(storedVersion(), 1.0);
        QCOMPARE(root.childCount(), 1);
    }
};

QTEST_MAIN(PipelineTest)
#include "test_pipeline.moc"
