// The scene checker: every finding with its place in the text, on a table of broken documents.

#include "Components.h"
#include "Fields.h"
#include "SceneCheck.h"

#include <QtTest>

using namespace panoply::scene;

// Runs the checker over small scene documents held as text and compares what it reports with exact
// expectations. The table function supplies the broken documents with their findings, and the test
// of the same name runs once per row, turning each finding into one line of text before comparing.
// Two further tests stand apart from the table: one passes a media lookup through the options, the
// other reads the word list built from the component declarations. They share no state, so they
// can run in any order.
class CheckTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before findings() because of the _data suffix. The column names and types
    // here must match the QFETCH lines there.
    void findings_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("want"); // "line:column path: message", one per finding

        // The null in image_ids is accepted here, and a weight may be a word as well as a number.
        QTest::newRow("clean") << QByteArray(R"j({"background": {"type": "color", "color": "navy"},
 "components": [{"type": "text", "id": 1, "content": "Hi", "font_size": 0.05, "weight": "bold"},
                {"type": "image", "media_id": "a.png", "popup": {"image_ids": ["a.png", null]}}]})j")
                               << QStringList();
        // The column is the one just past the closing brace: the brace stands at 21, the finding
        // at 22. A parse error has no path, hence the space before the colon.
        QTest::newRow("not JSON, with its place")
            << QByteArray("{\n  \"components\": [\n    {\"type\": \"text\",}\n]}")
            << QStringList{"3:22 : not JSON: object is missing after a comma"};
        // A wrong value is placed at the value, not its key: "txet" starts at column 12, its key
        // at 4.
        QTest::newRow("unknown kind")
            << QByteArray(R"j({"components": [
  {"type": "txet", "content": "x"}]})j")
            << QStringList{
                   "2:12 components[0].type: unknown component type \"txet\"; did you mean \"text\"?"};
        // An unknown field is placed at its key instead, since the name itself is wrong.
        QTest::newRow("misspelt field")
            << QByteArray(R"j({"components": [{"type": "text",
   "font_sise": 0.05, "colour": "red"}]})j")
            << QStringList{
                   "2:4 components[0].font_sise: unknown field \"font_sise\"; did you mean \"font_size\"?",
                   "2:23 components[0].colour: unknown field \"colour\"; did you mean \"color\"?"};
        QTest::newRow("wrong types")
            << QByteArray(R"j({"components": [{"type": "video", "media_ids": "clip.mp4",
 "muted": "no", "w": "40%"}]})j")
            << QStringList{"1:48 components[0].media_ids: expected a list of media ids, got a string",
                           "2:11 components[0].muted: expected true or false, got a string",
                           "2:22 components[0].w: expected a number, got a string"};
        // Neighbouring literals without a comma between them join into one expected finding; a
        // comma in the wrong place changes the count.
        QTest::newRow("out of range and unknown choices")
            << QByteArray(
                   R"j({"components": [{"type": "image", "opacity": 1.5, "motion": {"mode": "floatng", "period": 30}},
 {"type": "carousel", "interval": 1, "mode": "fad"}]})j")
            << QStringList{"1:46 components[0].opacity: 1.5 is out of range: from 0 to 1",
                           "1:70 components[0].motion.mode: \"floatng\" is not one of \"static\", "
                           "\"floating\"; did you mean \"floating\"?",
                           "1:91 components[0].motion.period: 30 is out of range: from 2 to 20",
                           "2:35 components[1].interval: 1 is out of range: from 2 to 86400",
                           "2:46 components[1].mode: \"fad\" is not one of \"slide\", \"fade\"; did you mean "
                           "\"fade\"?"};
        // A value of the wrong type and a string that names no colour get different messages, and
        // a misspelt colour gets no suggestion.
        QTest::newRow("colours")
            << QByteArray(R"j({"background": {"type": "gradient", "gradient": {"from": 255, "to": "blue"}},
 "components": [{"type": "marquee", "texts": ["a", 2], "color": "bleu", "bar": {"color": "black"}}]})j")
            << QStringList{"1:58 background.gradient.from: 255 is not a colour here (a \"#\" hex, rgb(), "
                           "hsl() or a name)",
                           "2:52 components[0].texts[1]: expected a string, got a number",
                           "2:65 components[0].color: \"bleu\" is not a colour"};
        // A scene wrapped in "data" keeps that prefix in its paths.
        QTest::newRow("document shape")
            << QByteArray(R"j({"data": {"backgound": {}, "components": [3]}})j")
            << QStringList{"1:11 data.backgound: unknown field \"backgound\"; did you mean \"background\"?",
                           "1:43 data.components[0]: a component must be an object, not a number"};
        // A pair may come in either order (the screen draws between the two either way); a word
        // that is not among the choices but has a meaning of its own says what it is read as.
        QTest::newRow("pairs and lists of objects")
            << QByteArray(R"j({"components": [{"type": "floating_images", "scale": [0.2, 0.1], "speed": [1],
 "items": [{"media_id": "a.png", "popup": {"titel": "x"}}], "motion_mode": "drfit"}]})j")
            << QStringList{
                   "1:75 components[0].speed: expected a list of two numbers [smallest, largest], got a list",
                   "2:44 components[0].items[0].popup.titel: unknown field \"titel\"; did you mean "
                   "\"title\"?",
                   "2:76 components[0].motion_mode: \"drfit\" is not one of \"random\", \"drift\", "
                   "\"straight\"; did you mean \"drift\"? (read as \"straight\")"};
        QTest::newRow("an empty box colour counts as absent; a null in a playlist does not")
            << QByteArray(R"j({"components": [{"type": "text", "box": {"type": "color", "color": ""}},
 {"type": "video", "media_ids": ["a.mp4", null]}]})j")
            << QStringList{"2:43 components[1].media_ids[1]: null is not a media id"};
        // Each of the two characters takes three bytes in UTF-8, so counting bytes would give
        // column 65 instead of 61.
        QTest::newRow("a line with Chinese before the finding counts characters")
            << QByteArray(R"j({"components": [{"type": "text", "content": "你好", "weight": 1000}]})j")
            << QStringList{"1:61 components[0].weight: 1000 is out of range: from 100 to 900"};
    }
    void findings() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, want);
        QStringList got;
        // Path and message go into a single arg() call, so a percent sign and digit inside either
        // is not taken for a placeholder.
        for (const Finding& f : checkScene(json))
            got << QStringLiteral("%1:%2 %3: %4").arg(f.line).arg(f.column).arg(f.path, f.message);
        // The whole lists are compared, so a missing, extra or reordered finding fails the row.
        QCOMPARE(got, want);
    }

    // Media ids are checked against the media list only when there is one.
    void mediaIdsAgainstTheList() {
        const QByteArray json =
            R"j({"background": {"type": "slideshow", "slideshow": {"media_ids": ["a.png", "b.png"]}},
 "components": [{"type": "image", "media_id": 7}]})j";
        // Without a lookup even the number 7 passes as a media id.
        QVERIFY(checkScene(json).empty());
        CheckOptions o;
        o.hasMedia = [](const QJsonValue& id) { return id == QJsonValue("a.png"); };
        const auto findings = checkScene(json, o);
        // A wrong count returns from the test here, before the indexing below could run past the
        // end.
        QCOMPARE(findings.size(), size_t(2));
        QCOMPARE(findings[0].toText("scene.json"),
                 QString("scene.json:1:75: background.slideshow.media_ids[1]: media id \"b.png\" is not in "
                         "the media list"));
        QCOMPARE(findings[1].message, QString("media id 7 is not in the media list"));
        QCOMPARE(findings[1].toJson().value("line").toInt(), 2);
    }

    // The fuzzer's dictionary is made from the same declarations: kinds, fields at every depth,
    // choices and the colour notation's own words, each once.
    void dictionaryFromTheDeclaredFields() {
        const QByteArray dictionary = fuzzDictionary(*builtinComponents());
        // Trimming drops the final newline, which would otherwise add an empty entry to the list.
        const QList<QByteArray> lines = dictionary.trimmed().split('\n');
        for (const char* word : {"floating_images", "components", "font_size", "amplitude", "image_ids",
                                 "opacity", "straight", "slideshow", "bold", "rgb("})
            QVERIFY2(lines.contains('"' + QByteArray(word) + '"'), word);
        // A repeated line would make the set smaller than the list.
        QCOMPARE(QSet<QByteArray>(lines.begin(), lines.end()).size(), lines.size());
    }
};

// Needs no display: the checker works on text alone, so a core application is enough.
QTEST_GUILESS_MAIN(CheckTest)
#include "test_check.moc"
