// The shared rules of scene documents: colours, units, clamp, cover-fit, placement.

#include "Colour.h"
#include "Node.h"
#include "Rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <numbers>

using namespace panoply;
using namespace panoply::scene;

namespace {
// Feeds the scene rules with small inputs and compares the results with values worked out by hand.
// Colour inputs are written as JSON text and turned into values by this helper, so the readers get
// the same kinds of value as from a real document; text that does not parse becomes an undefined
// value. The colour and cover-fit tables each pair a _data method, which fills the rows, with a
// test method of the same name that runs once per row. The other tests call the rules directly.
QJsonValue json(const char* text) {
    // Wrap so that scalars parse too.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}
} // namespace

// The class has no fields, so the tests share no state and can run alone or in any order.
class RulesTest : public QObject {
    Q_OBJECT
private slots:
    void colourNotation_data() {
        QTest::addColumn<QString>("input"); // JSON text
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("rgb");
        QTest::addColumn<double>("alpha");

        // The values must follow the order and the exact types of the columns above, as Qt Test
        // checks the type of each one. Alpha defaults to opaque.
        auto ok = [](const char* name, const char* in, uint rgb, double a = 1) {
            QTest::newRow(name) << QString::fromUtf8(in) << true << rgb << a;
        };
        // The colour and alpha are fillers that keep the row complete; the test skips them for
        // rejected input.
        auto no = [](const char* name, const char* in) {
            QTest::newRow(name) << QString::fromUtf8(in) << false << 0u << 0.0;
        };
        ok("hex6", "\"#0a0a0f\"", 0x0a0a0f);
        ok("hex8 alpha 0.4", "\"#00000066\"", 0x000000, 0.4);
        // Alpha from hex digits is rounded to two decimals: 0x88 is 136 / 255 = 0.5333, expected
        // as 0.53. In the same way 0x80, or 0.50196, gives 0.5 further down.
        ok("hex4 alpha 0.53", "\"#fff8\"", 0xffffff, 0.53);
        ok("hex3", "\"#F80\"", 0xff8800);
        ok("hex blanks around", "  \"  #abc  \"", 0xaabbcc);
        ok("bare hex6", "\"ff8800\"", 0xff8800);
        ok("bare hex3", "\"f80\"", 0xff8800);
        ok("0x hex", "\"0xff0000\"", 0xff0000);
        ok("0X hex8", "\"0XFF000080\"", 0xff0000, 0.5);
        // Without # or 0x, the rows accept 3 or 6 digits but not 4, and no blanks around them,
        // unlike the # form.
        no("bare hex4", "\"fff8\"");
        no("bare hex with blanks", "\" ff8800\"");
        no("hex5", "\"#12345\"");
        no("hex7", "\"#1234567\"");
        no("hash only", "\"#\"");
        ok("rgb", "\"rgb(255, 128, 0)\"", 0xff8000);
        ok("rgb percent", "\"rgb(100%, 0%, 0%)\"", 0xff0000);
        ok("rgba", "\"rgba(0, 0, 0, 0.5)\"", 0x000000, 0.5);
        ok("rgba percent alpha", "\"rgba(0, 0, 255, 25%)\"", 0x0000ff, 0.25);
        ok("rgb with alpha", "\"rgb(1, 2, 3, 0.2)\"", 0x010203, 0.2);
        ok("rgba three values", "\"rgba(1, 2, 3)\"", 0x010203);
        // Channels are clamped to 0 to 255 and fractions are cut off, not rounded: 300 becomes
        // 255, -5 becomes 0 and 12.9 becomes 12, or 0x0c.
        ok("rgb clamped", "\"rgb(300, -5, 12.9)\"", 0xff000c);
        ok("rgb blank form", "\"rgb(255 0 0 / 50%)\"", 0xff0000, 0.5);
        ok("rgb blank no alpha", "\"RGB(0 255 0)\"", 0x00ff00);
        ok("rgba alpha clamped", "\"rgba(0,0,0,2)\"", 0x000000, 1);
        // Channels must be all numbers or all percentages.
        no("rgb mixed units", "\"rgb(255, 0%, 0)\"");
        no("rgb two values", "\"rgb(1, 2)\"");
        no("rgb word", "\"rgb(a, b, c)\"");
        // Lightness 0.4 and saturation 0.5 give a chroma of 0.4, so the channels run from 0.2 to
        // 0.6. Hue 210 puts green halfway at 0.4, which makes 51, 102, 153.
        ok("hsl", "\"hsl(210, 50%, 40%)\"", 0x336699);
        ok("hsla", "\"hsla(0, 100%, 50%, 0.3)\"", 0xff0000, 0.3);
        ok("hsl blank form", "\"hsl(120 100% 25% / 0.5)\"", 0x007f00, 0.5);
        // Half a turn, pi radians and 200 grad are all 180 degrees, so these three rows must give
        // the same cyan.
        ok("hsl turn", "\"hsl(0.5turn, 100%, 50%)\"", 0x00ffff);
        ok("hsl rad", "\"hsl(3.14159265358979rad, 100%, 50%)\"", 0x00ffff);
        ok("hsl grad", "\"hsl(200grad, 100%, 50%)\"", 0x00ffff);
        ok("hsl deg and clamp", "\"hsl(240deg, 150%, 50%)\"", 0x0000ff);
        no("hsl without percent", "\"hsl(0, 100, 50)\"");
        ok("name", "\"white\"", 0xffffff);
        ok("name any case", "\"RebeccaPurple\"", 0x663399);
        ok("grey spelling", "\"darkslategrey\"", 0x2f4f4f);
        ok("transparent", "\"transparent\"", 0x000000, 0);
        no("unknown word", "\"blurple\"");
        no("empty", "\"\"");
        ok("number", "16711680", 0xff0000);
        ok("number zero", "0", 0x000000);
        // One more than 0xffffff, the largest number that is still a colour.
        no("number too big", "16777216");
        no("negative number", "-1");
        // List channels run from 0 to 1, unlike the 0 to 255 of rgb(). Here 0.5 * 255 = 127.5 is
        // cut to 127, or 0x7f.
        ok("list", "[1, 0.5, 0]", 0xff7f00);
        ok("list alpha", "[0, 0, 1, 0.25]", 0x0000ff, 0.25);
        ok("list clamped", "[2, -1, 0]", 0xff0000);
        no("list short", "[1, 0]");
        no("list non-number", "[1, \"a\", 0]");
        ok("object rgb", "{\"r\": 255, \"g\": 0, \"b\": 128, \"a\": 0.5}", 0xff0080, 0.5);
        // In objects, saturation and lightness are plain numbers from 0 to 100, while hsl() text
        // insists on percent signs.
        ok("object hsl", "{\"h\": 120, \"s\": 100, \"l\": 50}", 0x00ff00);
        ok("object hsv", "{\"h\": 0, \"s\": 100, \"v\": 100}", 0xff0000);
        no("object partial", "{\"r\": 1, \"g\": 2}");
        no("bool", "true");
    }

    void colourNotation() {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QFETCH(uint, rgb);
        QFETCH(double, alpha);
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid while json reads it.
        const QJsonValue v = json(input.toUtf8().constData());
        const auto c = readColour(v);
        QCOMPARE(c.has_value(), accepted);
        if (accepted) {
            // Compared as hex text so that a failure prints readable colours.
            QCOMPARE(QString::number(c->color, 16), QString::number(rgb, 16));
            QVERIFY2(std::abs(c->alpha - alpha) < 1e-9, qPrintable(QString::number(c->alpha)));
        }
    }

    // parseColour gives a colour for any value: the second argument when the first cannot be read,
    // or white when no second one is given.
    void parseColourFallsBack() {
        QCOMPARE(parseColour(QJsonValue()).color, 0xffffffu);
        QCOMPARE(parseColour(QJsonValue(QJsonValue::Null), QStringLiteral("#0a0a0f")).color, 0x0a0a0fu);
        QCOMPARE(parseColour(QStringLiteral("rgb(255, 0%, 0)"), QStringLiteral("#123456")).color, 0x123456u);
        QCOMPARE(parseColour(QString()).color, 0xffffffu);
        QCOMPARE(parseColour(QJsonValue(false)).color, 0xffffffu);
        QCOMPARE(colourNameCount(), 149); // the 148 web names and "transparent"
    }

    // The strict reader takes the # form, the functions and the names. It refuses bare hex, 0x
    // hex, numbers and lists, which readColour accepts in the table above.
    void strictReadingOfGradientStops() {
        QVERIFY(readColourStrict(QStringLiteral("#abc")));
        QVERIFY(readColourStrict(QStringLiteral("rgba(1,2,3,0.5)")));
        QVERIFY(readColourStrict(QStringLiteral("hsl(1, 2%, 3%)")));
        QVERIFY(readColourStrict(QStringLiteral("navy")));
        QVERIFY(!readColourStrict(QStringLiteral("ff8800")));
        QVERIFY(!readColourStrict(QStringLiteral("0xff8800")));
        QVERIFY(!readColourStrict(QJsonValue(16711680)));
        QVERIFY(!readColourStrict(QJsonArray{1, 0, 0}));
    }

    // Every JSON value is either accepted or rejected; none crashes the reader.
    void colourReaderSurvivesAnything() {
        const char* inputs[] = {"null",
                                "[]",
                                "{}",
                                "[[1,2,3]]",
                                "\"rgb(\"",
                                "\"rgb()\"",
                                "\"hsl(1e999, 1%, 1%)\"",
                                "\"rgba(1,2,3,4,5)\"",
                                "\"#ggg\"",
                                "\"rgb(1 2 3 / )\"",
                                "\"rgb(/ 1)\"",
                                "{\"h\": \"x\", \"s\": 1, \"l\": 1}",
                                "1e308",
                                "\"\\u0000\"",
                                "\"hsl(nan, 1%, 1%)\""};
        for (const char* in : inputs) {
            const auto c = readColour(json(in));
            // Rejection is fine for these inputs, but an accepted one must be in range. A NaN
            // alpha fails too, because both comparisons with it are false.
            if (c)
                QVERIFY(c->color <= 0xffffff && c->alpha >= 0 && c->alpha <= 1);
        }
        // Texts that once took seconds to a minute to reject: refused at once, by every reader.
        for (const QString& hostile :
             {"rgb(" + QString(100000, '1') + "x,1,1)", "rgb(" + QString(1000000, '1') + "x,1,1)",
              "hsl(" + QString(100000, '1') + "x,1%,1%)", "#" + QString(100000, 'a'),
              QString(100000, ' ') + "red"}) {
            QVERIFY(!readColour(hostile));
            QVERIFY(!readColourStrict(hostile));
            // The extra parentheses keep the comma inside the braces from splitting the macro
            // argument.
            QCOMPARE(parseColour(hostile, "#010203"), (Colour{0x010203, 1}));
        }
        // A few blanks around a colour still read, so the refusal of 100000 blanks before a name
        // must not turn into a ban on blanks.
        QCOMPARE(readColour(QString("  rgb(1, 2, 3)  ")), (std::optional<Colour>(Colour{0x010203, 1})));
    }

    void clampTestsLowerBoundFirst() {
        QCOMPARE(clamp(5, 0, 10), 5.0);
        QCOMPARE(clamp(-1, 0, 10), 0.0);
        QCOMPARE(clamp(11, 0, 10), 10.0);
        // lo > hi: lo below lo, hi for everything else.
        QCOMPARE(clamp(1, 5, 2), 5.0);
        // 7 is not below 5, so the upper test decides and gives 2.
        QCOMPARE(clamp(7, 5, 2), 2.0);
        // 3 is both below lo and above hi. Testing the upper bound first would give 2, so this
        // line fixes the order.
        QCOMPARE(clamp(3, 5, 2), 5.0);
    }

    void unitsAndRandom() {
        const Metrics m = Metrics::of(1920, 1080, 2);
        // s is the shorter side in layout units; the pixel ratio of 2 does not change it.
        QCOMPARE(m.s, 1080.0);
        QCOMPARE(unitX(m, 0.5), 960.0);
        // A missing value falls back to the last argument: 0.9 * 1080 = 972. Null counts as
        // missing too, as the unitX call below shows.
        QCOMPARE(unitY(m, QJsonValue(), 0.9), 972.0);
        QCOMPARE(unitS(m, 0.1), 108.0);
        // Speeds do not scale with s: 0.1 gives 192, a tenth of 1920, where unitS gives 108.
        QCOMPARE(unitSpeed(m, 0.1), 192.0);
        QCOMPARE(unitX(m, QJsonValue(QJsonValue::Null), 0.25), 480.0);
        QCOMPARE(unitS(m, QStringLiteral("0.5")), 0.0); // not a number: the default
        QCOMPARE(toRadians(QJsonValue()), 0.0);
        QCOMPARE(toRadians(180.0), std::numbers::pi);

        // Two engines with the same seed must give the same sequence. Each call below uses its own
        // engine, so the order in which the arguments are evaluated does not matter.
        RandomEngine first(7), again(7);
        QCOMPARE(randomIn(again, 10, 20), randomIn(first, 10, 20));
        for (int i = 0; i < 1000; ++i) {
            const double r = randomIn(first, 5, -5); // a may exceed b
            // The first bound can be reached and the second cannot, even when the range runs
            // downwards.
            QVERIFY(r <= 5 && r > -5);
        }
    }

    void coverFit_data() {
        QTest::addColumn<double>("fx");
        QTest::addColumn<double>("fy");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("top");
        // The picture is 1000 x 500 and the area 500 x 500, so the scale is 1 with 500 pixels to
        // spare across and none down. Left is therefore -500 * fx, and top stays 0 for any fy.
        QTest::newRow("focus 0") << 0.0 << 0.5 << 0.0 << 0.0;
        QTest::newRow("centre") << 0.5 << 0.0 << -250.0 << 0.0;
        QTest::newRow("focus 1") << 1.0 << 1.0 << -500.0 << 0.0;
        // The focus is limited to 0 to 1, so 3 acts like 1 and the picture never leaves a gap at
        // the edge.
        QTest::newRow("clamped beyond") << 3.0 << -2.0 << -500.0 << 0.0;
    }

    void coverFit() {
        QFETCH(double, fx);
        QFETCH(double, fy);
        QFETCH(double, left);
        QFETCH(double, top);
        // The full name is needed because the test method coverFit hides the function inside this
        // class.
        const auto fit = panoply::scene::coverFit(1000, 500, 500, 500, QJsonObject{{"x", fx}, {"y", fy}});
        QCOMPARE(fit.width, 1000.0);
        QCOMPARE(fit.height, 500.0);
        QCOMPARE(fit.left, left);
        QCOMPARE(fit.top, top);
    }

    void coverFitOfWidePictureOnWindow() {
        const auto mid = panoply::scene::coverFit(4000, 1000, 1920, 1080);
        // The scale is the larger of 1920 / 4000 = 0.48 and 1080 / 1000 = 1.08, so the width is
        // 4320. Without a focus the picture is centred, at (1920 - 4320) / 2 = -1200.
        QCOMPARE(mid.width, 4320.0);
        QCOMPARE(mid.height, 1080.0);
        QCOMPARE(mid.left, 960 - 2160.0);
        QCOMPARE(panoply::scene::coverFit(4000, 1000, 1920, 1080, QJsonObject{{"x", 0}}).left, 0.0);
        QCOMPARE(panoply::scene::coverFit(4000, 1000, 1920, 1080, QJsonObject{{"x", 1}}).left, 1920 - 4320.0);
    }

    void placementTurnsAboutTopLeft() {
        stage::Node n;
        applyPlacement(n, QJsonObject{{"x", 0.5}, {"y", 0.25}, {"rotation", 90}, {"opacity", 1.5}},
                       Metrics::of(1000, 800, 1));
        // x is a fraction of the width and y of the height: 0.5 * 1000 and 0.25 * 800. Opacity is
        // limited to 0 to 1, and the angle goes from degrees to radians.
        QCOMPARE(n.position(), QPointF(500, 200));
        QCOMPARE(n.opacity(), 1.0);
        QCOMPARE(n.rotation(), std::numbers::pi / 2);
        // Clockwise: the box's right-pointing edge now points down.
        const QPointF p = n.localTransform().map(QPointF(10, 0));
        // The point turns about the node's own origin to (0, 10) and is then moved by (500, 200).
        // The tolerance is needed because the cosine of a rounded pi / 2 is not exactly 0.
        QVERIFY(std::abs(p.x() - 500) < 1e-9 && std::abs(p.y() - 210) < 1e-9);

        stage::Node d;
        applyPlacement(d, QJsonObject{{"opacity", -3}}, Metrics::of(1000, 800, 1));
        // Missing coordinates place the node at the origin.
        QCOMPARE(d.position(), QPointF(0, 0));
        QCOMPARE(d.opacity(), 0.0);
    }
};

QTEST_GUILESS_MAIN(RulesTest)
#include "test_rules.moc"
