// The panoply-render command: arguments, media lists, layout output, determinism.

#include "TestSupport.h"

#include <QJsonArray>
#include <QProcess>

using testsupport::obj;

// Runs the panoply-render executable as a child process and judges it by its exit status, error
// text, standard output, saved picture and layout JSON. write() puts input documents into one
// temporary directory that all tests of the class share, and render() starts the tool and hands
// back status and error text; cases that read standard output drive a QProcess of their own. Files
// stay between tests, and writing a name again replaces its content. The statuses told apart are 0
// for success, 1 for findings of a check, 2 for bad arguments or input, and 3 for no display.
class RenderToolTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // The outcome of one run: code is the exit status, or -1 when the process crashed, and err is
    // what it wrote to standard error.
    struct Run {
        int code;
        QString err;
    };
    Run render(const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), args);
        // The limit is two minutes. waitForFinished also returns false when the program cannot be
        // started, so a wrong tool path ends here too, and qFatal stops the whole test program
        // rather than one case.
        if (!p.waitForFinished(120000))
            qFatal("render tool hung");
        // exitCode() means nothing after a crash, so -1 stands in for it; no test expects -1, and
        // a crash cannot pass for an orderly 2 or 3.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    QString write(const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        // Opening with WriteOnly truncates, so a shorter text leaves no tail of an older one. The
        // data is flushed when f is destroyed on return, before the caller can start the tool on
        // it.
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(name));
        return f.fileName();
    }

private slots:
    // Qt calls this once before the rows run, when the files need not exist yet. The rows
    // therefore hold only paths, and the test body creates the files.
    void badArgumentsExitWithTwo_data() {
        QTest::addColumn<QStringList>("args");
        const QString ok = dir.filePath("ok.json");
        QTest::newRow("no scene") << QStringList{"--out", "x.png"};
        QTest::newRow("no out") << QStringList{"--scene", ok};
        QTest::newRow("unknown flag") << QStringList{"--scene", ok, "--out", "x.png", "--colour", "red"};
        QTest::newRow("bad size") << QStringList{"--scene", ok, "--out", "x.png", "--size", "big"};
        QTest::newRow("bad dpr") << QStringList{"--scene", ok, "--out", "x.png", "--dpr", "0"};
        QTest::newRow("bad at") << QStringList{"--scene", ok, "--out", "x.png", "--at", "-1"};
        QTest::newRow("missing value") << QStringList{"--scene"};
        QTest::newRow("scene not json") << QStringList{"--scene", dir.filePath("bad.json"), "--out", "x.png"};
        QTest::newRow("missing scene file")
            << QStringList{"--scene", dir.filePath("none.json"), "--out", "x.png"};
        // ok.json holds an object, which is a valid scene but not the array that --media needs, so
        // this row fails on the media list alone.
        QTest::newRow("media not a list") << QStringList{"--scene", ok, "--media", ok, "--out", "x.png"};
    }
    void badArgumentsExitWithTwo() {
        QFETCH(QStringList, args);
        // Written again for every row, including those that do not use them. none.json is
        // deliberately absent from this list, since its row is about a file that does not exist.
        write("ok.json", "{}");
        write("bad.json", "{not json");
        const Run r = render(args);
        QCOMPARE(r.code, 2);
        // The prefix shows that the tool itself explained the refusal; a bare status of 2 would
        // not be enough.
        QVERIFY2(r.err.contains("panoply-render:"), qPrintable(r.err));
    }

    // Help is an answer, not an error; without a display the tool says so instead of aborting.
    void helpAndNoDisplay() {
        QProcess help;
        help.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--help"});
        QVERIFY(help.waitForFinished(30000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().startsWith("usage: panoply-render --scene FILE [--media FILE]"));

        write("ok.json", "{}");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three variables have to go: the first two name a display server, and QT_QPA_PLATFORM
        // could select a platform plugin that needs none, in which case the run would not end with
        // 3.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        const Run r = render({"--scene", dir.filePath("ok.json"), "--out", dir.filePath("x.png")}, env);
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("no display to render on"), qPrintable(r.err));
    }

    // --check needs no display: findings on standard output with their places, as text or JSON,
    // exit status 1 when there is any, 0 for a clean document.
    void checkWithoutRendering() {
        write("m.json", R"j([{"id": "a.png", "src": "a.png"}])j");
        // The expected columns below count from 1 in the second line of this text. A bad value is
        // reported where the value starts (column 33, the quote of "b.png") and an unknown field
        // where its key starts (column 42), so changing the spacing here moves both.
        const QString scene = write("check.json", R"j({"components": [
  {"type": "image", "media_id": "b.png", "radus": 0.1}]})j");
        // The environment stays set on p, so the later runs that reuse this QProcess also go
        // without DISPLAY.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL),
                {"--check", "--scene", scene, "--media", dir.filePath("m.json")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 scene + ":2:33: components[0].media_id: media id \"b.png\" is not in the media list\n" +
                     scene +
                     ":2:42: components[0].radus: unknown field \"radus\"; did you mean \"radius\"?\n");

        // The same scene without --media: its folder has no media/ beside it, so only the misspelt
        // field remains of the two findings.
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", scene, "--format", "json"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        const QJsonObject out = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(out["findings"].toArray().size(), 1); // no media list, no media check
        // Indexing a missing element gives an undefined value whose toInt() is 0, so an empty list
        // fails the comparison instead of crashing.
        QCOMPARE(out["findings"][0]["line"].toInt(), 2);
        QCOMPARE(out["findings"][0]["column"].toInt(), 42);

        const QString clean = write("clean.json", R"j({"components": [{"type": "text", "content": "x"}]})j");
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", clean});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        // Fine, and what was not checked.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 clean + ": ok (its media ids were not checked: no media/ folder beside it, and no --media)\n");

        // Beside a media/ folder (what the development server serves), without --media: a
        // picture that is not there is named, and the check fails; a file that is not JSON is 2.
        QVERIFY(QDir(dir.path()).mkpath("served/media"));
        // An empty file is enough, as the check goes by the file's presence and does not complain
        // about its content. The temporary QFile closes at the end of the statement.
        QVERIFY(QFile(dir.filePath("served/media/here.png")).open(QIODevice::WriteOnly));
        const QString served = write("served/scene.json", R"j({"components": [
  {"type": "image", "media_id": "here.png"}, {"type": "image", "media_id": "gone.png"}]})j");
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", served});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        // Only the second component is named. Its object starts 43 columns after the first one, so
        // its media id is at 33 + 43 = 76.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 served + ":2:76: components[1].media_id: media id \"gone.png\" is not in " +
                     QDir::toNativeSeparators(dir.filePath("served/media")) + "/\n");
        // The array and the object are left open. Status 2 keeps a document that cannot be parsed
        // apart from one that parses and has findings, which is 1.
        const QString broken = write("broken.json", "{\"components\": [");
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", broken});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);

        // A finding that does not change what the screen shows is a warning: printed, and the
        // check passes. One that does still fails it.
        const QString meant = write("meant.json", R"j({"components": [
  {"type": "marquee", "texts": ["x"], "direction": " LEFT "}]})j");
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", meant});
        QVERIFY(p.waitForFinished(30000));
        const QString said = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        // Only the start and one later phrase are compared, which leaves the wording between them
        // free to change. The position is that of the value, quote included.
        QVERIFY2(said.startsWith(meant + ":2:52: components[0].direction: warning: \" LEFT \" is not one of"),
                 qPrintable(said));
        QVERIFY2(said.contains("read as \"left\", which it names"), qPrintable(said));
        const QString other = write("other.json", R"j({"components": [
  {"type": "marquee", "texts": ["x"], "direction": " RIGHT "}]})j");
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", other, "--format", "json"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1); // read as "left": not what it says
        const QJsonObject found = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        // The severity is what turns the status from 0 to 1: the same kind of slip in the same
        // field was a warning in the case before.
        QCOMPARE(found["findings"][0]["severity"].toString(), QString("error"));
    }

    void rendersWithLayoutReportsAndWarnings() {
        // The picture is 2:1 and the output 320 x 200. Covering it takes the larger of 320/40 = 8
        // and 200/20 = 10, so the picture becomes 400 x 200 and overhangs by (400 - 320) / 2 = 40
        // on each side.
        QImage pic(40, 20, QImage::Format_RGB32);
        pic.fill(Qt::blue);
        QVERIFY(QDir(dir.path()).mkpath("pics"));
        QVERIFY(pic.save(dir.filePath("pics/blue.png")));
        // The src paths are relative and the tool is not started in this directory, so the blue
        // pixel below depends on their being resolved from the list's own folder. The second entry
        // has no file, but the scene does not use it.
        const QString media = write(
            "media.json", R"([{"id": 3, "src": "pics/blue.png"}, {"id": "x", "src": "pics/missing.png"}])");
        const QString scene = write("scene.json", R"({
            "background": {"type": "image", "image": {"media_id": 3}},
            "components": [{"id": "k", "type": "kaleidoscope"}]
        })");
        const QString out = dir.filePath("out.png"), layout = dir.filePath("layout.json");
        const Run r = render(
            {"--scene", scene, "--media", media, "--size", "320x200", "--out", out, "--layout", layout});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QImage img(out);
        QCOMPARE(img.size(), QSize(320, 200));
        PIXEL_NEAR(img, 160, 100, 0x0000ff);

        QFile f(layout);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        const QJsonArray comps = doc["components"].toArray();
        // The background counts as an entry of the layout, while the component of unknown type
        // gets none and shows up only under warnings.
        QCOMPARE(comps.size(), 1);
        const QJsonObject bg = comps[0].toObject();
        QCOMPARE(bg["type"].toString(), QString("background"));
        // Cover-fit of 40 x 20 into 320 x 200: 400 x 200, centred.
        QCOMPARE(bg["x"].toDouble(), -40.0);
        QCOMPARE(bg["width"].toDouble(), 400.0);
        QCOMPARE(bg["height"].toDouble(), 200.0);
        QCOMPARE(bg["visible"].toBool(), true);
        // Empty although pics/missing.png does not exist: an entry of the media list that nothing
        // refers to is not reported.
        QCOMPARE(doc["reports"].toArray().size(), 0);
        QCOMPARE(doc["warnings"].toArray(), QJsonArray{"[scene] unknown component type: kaleidoscope"});
    }

    // A scheduled configuration: the checker finds its faults where they are, --timeline lists a
    // day's changes with the clocks' change in them, and --when renders what shows then (the
    // spring gap's 02:30 is 03:00, inside the entry).
    void scheduledConfigurations() {
        // The fixture is shared by the three modes below, and the expected lines quote its
        // positions, so an edit that moves its text has to be matched here.
        const QString scene = QStringLiteral(PANOPLY_FIXTURES "/scheduled.json");
        QProcess p;
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--check", "--scene", scene});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        // The overlap alone is a warning; the other two findings give the status 1. Skipping empty
        // parts drops the piece after the last newline, so the list has to match finding for
        // finding.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{scene + ":3:14: schedule: warning: entries \"night\" and \"twin\" have the same priority "
                                      "and overlap: the first listed shows",
                              scene + ":8:71: schedule.entries[1].data.components[0].media_id: media id \"gone.png\" is "
                                      "not in the media list",
                              scene + ":10:42: schedule.entries[2].windows[0]: \"from\" and \"to\" must be times "
                                      "\"HH:MM\" or \"HH:MM:SS\""}));

        // The timeline ends with 0 for the same document that the check rejects. The offset goes
        // from +01:00 to +02:00 within entry "night", so 01:00 to 04:00 is two hours of real time,
        // not three.
        p.start(QStringLiteral(PANOPLY_RENDER_TOOL), {"--timeline", "2027-03-28", "--scene", scene});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 QString("2027-03-28 in Europe/Berlin\n"
                         "2027-03-28T00:00:00+01:00  display off (a power window)\n"
                         "2027-03-28T00:30:00+01:00  the document's own scene\n"
                         "2027-03-28T01:00:00+01:00  entry \"night\"\n"
                         "2027-03-28T04:00:00+02:00  entry \"twin\"\n"
                         "2027-03-28T05:00:00+02:00  the document's own scene\n"
                         "2027-03-28T23:00:00+02:00  display off (a power window)\n"));

        const QString out = dir.filePath("when.png");
        // Each time is paired with the colour at the same index: red within "night", green within
        // "twin", black in the power window after 23:00, and 0x203040 on the next day at noon.
        const QStringList whens{"2027-03-28T02:30", "2027-03-28T04:30", "2027-03-28T23:30", "2027-03-29T12:00"};
        const QList<int> colours{0xff0000, 0x00ff00, 0x000000, 0x203040};
        for (int i = 0; i < whens.size(); ++i) {
            // Every round overwrites the same file. Neighbouring colours differ, so a picture left
            // over from the round before would fail the pixel test.
            const Run r = render({"--scene", scene, "--when", whens[i], "--size", "160x90", "--out", out});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            PIXEL_NEAR(QImage(out), 150, 5, colours[i]);
        }
        // A valid --when does not replace --out, while a time that cannot be read counts as a bad
        // argument and gives 2.
        QVERIFY(render({"--scene", scene, "--when", "2027-03-28T02:30"}).err.contains("--out is required"));
        QCOMPARE(render({"--scene", scene, "--when", "at noon", "--out", out}).code, 2);
    }

    // No media list is given, so media id 1 leads nowhere. The rendering still succeeds, and the
    // fault is handed on through the layout's reports, unlike --check, where a missing picture
    // fails the run.
    void reportedErrorsAreListedNotFatal() {
        const QString scene =
            write("missing.json", R"({"background": {"type": "image", "image": {"media_id": 1}}})");
        const QString out = dir.filePath("m.png"), layout = dir.filePath("m.json");
        const Run r = render({"--scene", scene, "--out", out, "--layout", layout});
        QCOMPARE(r.code, 0);
        QFile f(layout);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).object()["reports"].toArray(),
                 QJsonArray{"background image media missing"});
    }

    void textEntriesListTheirMeasuredSizes() {
        const QString scene = write("text.json", R"({"components": [
            {"id": 5, "type": "text", "content": "你好 Panoply", "x": 0.1, "y": 0.2, "rotation": 90, "opacity": 0.5,
             "box": {"type": "color", "padding": {"x": 0.01, "y": 0.01}}},
            {"id": "clock", "type": "datetime", "visible": true}
        ]})");
        const QString layout = dir.filePath("text-layout.json");
        // The 1000 x 500 size matters to the padding comparisons further down, which expect whole
        // pixels.
        QCOMPARE(render({"--scene", scene, "--size", "1000x500", "--out", dir.filePath("t.png"), "--layout",
                         layout})
                     .code,
                 0);
        QFile f(layout);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray comps = QJsonDocument::fromJson(f.readAll()).object()["components"].toArray();
        QCOMPARE(comps.size(), 2);
        const QJsonObject t = comps[0].toObject();
        QCOMPARE(t["type"].toString(), QString("text"));
        // The id keeps its JSON type: toInt() on the string "5" would give 0.
        QCOMPARE(t["id"].toInt(), 5);
        // Both axes grow by the same 10 pixels for the same fraction 0.01, though the picture is
        // twice as wide as high, so the padding is not measured per axis. Width and height are
        // those before the rotation by 90 degrees.
        QCOMPARE(t["width"].toDouble(), t["text_width"].toDouble() + 10);
        QCOMPARE(t["height"].toDouble(), t["text_height"].toDouble() + 10);
        QCOMPARE(t["rotation"].toDouble(), 90.0);
        QCOMPARE(t["opacity"].toDouble(), 0.5);
        // Glyph sizes depend on the fonts installed, so this and the height below are only lower
        // bounds that show some text was measured.
        QVERIFY(t["text_width"].toDouble() > 50);
        QCOMPARE(comps[1].toObject()["type"].toString(), QString("datetime"));
        QVERIFY(comps[1].toObject()["text_height"].toDouble() > 10);
    }

    void fixedStepClockAndPixelRatio() {
        QImage a(8, 8, QImage::Format_RGB32), b(8, 8, QImage::Format_RGB32);
        a.fill(Qt::red);
        b.fill(Qt::green);
        QVERIFY(a.save(dir.filePath("a.png")) && b.save(dir.filePath("b.png")));
        const QString media =
            write("ab.json", R"([{"id": "a", "src": "a.png"}, {"id": "b", "src": "b.png"}])");
        // With an interval of 2 s and a fade of 1 s, "a" holds until 2 s and "b" is fully shown
        // from 3 s to 5 s. The times 1 and 3.5 lie well inside the two holds, so neither picture
        // is caught in a fade.
        const QString scene = write("show.json", R"({"background": {"type": "slideshow",
            "slideshow": {"media_ids": ["a", "b"], "interval": 2}}})");
        const QString early = dir.filePath("early.png"), late = dir.filePath("late.png");
        QCOMPARE(
            render({"--scene", scene, "--media", media, "--size", "200x100", "--at", "1", "--out", early})
                .code,
            0);
        QCOMPARE(render({"--scene", scene, "--media", media, "--size", "200x100", "--at", "3.5", "--dpr", "2",
                         "--out", late})
                     .code,
                 0);
        PIXEL_NEAR(QImage(early), 100, 50, 0xff0000);
        const QImage lateImg(late);
        // A ratio of 2 doubles the pixels of the saved picture but not the layout size, so its
        // centre is at 200, 100 instead of 100, 50.
        QCOMPARE(lateImg.size(), QSize(400, 200));
        PIXEL_NEAR(lateImg, 200, 100, 0x00ff00);
    }
};

// The test process itself only starts children and reads images, so it runs without a GUI
// application and needs no display of its own.
QTEST_GUILESS_MAIN(RenderToolTest)
#include "test_render_tool.moc"
