// The host's services and their limits, and the settings store on top of them, on real files.

#include "Async.h"
#include "JsonText.h"
#include "LocalServices.h"
#include "Log.h"
#include "SettingsStore.h"
#include "SodiumSecretProtector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace panoply;
using namespace panoply::host;

namespace {

// Turns a callback call into a plain return value, so a test can read the answer in line. The
// event loop runs while it waits, which lets queued replies arrive; a callback that answers at
// once ends the wait straight away. After five seconds the process is aborted instead of
// returning, because the callback still refers to the local `out` and a late answer would write to
// a variable that has gone.
template <typename T> Result<T> wait(std::function<void(Callback<T>)> call) {
    std::optional<Result<T>> out;
    call([&](Result<T> r) { out.emplace(std::move(r)); });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 5000))
        qFatal("no answer");
    return std::move(*out);
}

// A missing or unreadable file gives empty bytes, the same as an empty file. The settings tests
// count on this when they compare a file that must not exist with empty content.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, so tests can name nested paths directly. It ends the run with
// qFatal because a QVERIFY here would only return from this helper and let the test go on without
// its file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// Each test drives real services on real files, and nearly all share one temporary folder that
// lives as long as the test object. The services answer through callbacks, so tests either go
// through `wait` or set a flag and spin the event loop until it changes. Warnings a test expects
// are announced with ignoreMessage before the step that causes them; Qt Test fails the test if an
// announced message never comes, so those lines are checks as well.
class HostServicesTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Set anew by init() before each test. `appData` is the root handed to the services, and
    // `outside` is its sibling, where nothing may be written.
    QString appData, outside;

private slots:
    // Runs before every test and every data row. The folder names come from the function name
    // alone, so the rows of one data-driven test share the same folders and see what earlier rows
    // left there.
    void init() {
        appData = tmp.filePath(QString("app-%1").arg(QTest::currentTestFunction()));
        outside = tmp.filePath(QString("outside-%1").arg(QTest::currentTestFunction()));
        QDir().mkpath(appData);
        QDir().mkpath(outside);
    }

    // Pins the text byte for byte: keys sorted with capitals first ("Alpha" before "data"), two
    // spaces per level, empty lists and objects on one line, non-ASCII text left as it is, control
    // characters escaped and no newline at the end.
    void settingsFileFormatIsExact() {
        QJsonObject map;
        map["last_config"] = QJsonObject{
            {"version", 3},
            {"media",
             QJsonArray{QJsonObject{{"url", "http://x/a b.png"}, {"id", 1}, {"hash", "ab"}, {"size", 1.5}}}},
            {"data", QJsonObject{}},
            {"zeta", QJsonArray{}},
            {"Alpha", "引号\"反斜杠\\\n\t\x01"}};
        const QByteArray want = "{\n"
                                "  \"last_config\": {\n"
                                "    \"Alpha\": \"引号\\\"反斜杠\\\\\\n\\t\\u0001\",\n"
                                "    \"data\": {},\n"
                                "    \"media\": [\n"
                                "      {\n"
                                "        \"hash\": \"ab\",\n"
                                "        \"id\": 1,\n"
                                "        \"size\": 1.5,\n"
                                "        \"url\": \"http://x/a b.png\"\n"
                                "      }\n"
                                "    ],\n"
                                "    \"version\": 3,\n"
                                "    \"zeta\": []\n"
                                "  }\n"
                                "}";
        QCOMPARE(json::settingsText(map), want);
        QCOMPARE(json::settingsText(QJsonObject()), QByteArray("{}"));
        QCOMPARE(json::number(0.1), QString("0.1"));
        // The change from plain digits to an exponent lies between the two values tested: 1e20 is
        // still written as 21 digits, 1e21 is not.
        QCOMPARE(json::number(1e21), QString("1e+21"));
        QCOMPARE(json::number(1e15), QString("1000000000000000")); // whole: digits
        QCOMPARE(json::number(1e20), QString("100000000000000000000"));
        // Integers that a double would round are written as they were read.
        QCOMPARE(json::compact(QJsonDocument::fromJson("[5555555555555555555]").array()),
                 QByteArray("[5555555555555555555]"));
        // Half a surrogate pair cannot be written as UTF-8: escaped, it reads back the same.
        const QString lone = QJsonDocument::fromJson(R"(["a\udddd\ud83d\ude00"])").array().at(0).toString();
        // The string holds a lone low half, U+DDDD, and then a proper pair, D83D DE00. Only the
        // lone half is escaped; the pair becomes the four UTF-8 bytes f0 9f 98 80.
        QCOMPARE(json::compact(QJsonArray{lone}), QByteArray("[\"a\\udddd\xf0\x9f\x98\x80\"]"));
        QCOMPARE(QJsonDocument::fromJson(json::compact(QJsonArray{lone})).array().at(0).toString(), lone);
        // Small numbers keep an exponent of at least two digits, so 2.5e-7 comes out as 2.5e-07.
        QCOMPARE(json::number(2.5e-7), QString("2.5e-07"));
        QCOMPARE(json::number(-7), QString("-7"));
        // Keys stay in the order given. A QJsonObject would sort them and put "code" before
        // "type".
        QCOMPARE(json::compactOrdered({{"type", "hello"}, {"code", "A"}, {"version", 0}}),
                 QByteArray("{\"type\":\"hello\",\"code\":\"A\",\"version\":0}"));
    }

    // Follows one settings file through three stores: the first reads plain secrets and seals them
    // on its next save, the second opens them with the same key, and the third holds a different
    // key and must do without them.
    void settingsStoreKeepsSecretsProtectedAndUnknownKeys() {
        LocalStoreService stores(appData);
        SodiumSecretProtector secrets(tmp.filePath("state/key"));
        const QString file = appData + "/settings.json";
        // An earlier version's file: plain secrets, and a key this program does not use.
        writeFile(file, R"({"config": {"server": {"host": "h", "port": 1, "tls": false}, "code": "ABCD1234",
                            "password": "pw-plain", "screen_token": "tok+/="}, "extra": [1, 2]})");
        SettingsStore store(stores.open("settings.json").value(), &secrets);
        bool loaded = false;
        store.load([&] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        // Plain secrets from the older file are still accepted on reading; they are sealed only
        // when the file is next written.
        QCOMPARE(store.get("config").toObject()["password"].toString(), QString("pw-plain"));
        QVERIFY(store.get("last_config").isNull());

        // Only the badge setting changes, yet the save writes the whole document, and that is what
        // replaces the plain password and token on disk.
        QVERIFY(wait<Done>([&](auto cb) { store.set("show_offline_badge", false, cb); }).ok());
        const QByteArray text = readFile(file);
        QVERIFY(!text.contains("pw-plain"));
        QVERIFY(!text.contains("tok+/="));
        // The key this program does not use survives the save, laid out in the same indented form
        // as the rest.
        QVERIFY(text.contains("\"extra\": [\n    1,\n    2\n  ]"));
        QVERIFY(!text.endsWith('\n'));

        // A fresh store reads the protected values back.
        SettingsStore again(stores.open("settings.json").value(), &secrets);
        // The flag must be cleared before each load; left true from the last one, the wait below
        // would end at once and the checks would run on a store that has not loaded.
        loaded = false;
        again.load([&] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        QCOMPARE(again.get("config").toObject()["screen_token"].toString(), QString("tok+/="));
        // The fallback is the opposite of the expected value, so a missing setting fails the check
        // instead of passing by accident. Later tests use the same trick.
        QCOMPARE(again.get("show_offline_badge").toBool(true), false);

        // Another account's key cannot open them: the values count as absent, nothing breaks.
        SodiumSecretProtector stranger(tmp.filePath("other/key"));
        QVERIFY(stranger.protect("x").ok()); // makes that account's key
        SettingsStore foreign(stores.open("settings.json").value(), &stranger);
        loaded = false;
        // One warning is expected for each sealed value. Both must be announced before load()
        // starts, since the messages come while it runs.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^\\[app\\] settings: stored password cannot be unprotected"));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("^\\[app\\] settings: stored screen_token cannot be unprotected"));
        foreign.load([&] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        QVERIFY(!foreign.get("config").toObject().contains("password"));
        // A value that cannot be opened is dropped on its own; the plain fields beside it in
        // "config" are still there.
        QCOMPARE(foreign.get("config").toObject()["code"].toString(), QString("ABCD1234"));
    }

    // Empty content stands for no file at all. That row has to come first: the rows share a
    // folder, and the others leave a settings file and a .bad copy behind, which would break its
    // checks.
    void damagedOrMissingSettingsStartEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not json") << QByteArray("{{{ nope");
        QTest::newRow("a list") << QByteArray("[1, 2]");
    }
    void damagedOrMissingSettingsStartEmpty() {
        QFETCH(QByteArray, content);
        LocalStoreService stores(appData);
        const QString file = appData + "/settings.json";
        // The later rows overwrite the settings file that the row before them saved, so each
        // starts from its own damaged content.
        if (!content.isEmpty())
            writeFile(file, content);
        SettingsStore store(stores.open("settings.json").value(), nullptr);
        bool loaded = false;
        store.load([&] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        QVERIFY(store.get("config").isNull());
        QCOMPARE(readFile(file), content); // untouched until the first save
        QVERIFY(wait<Done>([&](auto cb) { store.set("show_offline_badge", true, cb); }).ok());
        QCOMPARE(readFile(file), QByteArray("{\n  \"show_offline_badge\": true\n}"));
        // What could not be read is kept for an operator, once, beside the new file.
        QCOMPARE(QFile::exists(file + ".bad"), !content.isEmpty());
        // For the missing file both sides are empty. The "a list" row also shows that a new copy
        // replaces an older one, since the "not json" row has already left a .bad file in this
        // folder.
        QCOMPARE(readFile(file + ".bad"), content);
        // By now the settings file is good. A second save must not set it aside as well, or the
        // damaged content kept for the operator would be lost.
        QVERIFY(wait<Done>([&](auto cb) { store.set("show_offline_badge", false, cb); }).ok());
        QCOMPARE(readFile(file + ".bad"), content);
    }

    // A read that fails for a passing reason is tried again, not taken for a damaged file.
    void passingReadFailureIsRetried() {
        // A store file held in memory whose first two reads fail and whose third succeeds. It
        // counts reads and set-aside calls, so the test can tell a retry from a file given up as
        // damaged.
        struct Flaky : StoreFile {
            int reads = 0, asides = 0;
            QByteArray written;
            void read(Callback<QByteArray> done) override {
                ++reads;
                // Answers on a later turn of the event loop, as real file work would. `reads` is
                // looked at when the answer is sent, and the store asks again only after a
                // failure, so answers 1 and 2 fail and answer 3 carries the settings.
                QTimer::singleShot(0, [this, done] {
                    if (reads < 3)
                        done(fail("cannot read settings.json: sharing violation"));
                    else
                        done(QByteArray(R"({"show_offline_badge": false})"));
                });
            }
            void write(const QByteArray& bytes, Callback<Done> done) override {
                written = bytes;
                done(Done{});
            }
            void keepAside(const QString&, Callback<Done> done) override {
                ++asides;
                done(Done{});
            }
        };
        auto flaky = std::make_shared<Flaky>();
        // Time moves only when the test calls advance(), so the retry delay costs no real waiting
        // and no retry can start early.
        ManualTimers clock;
        SettingsStore store(flaky, nullptr, &clock);
        bool loaded = false;
        // Each announcement covers a single message, so the same text is announced twice, once per
        // failed read.
        QTest::ignoreMessage(QtWarningMsg,
                             "[app] settings: cannot read settings.json: sharing violation; trying again");
        QTest::ignoreMessage(QtWarningMsg,
                             "[app] settings: cannot read settings.json: sharing violation; trying again");
        store.load([&] { loaded = true; });
        // Waiting for the read count alone is not enough: the failure arrives a turn later, and
        // the retry timer exists only after that. Moving the clock before then would leave the
        // retry unfired.
        QVERIFY(QTest::qWaitFor([&] { return flaky->reads == 1 && clock.pending() == 1; }));
        clock.advance(SettingsStore::kReadRetryMs);
        QVERIFY(QTest::qWaitFor([&] { return flaky->reads == 2 && clock.pending() == 1; }));
        // After two failures the store must still be waiting; reporting itself loaded now would
        // present empty settings as the real ones.
        QVERIFY(!loaded);
        clock.advance(SettingsStore::kReadRetryMs);
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        QCOMPARE(store.get("show_offline_badge").toBool(true), false);
        // A save is the moment when a damaged file would be set aside, so one is made before the
        // count is checked.
        QVERIFY(wait<Done>([&](auto cb) { store.set("x", 1, cb); }).ok());
        QCOMPARE(flaky->asides, 0); // it was read in the end: nothing to keep aside
    }

    // A damaged secret key is replaced, so saving works again; the sealed values it held are
    // gone either way.
    void damagedSecretKeyIsReplaced() {
        const QString keyPath = tmp.filePath("state-damaged/key");
        writeFile(keyPath, "short");
        SodiumSecretProtector secrets(keyPath);
        // Opening a value with the damaged key fails. The warning is announced only after this
        // line, so it has to come from protect(), which is where the new key is made.
        QVERIFY(!secrets.unprotect("sealed:v1:AAAA").ok());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[secrets\\] the secret key is damaged"));
        auto sealed = secrets.protect("pw");
        QVERIFY(sealed.ok());
        // The new key is 32 bytes long, in place of the 5 bytes written above.
        QCOMPARE(QFileInfo(keyPath).size(), 32);
        // Keeps only the two read bits for group and others and expects neither to be set.
        QCOMPARE(QFileInfo(keyPath).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // A second protector has to read the key from disk, which shows that the new key was
        // stored and not merely held in memory by the first.
        SodiumSecretProtector again(keyPath);
        QCOMPARE(again.unprotect(sealed.value()).value(), QString("pw"));
    }

    // Pieces of downloads that a crash left behind are cleared when the service starts.
    void leftoverPiecesClearedAtStart() {
        writeFile(appData + "/.partial/123-1.part", "half a picture");
        writeFile(appData + "/media/keep.png", "P");
        LocalFileService files(appData);
        // The clearing is done by the service's writer, so the folder may be looked at only once
        // that has finished.
        files.waitForWriter();
        QVERIFY(QDir(appData + "/.partial").entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(QFile::exists(appData + "/media/keep.png"));
    }

    // Whatever a server sent, one log line stays one line.
    void logLinesCannotBeForged() {
        // Covers line feed, carriage return, the Unicode line separator U+2028, the escape
        // character that starts terminal sequences, and tab. Each turns into visible text, so
        // "[app] forged" cannot begin a line of its own.
        QCOMPARE(log::oneLine("bad: x\n[app] forged\r\u2028y\x1b[2J\tz"),
                 QString("bad: x\\n[app] forged\\r\\u2028y\\u001b[2J\\tz"));
        QTest::ignoreMessage(QtWarningMsg, "[ws] bad message: a\\nb");
        // The raw newline goes in here and the expected message has it escaped, so warn() does the
        // escaping itself and callers need not.
        log::warn("[ws] bad message: a\nb");
    }

    // A change made while a write runs goes into the next write, and the next write must come
    // even when the store goes first (a reload, the panel's exit pressed at once): the file then
    // holds the later change, before the service lets the process end or a new store reads it.
    void laterChangeIsWrittenWhenTheStoreGoes() {
        const QString file = appData + "/settings.json";
        QFile::remove(file);
        {
            // The order of the scopes is the test: the first store goes while its write may still
            // be running, a second store reads through the same service, and only then does the
            // service go. The file is read directly after that.
            LocalStoreService stores(appData);
            {
                SettingsStore store(stores.open("settings.json").value(), nullptr);
                bool loaded = false;
                store.load([&] { loaded = true; });
                QVERIFY(QTest::qWaitFor([&] { return loaded; }));
                store.set("show_offline_badge", true);  // the write under way
                store.set("show_offline_badge", false); // waits for it
            }
            // Opened straight after the first store has gone, with no wait between. Its read must
            // come after both writes, or it would find true or no file at all.
            SettingsStore next(stores.open("settings.json").value(), nullptr);
            bool loaded = false;
            next.load([&] { loaded = true; });
            QVERIFY(QTest::qWaitFor([&] { return loaded; }));
            QCOMPARE(next.get("show_offline_badge").toBool(true), false);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).object().value("show_offline_badge").toBool(true), false);
    }

    // A failed save is told to the caller and logged, but the new value stays in memory, so the
    // running program keeps using it.
    void failedSaveIsReportedAndTheChangeKept() {
        LocalStoreService stores(appData);
        QDir().mkpath(appData + "/settings.json/blocked"); // a folder where the file should be
        SettingsStore store(stores.open("settings.json").value(), nullptr);
        bool loaded = false;
        store.load([&] { loaded = true; });
        // Loading must still answer when the file cannot be read; otherwise everything waiting for
        // the settings would hang.
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[app\\] settings save failed"));
        QVERIFY(!wait<Done>([&](auto cb) { store.set("show_offline_badge", false, cb); }).ok());
        QCOMPARE(store.get("show_offline_badge").toBool(true), false);
        // A store is opened by a bare file name. A name with a folder in it is refused, whether it
        // leads out of the app folder or further into it.
        QVERIFY(!stores.open("../settings.json").ok());
        QVERIFY(!stores.open("a/b.json").ok());
    }

    void fileServiceStaysInsideAppData_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("absolute") << "/etc/passwd";
        // Spells out the name that init() gives to `outside`, so this row has to change whenever
        // the test function is renamed.
        QTest::newRow("parent") << "../outside-fileServiceStaysInsideAppData/x";
        // Climbs two levels after entering one. Unchecked, it would reach "x" directly in the
        // temporary folder, the file looked for at the end of the test.
        QTest::newRow("parent inside") << "media/../../x";
        QTest::newRow("backslashes") << "..\\..\\x";
        QTest::newRow("drive letter") << "C:/Windows/x";
        QTest::newRow("encoded dots") << "%2e%2e/x";
        QTest::newRow("control character") << QString("media/a\nb");
        QTest::newRow("link out") << "escape/x";
        QTest::newRow("dangling link") << "dangling/x";
    }
    void fileServiceStaysInsideAppData() {
        QFETCH(QString, path);
        LocalFileService files(appData);
        // The links remain from the first row on; later calls fail because the link is already
        // there, which does no harm, so the result is not checked.
        QFile::link(outside, appData + "/escape");
        QFile::link(tmp.filePath("nowhere"), appData + "/dangling");
        QVERIFY(!wait<Done>([&](auto cb) { files.write(path, "x", cb); }).ok());
        QVERIFY(!wait<Done>([&](auto cb) { files.makeDirs(path, cb); }).ok());
        // A path outside must give an error, not the answer "false": a caller has to be able to
        // tell a refused path from a file that is not there.
        QVERIFY(!wait<bool>([&](auto cb) { files.exists(path, cb); }).ok());
        QVERIFY(!wait<Done>([&](auto cb) { files.remove(path, cb); }).ok());
        // The refusal changed nothing outside.
        QVERIFY(QDir(outside).isEmpty());
        QVERIFY(!QFile::exists(tmp.filePath("x")));
    }

    void fileServiceWorksInside() {
        LocalFileService files(appData);
        QVERIFY(wait<Done>([&](auto cb) { files.makeDirs("media/sub", cb); }).ok());
        QVERIFY(wait<Done>([&](auto cb) { files.write("media/a.bin", "12345", cb); }).ok());
        QCOMPARE(wait<qint64>([&](auto cb) { files.size("media/a.bin", cb); }).value(), 5);
        QVERIFY(wait<bool>([&](auto cb) { files.exists("media/a.bin", cb); }).value());
        auto entries = wait<std::vector<FileEntry>>([&](auto cb) { files.list("media", cb); }).value();
        // The two entries are the file and the folder "sub", so list() reports folders too.
        QCOMPARE(entries.size(), size_t(2));
        QVERIFY(wait<bool>([&](auto cb) { files.exists("", cb); }).value()); // the folder itself
        QVERIFY(wait<Done>([&](auto cb) { files.remove("media/a.bin", cb); }).ok());
        // Here the path is allowed and the file is simply gone, so the call succeeds and its value
        // is false.
        QVERIFY(!wait<bool>([&](auto cb) { files.exists("media/a.bin", cb); }).value());
    }

    // Work that ends on a worker thread just as its answer is being set up answers once (Qt's
    // own continuation ran twice now and then there, and crashed); an owner that goes first
    // hears nothing.
    void workAnswersExactlyOnce() {
        // The overlap of work ending and its answer being set up is rare, so it takes many tries
        // to meet it.
        const int calls = 20000;
        std::vector<int> answers(calls, 0);
        // Declared after `answers`, so it is destroyed first: if the test ends early, answers
        // still on their way are dropped before the vector they would count into goes.
        QObject owner;
        for (int i = 0; i < calls; ++i) {
            runThen(&owner, [i] { return i; }, [&answers](int i) { ++answers[size_t(i)]; });
            // Delivers answers now and then while more work is still being started, so that both
            // happen side by side.
            if (i % 1000 == 0)
                QCoreApplication::processEvents();
        }
        QVERIFY(QTest::qWaitFor([&] { return std::count(answers.begin(), answers.end(), 0) == 0; }, 120000));
        // The wait above ends when nobody is left without an answer. This short extra time lets a
        // second answer arrive, which the exact count below would then show.
        QTest::qWait(20);
        QCOMPARE(std::count(answers.begin(), answers.end(), 1), calls);

        bool late = false;
        {
            LocalFileService gone(appData);
            // The service is destroyed before the event loop runs again, so the answer has no
            // chance to be delivered first. The wait below gives a stray one time to show up.
            gone.exists("", [&](Result<bool>) { late = true; });
        }
        QTest::qWait(100);
        QVERIFY(!late);
    }

    void mediaUrlsOnlyBelowMedia() {
        LocalMediaUrls urls(appData);
        writeFile(appData + "/media/ab.jpg", "x");
        // The file really exists, so the two refusals that name it are about where it lies and not
        // about a missing file.
        writeFile(appData + "/settings.json", "{}");
        QFile::link(outside, appData + "/media/out");
        QVERIFY(urls.mediaUrl(appData + "/media/ab.jpg").ok());
        QVERIFY(urls.mediaUrl(appData + "/media/ab.jpg").value().startsWith("file://"));
        QVERIFY(!urls.mediaUrl(appData + "/settings.json").ok());
        QVERIFY(!urls.mediaUrl(appData + "/media/../settings.json").ok());
        QVERIFY(!urls.mediaUrl(appData + "/media").ok());
        // By its text this path is below media, but "out" is a link to the outside folder. Links
        // must be followed before deciding.
        QVERIFY(!urls.mediaUrl(appData + "/media/out/x").ok());
        QVERIFY(!urls.mediaUrl("media/ab.jpg").ok());
        // Shares and look-alike folders are refused on their text alone.
        for (const QString& other : {QString("//host/share/media/ab.jpg"), QString("\\\\host\\share\\ab.jpg"),
                                     appData + "/media-old/ab.jpg", appData + "/mediaab.jpg"})
            QVERIFY2(!urls.mediaUrl(other).ok(), qPrintable(other));
    }

    // A paused body is held back by the transport, not gathered in memory: after a pause the
    // next piece is no bigger than the read buffer, whatever the body's size.
    void pausedBodyStaysSmall() {
        // 24 MiB, or 25,165,824 bytes: far more than the 2 MiB allowed in one piece at the end, so
        // a body gathered during the pause would stand out.
        const QByteArray body(24 << 20, 'z');
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                s->readAll();
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\n\r\n");
                s->write(body);
            });
        });
        NetworkHttpService http(tmp.filePath("state-pause"));
        HttpReply* reply =
            http.request({"GET", QString("http://127.0.0.1:%1/big").arg(server.serverPort()), {}, {}})
                .value();
        // `largestAfterPause` also marks the phase: 0 until the body is resumed, -1 once it is
        // resumed, then the size of the largest piece since.
        qint64 total = 0, largestAfterPause = 0;
        bool paused = false, done = false;
        connect(reply, &HttpReply::chunk, this, [&](const QByteArray& b) {
            total += b.size();
            if (!paused && total > 0 && largestAfterPause == 0) {
                // The first piece starts the pause. Pieces already on their way while paused still
                // count towards the total but not towards the largest size, because the mark is
                // still 0.
                paused = true;
                reply->setPaused(true);
                QTimer::singleShot(1000, this, [&] {
                    // Set before resuming, so a piece delivered from within setPaused(false) is
                    // measured too.
                    largestAfterPause = -1;
                    reply->setPaused(false);
                });
            } else if (largestAfterPause != 0) {
                largestAfterPause = std::max(largestAfterPause, qint64(b.size()));
            }
        });
        connect(reply, &HttpReply::finished, this, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        // Holding the body back must not lose any of it: all the bytes arrive in the end.
        QCOMPARE(total, qint64(body.size()));
        QVERIFY2(largestAfterPause <= (2 << 20), qPrintable(QString::number(largestAfterPause)));
        delete reply;
    }

    void httpServiceSchemesAndCookies() {
        const QString local = tmp.filePath("state-cookies");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray seenRequests;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                // Gathers the text of all requests over both connections, so the test can look for
                // the cookie afterwards.
                seenRequests += s->readAll();
                s->write(
                    "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Max-Age=3600\r\nContent-Length: 2\r\n\r\nok");
                // Closes once the waiting bytes are sent, so the second request needs a new
                // connection and the cookie has to come from the jar.
                s->disconnectFromHost();
            });
        });
        {
            NetworkHttpService http(local);
            QVERIFY(QFile::exists(local + "/.cookies")); // created empty at start
            // Other schemes are refused by request() itself: the result is an error and there is
            // no reply object to wait for or delete.
            QVERIFY(!http.request({"GET", "ftp://127.0.0.1/x", {}, {}}).ok());
            QVERIFY(!http.request({"GET", "file:///etc/passwd", {}, {}}).ok());
            const QString url = QString("http://127.0.0.1:%1/").arg(server.serverPort());
            // The first round receives the cookie and the second sends it back.
            for (int i = 0; i < 2; ++i) {
                HttpReply* reply = http.request({"GET", url, {}, {}}).value();
                QByteArray body;
                bool done = false;
                connect(reply, &HttpReply::chunk, [&](const QByteArray& b) { body += b; });
                connect(reply, &HttpReply::finished, [&] { done = true; });
                QVERIFY(QTest::qWaitFor([&] { return done; }, 5000));
                QCOMPARE(reply->status(), 200);
                QCOMPARE(body, QByteArray("ok"));
                // The two handlers refer to `body` and `done`, which end with this round, so the
                // reply has to go before them.
                delete reply;
            }
            QVERIFY(seenRequests.contains("Cookie: sid=abc")); // sent back on the second request
            // The jar saves some time after the cookie arrives, so the file is polled instead of
            // read once. The cookie has a Max-Age; without one it would be a session cookie, with
            // no date to outlive the program.
            QVERIFY(QTest::qWaitFor([&] { return readFile(local + "/.cookies").contains("sid=abc"); }, 3000));
        }
        // A new service loads the stored cookies.
        NetworkHttpService again(local);
        // The first service has gone, so this cookie can only have come from the file.
        QCOMPARE(again.network()
                     ->cookieJar()
                     ->cookiesForUrl(QUrl(QString("http://127.0.0.1:%1/").arg(server.serverPort())))
                     .size(),
                 1);
    }

    // Expired cookies are neither loaded nor kept: a file that held them is written again
    // without them.
    void expiredCookiesAreDropped() {
        const QString local = tmp.filePath("state-expired");
        QDir().mkpath(local);
        QFile f(local + "/.cookies");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One cookie per line, in the form of a Set-Cookie header with its domain and path written
        // out. The file must be closed before the service starts, so that the text is on disk when
        // the jar loads it.
        f.write("old=1; expires=Wed, 01 Jan 2020 00:00:00 GMT; domain=127.0.0.1; path=/\n"
                "live=2; expires=Fri, 01 Jan 2100 00:00:00 GMT; domain=127.0.0.1; path=/\n");
        f.close();
        NetworkHttpService http(local);
        const auto cookies = http.network()->cookieJar()->cookiesForUrl(QUrl("http://127.0.0.1/"));
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies[0].name(), QByteArray("live"));
        // No cookie is set in this test, so loading alone must cause the file to be written again.
        QVERIFY(QTest::qWaitFor([&] { return !readFile(local + "/.cookies").contains("old=1"); }, 3000));
        QVERIFY(readFile(local + "/.cookies").contains("live=2"));
    }

    // Saves land in the order they were asked for: after many quick changes the file holds the
    // last state, once the jar has gone (which waits for its writes).
    void cookiesAreSavedInOrder() {
        const QString path = tmp.filePath("ordered/.cookies");
        const QUrl url("http://127.0.0.1/");
        // Later rounds start from the file the round before left, so a jar that loads an old
        // cookie is covered as well.
        for (int round = 0; round < 3; ++round) {
            {
                PersistentCookieJar jar(path);
                for (int i = 0; i <= 300; ++i) {
                    // The same name is replaced each time, with a value that varies from no
                    // padding to 3000 extra bytes (i % 7 * 500). If saves could overlap, a long
                    // older one might finish after a short newer one and win.
                    QNetworkCookie c("n", QByteArray::number(i) + QByteArray(i % 7 * 500, 'x'));
                    c.setExpirationDate(QDateTime::currentDateTime().addDays(1));
                    jar.setCookiesFromUrl({c}, url);
                    jar.saveNow();
                }
            }
            const QByteArray kept = readFile(path);
            // The last change is i = 300, so the file must begin with that value. The failure text
            // is cut to 20 bytes because the padded value is over 3000 long.
            QVERIFY2(kept.startsWith("n=300"), kept.left(20).constData());
        }
    }
};

// Runs with an event loop but without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(HostServicesTest)
#include "test_host_services.moc"
