// The media cache and the download passes against a loopback HTTP server, on real files.

#include "DownloadRun.h"
#include "LocalServices.h"
#include "TestTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace panoply;

namespace {

// Records the bar's calls as text, in order, so a test can check the first, the last or a value in
// between. arg(double) prints at most six significant digits: 200000 stays "200000", but 1000000
// would become "1e+06", so expected strings need totals below a million.
struct Progress : ProgressView {
    QStringList events;
    void show() override { events << "show"; }
    void update(double d, double t) override { events << QString("%1/%2").arg(d).arg(t); }
    void done() override { events << "done"; }
    void hide() override { events << "hide"; }
};

} // namespace

// Sockets and files work in real time through the event loop, which the tests spin with qWaitFor,
// while inactivity limits and back-off waits move only when a test advances `clock`. The usual
// pattern is to wait for a real state first and only then move the clock or abort.
class MediaTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // The cache folder is read through this path as well, so that the checks see the disk itself
    // and not the cache's own account of it.
    QString appData;
    std::unique_ptr<host::LocalHost> host;
    std::unique_ptr<MediaFiles> files;
    // Shared by all tests and not set back by init(), so its time runs on from one test to the
    // next. Tests compare delays or differences, not absolute times.
    ManualTimers clock;
    // Works through raw pointers to `files`, the host's HTTP service and `clock`, so it is
    // declared after them and goes before them.
    std::unique_ptr<MediaCache> cache;
    testtools::MediaServer server;

    // Sorted by name, so results compare directly with a literal list. A folder that does not
    // exist gives an empty list.
    QStringList cached() { return QDir(appData + "/media").entryList(QDir::Files, QDir::Name); }

    // A member and not a local of download(), because the `whileRunning` callbacks read it to
    // learn that the body has got under way.
    qint64 received = 0; // body bytes of the last download() so far

    // Starts a download, runs `whileRunning` once right after the start, then spins the event loop
    // until the result comes. Since nothing here moves the manual clock, a stalled download ends
    // only if `whileRunning` advances it or aborts the token.
    Result<QString> download(const MediaItem& item, AbortPtr token = AbortToken::make(),
                             std::function<void()> whileRunning = {}) {
        std::optional<Result<QString>> out;
        received = 0;
        cache->download(item, {token, [this](qint64 n) { received += n; }},
                        [&](Result<QString> r) { out.emplace(std::move(r)); });
        if (whileRunning)
            whileRunning();
        // The callback holds a reference to the local `out`, so returning before it has run would
        // leave it dangling; a timeout therefore ends the whole program instead of failing one
        // test.
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
            qFatal("download never ended");
        return std::move(*out);
    }

    // Does for a whole run what download() does for one item; `progress` and `logs` may be null.
    // The back-off waits are on the manual clock, so a run whose medium fails hangs here until the
    // fatal timeout, unless `whileRunning` aborts it or moves the clock.
    bool runPasses(const std::vector<MediaItem>& items, AbortPtr token, Progress* progress, QStringList* logs,
                   std::function<void()> whileRunning = {}) {
        std::optional<bool> out;
        downloadMedia(
            cache.get(), items, token, progress, &clock,
            [logs](const QString& t) {
                if (logs)
                    *logs << t;
            },
            [&](bool ok) { out = ok; });
        if (whileRunning)
            whileRunning();
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
            qFatal("download run never ended");
        return *out;
    }

private slots:
    // Runs before each test and each data row. The folder is named after the test function, not
    // the row, so the rows of one data-driven test share it, and what a row leaves on disk is
    // there for the next.
    void init() {
        appData = tmp.filePath(QTest::currentTestFunction());
        host = std::make_unique<host::LocalHost>(
            appData, tmp.filePath(QString("state-") + QTest::currentTestFunction()));
        files = std::make_unique<MediaFiles>(&host->files, &host->paths, &host->mediaUrls);
        cache = std::make_unique<MediaCache>(files.get(), &host->http, &clock);
        // The server lives as long as the test class and paths such as /ok.png recur, so stale
        // routes or counts would spoil the hit checks of a later test.
        server.routes.clear();
        server.hits.clear();
    }
    // Users go before what they point to: the cache uses `files` and the host's HTTP service, and
    // `files` uses the host's file, path and address services.
    void cleanup() {
        cache.reset();
        files.reset();
        host.reset();
    }

    void formatBytes_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << "1023 B";
        QTest::newRow("kilobytes") << qint64(1536) << "1.5 KB";
        // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays
        // in KB, and 1023.999 rounds to 1024.0.
        QTest::newRow("just below a megabyte") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("megabytes") << qint64(3 * 1048576) << "3.0 MB";
        QTest::newRow("gigabytes") << qint64(5368709120) << "5.00 GB";
        QTest::newRow("zero") << qint64(0) << "0 B";
    }
    void formatBytes() {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        // The namespace is needed: inside the class the plain name means this test method, which
        // hides the function under test.
        QCOMPARE(panoply::formatBytes(n), text);
    }

    void namesAndExtensions() {
        QCOMPARE(baseName("abc.jpg"), QString("abc"));
        // Only a dot after the first character starts an extension; cutting here would leave an
        // empty name. With several dots the last one counts, so "a.b.c" gives "a.b".
        QCOMPARE(baseName(".hidden"), QString(".hidden"));
        QCOMPARE(baseName("a.b.c"), QString("a.b"));
        // A known content type wins over the address, with its parameters and surrounding spaces
        // dropped. Only when the type says nothing useful does the address decide, without query
        // and fragment, in lower case and with .jpeg turned into .jpg; ".bin" is the last resort.
        QCOMPARE(extensionFor("image/jpeg; charset=binary", "http://x/a.png"), QString(".jpg"));
        QCOMPARE(extensionFor("application/octet-stream", "http://x/PIC.JPEG?v=2#top"), QString(".jpg"));
        QCOMPARE(extensionFor("", "http://x/clip.WebM"), QString(".webm"));
        QCOMPARE(extensionFor("text/html", "http://x/page"), QString(".bin"));
        QCOMPARE(extensionFor(" video/mp4 ", "http://x/y.gif"), QString(".mp4"));
    }

    void downloadsNameFilesByHashAndType() {
        server.routes["/a.png"] = {200, "image/jpeg; q=1", "JPEGDATA"};
        server.routes["/b.JPEG?v=1"] = {200, "application/octet-stream", "B"};
        server.routes["/c"] = {200, "", "C"};
        server.routes["/empty"] = {204, "", ""};
        auto first = download({1, "h1", server.url("/a.png"), 8});
        QVERIFY2(first.ok(), qPrintable(first.ok() ? QString() : first.error()));
        // The type says JPEG and the address .png: the type decides.
        QCOMPARE(first.value(), QString("h1.jpg"));
        QCOMPARE(download({2, "h2", server.url("/b.JPEG?v=1"), 1}).value(), QString("h2.jpg"));
        QCOMPARE(download({3, "h3", server.url("/c"), 1}).value(), QString("h3.bin"));
        QCOMPARE(download({4, "h4", server.url("/empty"), 0}).value(), QString("h4.bin"));
        QCOMPARE(cached(), (QStringList{"h1.jpg", "h2.jpg", "h3.bin", "h4.bin"}));
        QFile f(appData + "/media/h1.jpg");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("JPEGDATA"));
        QCOMPARE(QFileInfo(appData + "/media/h4.bin").size(), 0); // a body-less success counts
        std::optional<std::vector<MediaItem>> missing;
        // An item counts as cached when a file bears its hash, whatever the extension, size or
        // address: h4 is found as the zero-byte h4.bin although its address here is just "x". Only
        // h5 is left.
        cache->missing({{4, "h4", "x", 0}, {5, "h5", "y", 0}}, [&](auto r) { missing = r.value(); });
        QVERIFY(QTest::qWaitFor([&] { return missing.has_value(); }));
        QCOMPARE(missing->size(), size_t(1));
        QCOMPARE(missing->at(0).hash, QString("h5"));
    }

    void refusedStalledAndAbortedLeaveNothing() {
        // Announces 100000 bytes, sends 5000 and then goes silent, so a download can be caught in
        // mid-body without a race.
        server.routes["/stall"] = {200, "video/mp4", QByteArray(100000, 'v'), 5000};
        QCOMPARE(download({1, "gone", server.url("/nothing"), 0}).error(), QString("HTTP 404"));

        // Silent after part of the body: the inactivity limit (on the manual clock) cancels it.
        auto stalled = download({2, "stalled", server.url("/stall"), 100000}, AbortToken::make(), [&] {
            // Waiting for all 5000 bytes makes sure the limit runs out in mid-body and not while
            // the headers are still due. A failed QVERIFY leaves only this lambda; the download
            // then goes on until the helper's own timeout.
            QVERIFY(QTest::qWaitFor([&] { return received == 5000; }, 10000));
            clock.advance(MediaCache::kInactivityMs);
        });
        QVERIFY(!stalled.ok());

        // The caller's abort, mid-body.
        auto token = AbortToken::make();
        auto aborted = download({3, "aborted", server.url("/stall"), 100000}, token, [&] {
            QVERIFY(QTest::qWaitFor([&] { return received == 5000; }, 10000)); // mid-body
            token->abort();
        });
        QVERIFY(!aborted.ok());
        QVERIFY(cached().isEmpty());
        // The temporary files go too.
        QVERIFY(QTest::qWaitFor([&] { return QDir(appData + "/.partial").entryList(QDir::Files).isEmpty(); },
                                3000));
    }

    void passesRetryWithBackOffAndReport() {
        server.routes["/ok.png"] = {200, "image/png", QByteArray(3000, 'p')};
        const std::vector<MediaItem> items = {
            {1, "same", server.url("/ok.png"), 1000}, // declared smaller than its body
            {2, "same", server.url("/ok.png"), 1000}, // same hash: one download
            {3, "broken", server.url("/later.png"), 500},
            {4, "", "http://cdn.example/remote.png", 0}, // no hash: never downloaded
        };
        Progress progress;
        QStringList logs;
        std::optional<bool> result;
        // Called directly and not through runPasses(), because the test has to stop between passes
        // to look at the timers and change the server.
        downloadMedia(
            cache.get(), items, AbortToken::make(), &progress, &clock, [&](const QString& t) { logs << t; },
            [&](bool ok) { result = ok; });
        // Waiting after pass 1 (the only timer left once the failed download has ended).
        QVERIFY(QTest::qWaitFor([&] { return logs.size() == 1 && clock.pending() == 1; }, 10000));
        QCOMPARE(logs, QStringList{"media download failed: 3: HTTP 404"}); // to the session
        // nextDue() is the time left, not a point in time: after advancing by 1000 the next wait
        // reads 2000, not 3000. The wait doubles from the first pass to the second.
        QCOMPARE(clock.nextDue(), 1000);
        clock.advance(1000);
        QVERIFY(QTest::qWaitFor([&] { return logs.size() == 2 && clock.pending() == 1; }, 10000));
        QCOMPARE(clock.nextDue(), 2000);
        // The medium appears on the server; the next pass stores it.
        server.routes["/later.png"] = {200, "image/png", "L"};
        clock.advance(2000);
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        QVERIFY(*result);
        // Fetched once for two items and three passes: items with the same hash share a download,
        // and later passes ask only for what is still missing.
        QCOMPARE(server.hits["/ok.png"], 1);
        QCOMPARE(progress.events.first(), QString("show"));
        // 1500 is 1000 for the shared hash, counted once, plus 500 for "broken"; the item without
        // a hash adds nothing. The 3000 bytes that really arrive for "same" count as 1000, so the
        // bar cannot pass its total.
        QCOMPARE(progress.events[1], QString("0/1500"));
        QVERIFY(progress.events.contains("1000/1500")); // capped at the declared size
        QVERIFY(!progress.events.contains("3000/1500"));
        QCOMPARE(progress.events.last(), QString("done"));
        QCOMPARE(cached(), (QStringList{"broken.png", "same.png"}));

        std::optional<std::vector<std::pair<QJsonValue, QString>>> map;
        cache->buildSrcMap(items, [&](auto m) { map = m; });
        QVERIFY(QTest::qWaitFor([&] { return map.has_value(); }));
        // One entry per item, not per file: both "same" items get the same file address, and the
        // item without a hash keeps its remote one.
        QCOMPARE(map->size(), size_t(4));
        QVERIFY(map->at(0).second.startsWith("file://") && map->at(0).second.endsWith("/media/same.png"));
        QCOMPARE(map->at(1).second, map->at(0).second);
        QCOMPARE(map->at(3).second, QString("http://cdn.example/remote.png"));

        // Everything cached: no bar, no request.
        Progress quiet;
        QVERIFY(runPasses(items, AbortToken::make(), &quiet, nullptr));
        QVERIFY(quiet.events.isEmpty());
        QCOMPARE(server.hits["/ok.png"], 1);

        // Prune and usage.
        std::optional<int> removed;
        // Only the hash "same" is still wanted, so broken.png goes and one file of 3000 bytes
        // stays; usage reports the size on disk, not the declared 1000.
        cache->prune({items[0]}, [&](int n) { removed = n; });
        QVERIFY(QTest::qWaitFor([&] { return removed.has_value(); }));
        QCOMPARE(*removed, 1);
        std::optional<CacheUsage> usage;
        cache->usage([&](Result<CacheUsage> u) { usage = u.value(); });
        QVERIFY(QTest::qWaitFor([&] { return usage.has_value(); }));
        QCOMPARE(usage->files, 1);
        QCOMPARE(usage->bytes, 3000);
        bool cleared = false;
        cache->clear([&](Result<Done> r) { cleared = r.ok(); });
        QVERIFY(QTest::qWaitFor([&] { return cleared; }));
        QVERIFY(cached().isEmpty());
    }

    // On a disk that folds letter case (NTFS) a hash names its file whatever the case: a file
    // cached as "abc" serves "ABC" and survives its prune; two items of one configuration whose
    // hashes differ only in case would share one file, so the later is refused with a report.
    void caseBlindDisk() {
        // Set by hand so that the rule is tested on any disk, including one that tells letter case
        // apart.
        cache->setCaseBlind(true);
        server.routes["/one.png"] = {200, "image/png", "ONE"};
        server.routes["/two.png"] = {200, "image/png", "TWO"};
        QStringList logs;
        QVERIFY(runPasses({{1, "abc", server.url("/one.png"), 3}}, AbortToken::make(), nullptr, &logs));
        QCOMPARE(cached(), QStringList{"abc.png"});
        const std::vector<MediaItem> items{{1, "ABC", server.url("/one.png"), 3}, {2, "AbC", server.url("/two.png"), 3},
                                           {3, "def", server.url("/two.png"), 3}};
        // Still true although item 2 is refused: a refusal is reported once and not retried. If it
        // counted as a failure, the run would wait for a back-off that nobody advances.
        QVERIFY(runPasses(items, AbortToken::make(), nullptr, &logs));
        QCOMPARE(server.hits["/one.png"], 1); // cached as "abc": not fetched again
        QCOMPARE(logs, QStringList{"media item refused: 2: its hash differs from that of 1 only in letter case, "
                                   "which this disk does not tell apart"});
        std::optional<std::vector<std::pair<QJsonValue, QString>>> map;
        cache->buildSrcMap(items, [&](auto m) { map = m; });
        QVERIFY(QTest::qWaitFor([&] { return map.has_value(); }));
        // The refused item has no entry at all, so it cannot show the picture of item 1, whose
        // file name it would share.
        QCOMPARE(map->size(), size_t(2));
        QCOMPARE(map->at(0).first, QJsonValue(1));
        QVERIFY(map->at(0).second.endsWith("/media/abc.png"));
        QCOMPARE(map->at(1).first, QJsonValue(3));
        std::optional<int> removed;
        // The whole list is passed, and "abc.png" has to match "ABC" without regard to case; an
        // exact comparison would delete a file still in use.
        cache->prune(items, [&](int n) { removed = n; });
        QVERIFY(QTest::qWaitFor([&] { return removed.has_value(); }));
        QCOMPARE(*removed, 0);
        QCOMPARE(cached(), (QStringList{"abc.png", "def.png"}));
    }

    // Clearing says what it could not do: a folder that cannot be listed, files that stay.
    void clearingReportsWhatStays() {
        // Passes every call on to the real service, except that listing, or removing one chosen
        // file, can be made to fail. Those failures are reported before the call returns.
        struct Failing : FileService {
            FileService* real;
            bool failList = false;
            QString failRemove; // a file name whose removal fails
            explicit Failing(FileService* r) : real(r) {}
            void exists(const QString& p, Callback<bool> d) override { real->exists(p, std::move(d)); }
            void makeDirs(const QString& p, Callback<Done> d) override { real->makeDirs(p, std::move(d)); }
            void list(const QString& p, Callback<std::vector<FileEntry>> d) override {
                if (failList)
                    d(fail("Permission denied"));
                else
                    real->list(p, std::move(d));
            }
            void size(const QString& p, Callback<qint64> d) override { real->size(p, std::move(d)); }
            void write(const QString& p, const QByteArray& b, Callback<Done> d) override {
                real->write(p, b, std::move(d));
            }
            void remove(const QString& p, Callback<Done> d) override {
                if (!failRemove.isEmpty() && p.endsWith(failRemove))
                    d(fail("Device or resource busy"));
                else
                    real->remove(p, std::move(d));
            }
            Result<std::shared_ptr<FileSink>> openSink(const QString& p) override { return real->openSink(p); }
        } failing(&host->files);
        // A second MediaFiles over the same paths, so cached() sees its files while its calls go
        // through `failing`.
        MediaFiles media(&failing, &host->paths, &host->mediaUrls);
        auto clear = [&] {
            std::optional<Result<Done>> out;
            media.clear([&](Result<Done> r) { out.emplace(std::move(r)); });
            if (!QTest::qWaitFor([&] { return out.has_value(); }))
                qFatal("clearing never ended");
            return std::move(*out);
        };
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            bool written = false;
            media.write(name, "x", [&](Result<Done> r) { written = r.ok(); });
            QVERIFY(QTest::qWaitFor([&] { return written; }));
        }
        failing.failList = true;
        auto r = clear();
        QVERIFY(!r.ok());
        QCOMPARE(r.error(), QString("cannot list the media cache: Permission denied"));
        // Without a listing there is nothing to go by, so no file is touched.
        QCOMPARE(cached().size(), 3);
        failing.failList = false;
        failing.failRemove = "b.png";
        r = clear();
        QVERIFY(!r.ok());
        // One failure does not stop the rest: a.png and c.png are gone, and the message gives the
        // count along with the name and reason of the file that stayed.
        QCOMPARE(r.error(), QString("1 of 3 cached files could not be removed: b.png: Device or resource busy"));
        QCOMPARE(cached(), QStringList{"b.png"});
        failing.failRemove.clear();
        QVERIFY(clear().ok());
        QVERIFY(cached().isEmpty());
    }

    void newerConfigurationAbortsTheRun() {
        server.routes["/big.mp4"] = {200, "video/mp4", QByteArray(200000, 'm'), 10000};
        Progress progress;
        auto token = AbortToken::make();
        const bool ok =
            runPasses({{1, "big", server.url("/big.mp4"), 200000}}, token, &progress, nullptr, [&] {
                // Aborted mid-body, once the bar shows what has come.
                QVERIFY(QTest::qWaitFor([&] { return progress.events.contains("10000/200000"); }, 10000));
                token->abort();
            });
        QVERIFY(!ok);
        // An aborted run takes the bar away with "hide"; "done" is kept for a run that succeeded.
        QCOMPARE(progress.events.last(), QString("hide"));
        QVERIFY(cached().isEmpty());

        // Aborted while waiting between passes: ends at once.
        Progress waiting;
        auto token2 = AbortToken::make();
        QStringList logs;
        // Also a check, since Qt Test fails the test if the message never comes. The log's text
        // has no colon after the id, unlike the text handed to the report callback.
        QTest::ignoreMessage(QtWarningMsg, "[app] media download failed: 1 HTTP 404");
        const bool ok2 = runPasses({{1, "nope", server.url("/none"), 1}}, token2, &waiting, &logs, [&] {
            QVERIFY(QTest::qWaitFor([&] { return logs.size() == 1 && clock.pending() == 1; }, 5000));
            token2->abort();
        });
        QVERIFY(!ok2);
        // The abort has to take the back-off timer with it, or the dead run would wake up later.
        QCOMPARE(clock.pending(), 0);
    }

    // A body that does not arrive whole, or that cannot be stored, never enters the cache, and
    // the download stops at once rather than at the inactivity limit.
    void faultyBodiesFailAndLeaveNothing_data() {
        QTest::addColumn<int>("bodyBytes");
        // How much of the body the server sends before it stalls or, with `cut`, drops the
        // connection.
        QTest::addColumn<int>("sentBytes");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<double>("declared");
        QTest::addColumn<bool>("diskFails");
        // An empty text means that only the failure itself is checked here, because the wording
        // depends on the network or the system.
        QTest::addColumn<QString>("error");
        QTest::newRow("connection lost after the headers") << 100000 << 5000 << true << 0.0 << false << "";
        // A moderate excess is allowed: passesRetryWithBackOffAndReport stores 3000 bytes declared
        // as 1000. With the same declared size, 4000000 bytes go past the 1050576 named in the
        // error.
        QTest::newRow("body far beyond its declared size")
            << 4000000 << -1 << false << 1000.0 << false
            << "body larger than the declared size (over 1050576 bytes)";
        QTest::newRow("disk write fails, then the body stalls")
            << 2000000 << 1500000 << false << 0.0 << true << "";
    }
    void faultyBodiesFailAndLeaveNothing() {
        QFETCH(int, bodyBytes);
        QFETCH(int, sentBytes);
        QFETCH(bool, cut);
        QFETCH(double, declared);
        QFETCH(bool, diskFails);
        QFETCH(QString, error);
        server.routes["/m.mp4"] = {200, "video/mp4", QByteArray(bodyBytes, 'm'), sentBytes, cut};
        if (diskFails) {
            // A file where the folder of pieces should be: like a full or read-only disk, every
            // write fails.
            host->files.waitForWriter();
            // The writer is idle by now, so it cannot make the folder again in between. The parent
            // folder must exist for the blocking file to be created, and that file stays on disk
            // after `blocker` closes.
            QDir(host->files.partialFolder()).removeRecursively();
            QDir().mkpath(appData);
            QFile blocker(host->files.partialFolder());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        std::optional<Result<QString>> out;
        // Not the download() helper, because the clock has to move during the wait.
        cache->download({1, "m", server.url("/m.mp4"), declared}, {AbortToken::make(), {}},
                        [&](Result<QString> r) { out.emplace(std::move(r)); });
        // The clock follows real time: the inactivity limit is not reached while this runs.
        QElapsedTimer real;
        real.start();
        const qint64 t0 = clock.now();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Moves the manual clock by just what it lags behind real time: with 120 ms
                // elapsed and the clock 100 ms past t0 it advances by 20. max() keeps the step
                // from going negative.
                clock.advance(std::max<qint64>(0, t0 + real.elapsed() - clock.now()));
                return out.has_value();
            },
            10000));
        // Shows that the fault itself ended the download and not the inactivity limit.
        QVERIFY(clock.now() - t0 < MediaCache::kInactivityMs);
        QVERIFY(!out->ok());
        if (!error.isEmpty())
            QCOMPARE(out->error(), error);
        if (diskFails)
            QVERIFY2(out->error().startsWith("cannot store m.mp4: "), qPrintable(out->error()));
        QVERIFY(cached().isEmpty());
        host->files.waitForWriter();
        // In the failing-disk row the path is a plain file, so "not a folder" counts as nothing
        // left behind.
        QVERIFY(!QFileInfo(host->files.partialFolder()).isDir() ||
                QDir(host->files.partialFolder()).entryList(QDir::Files).isEmpty());
    }

    // Listeners on a configuration's token go with the work they belong to: a finished run
    // keeps nothing alive, however many passes a failing medium took.
    void runsLeaveNothingOnTheirToken() {
        server.routes["/ok.png"] = {200, "image/png", "P"};
        auto token = AbortToken::make();
        QCOMPARE(download({1, "one", server.url("/ok.png"), 1}, token).value(), QString("one.png"));
        QCOMPARE(download({2, "two", server.url("/missing"), 1}, token).error(), QString("HTTP 404"));
        QCOMPARE(token->listenerCount(), size_t(0));
        // Only this test's own pointer is left; a higher count would mean that some finished
        // callback still holds the token.
        QCOMPARE(token.use_count(), 1L);

        QStringList logs;
        std::optional<bool> result;
        // One warning for each of the six failing passes. The id 0.1 has to appear as written, not
        // with the digits of its binary value.
        for (int i = 0; i < 6; ++i)
            QTest::ignoreMessage(QtWarningMsg, "[app] media download failed: 0.1 HTTP 404");
        downloadMedia(
            cache.get(), {{0.1, "never", server.url("/missing"), 1}}, token, nullptr, &clock,
            [&](const QString& t) { logs << t; }, [&](bool ok) { result = ok; });
        for (int pass = 1; pass <= 5; ++pass) {
            QVERIFY(QTest::qWaitFor([&] { return logs.size() == pass && clock.pending() == 1; }, 5000));
            // Checked on every pass, because a listener added per pass and not removed would show
            // up here as a growing count.
            QVERIFY(token->listenerCount() <= 1);
            clock.advance(clock.nextDue());
        }
        QVERIFY(QTest::qWaitFor([&] { return logs.size() == 6 && clock.pending() == 1; }, 5000));
        QCOMPARE(logs.last(), QString("media download failed: 0.1: HTTP 404")); // the id as written
        token->abort();
        // Checked without waiting: abort() ends the run before it returns.
        QVERIFY(result.has_value() && !*result);
        QCOMPARE(clock.pending(), 0);
        QCOMPARE(token.use_count(), 1L);
    }

    // Hashes become file names only when they are plain names; addresses only when remote.
    void hashesAndAddressesThatCannotBeUsed() {
        QCOMPARE(isFileNameHash("abc_DEF-123"), true);
        // Refused are the empty text, separators, dots, spaces and the device names that Windows
        // reserves in any letter case. Only the whole name counts, so "console" passes.
        for (const char* bad : {"", "../x", "a/b", "a.b", "a b", "con", "NUL", "Com1", "lpt9", "x\\y"})
            QVERIFY2(!isFileNameHash(bad), bad);
        QCOMPARE(isFileNameHash("console"), true);

        server.routes["/p.png"] = {200, "image/png", "P"};
        QStringList logs;
        const std::vector<MediaItem> items = {
            {1, "../../evil", server.url("/p.png"), 1},
            {2, "", "file:///etc/passwd", 0},
            {3, "", "/etc/passwd", 0},
            {4, "", "qrc:/icons/panoply.png", 0},
            {5, "", "HTTPS://cdn.example/a.png", 0},
        };
        QTest::ignoreMessage(QtWarningMsg, "[app] media item refused: 1: hash is not a file name");
        // True, since neither a refused hash nor an item without a hash is a failed download.
        QVERIFY(runPasses(items, AbortToken::make(), nullptr, &logs));
        QCOMPARE(logs, QStringList{"media item refused: 1: hash is not a file name"});
        QCOMPARE(server.hits.value("/p.png"), 0);
        QVERIFY(cached().isEmpty());
        std::optional<std::vector<std::pair<QJsonValue, QString>>> map;
        cache->buildSrcMap(items, [&](auto m) { map = m; });
        QVERIFY(QTest::qWaitFor([&] { return map.has_value(); }));
        // Item 1 cannot be cached but its address is remote, so it is played from there. Items 2
        // to 4 point to local files or resources and are left out; item 5 passes because the
        // scheme is compared without regard to case.
        QCOMPARE(map->size(), size_t(2)); // no local path, no resource, whatever the server says
        QCOMPARE(map->at(0).second, server.url("/p.png"));
        QCOMPARE(map->at(1).second, QString("HTTPS://cdn.example/a.png"));
    }

    // The media folder removed while the player runs (a user, a cleaner, a disk check): the next
    // download makes it again and lands; nothing waits for a reload.
    void mediaFolderRemovedWhileRunning() {
        server.routes["/a"] = {200, "image/png", "A"};
        server.routes["/b"] = {200, "image/png", "B"};
        QVERIFY(download({1, "h1", server.url("/a"), 1}).ok());
        QVERIFY(QDir(appData + "/media").removeRecursively());
        const auto again = download({2, "h2", server.url("/b"), 1});
        QVERIFY2(again.ok(), qPrintable(again.ok() ? QString() : again.error()));
        // h1.png went with the folder, so only the new file is there.
        QCOMPARE(cached(), QStringList{"h2.png"});
    }

    void mediaFolderThatCannotBeMade() {
        // A file where the folder should be: listings and writes fail for good, nothing crashes.
        QDir().mkpath(appData);
        QFile blocker(appData + "/media");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A pattern, because the rest of the message depends on the system.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[media\\] list cache failed"));
        std::optional<std::vector<MediaItem>> missing;
        cache->missing({{1, "h", "u", 0}}, [&](auto r) { missing = r.value(); });
        QVERIFY(QTest::qWaitFor([&] { return missing.has_value(); }));
        // The failed listing is logged and not passed on, so every item counts as missing and the
        // caller still gets a list.
        QCOMPARE(missing->size(), size_t(1)); // as if the cache were empty
    }
};

// Sockets and qWaitFor need an event loop but no window, so a core application is enough and the
// test runs without a display.
QTEST_GUILESS_MAIN(MediaTest)
#include "test_media.moc"
