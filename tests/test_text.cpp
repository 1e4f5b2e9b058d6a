// Text: the date format, text styles, wrapping and measuring, text boxes, the clock's redraws,
// and drawn glyphs with outline and shadow.

#include "Components.h"
#include "DateTime.h"
#include "ShapeNode.h"
#include "TestSupport.h"
#include "TextBox.h"
#include "TextNode.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <numbers>

using namespace panoply;
using namespace panoply::scene;
using testsupport::obj;

namespace {

// Line height is a quarter above the font size, so the default 40 gives 50. The outline, shadow
// and wrapping fields are left alone, and a test switches on only the ones it examines, which
// keeps the differences it measures down to one cause.
stage::TextStyle plainStyle(double size = 40) {
    stage::TextStyle s;
    s.families = stage::defaultFamilies();
    s.size = size;
    s.lineHeight = size * 1.25;
    return s;
}

// Reduces a layout to its strings so that one comparison checks both the number of lines and the
// text of each.
std::vector<QString> lineTexts(const stage::TextLayout& l) {
    std::vector<QString> out;
    for (const auto& line : l.lines)
        out.push_back(line.text);
    return out;
}

// Width of the widest line of the text, without outline or shadow. Tests derive their wrap widths
// from it instead of writing pixel counts, so expectations follow the font that is really used.
double advance(const QString& text, double size = 40) {
    return stage::layoutText(plainStyle(size), text).widest;
}

} // namespace

// The stage root, ticker, texture cache and clock are shared by all tests in the class, so a test
// that mounts a scene destroys it before it ends.
class TextTest : public QObject {
    Q_OBJECT

    stage::Node stageRoot;
    stage::FrameTicker ticker;
    stage::TextureCache textures;
    // Filled through the reportError callback given to each scene, in the order the reports
    // arrive. Tests compare the whole list, so an unexpected extra report fails them too.
    std::vector<QString> reports;
    // What the date-time source returns. A test moves the clock by assigning to it.
    QDateTime now = QDateTime(QDate(2024, 6, 2), QTime(13, 5, 0));

    // Builds a scene and waits until its completion callback has run. The stage is s high and 16:9
    // wide, so with the default of 1000 a document length of 0.01 comes out as 10 pixels.
    std::shared_ptr<Scene> mount(const QJsonObject& data, double s = 1000, SrcMap media = {}) {
        SceneDeps deps;
        deps.srcMap = std::move(media);
        deps.reportError = [this](const QString& t) { reports.push_back(t); };
        bool done = false;
        auto r = Scene::build({&stageRoot, &ticker, &textures, [s] { return Metrics::of(s * 16 / 9, s, 1); }},
                              data, deps, [&](auto) { done = true; });
        // The wait runs the event loop, so mounting may finish asynchronously, within five seconds
        // at most. QVERIFY returns without a value and so does not suit a function returning a
        // pointer, hence qFatal. Aborting also means the callback can never write to the local
        // flag after this function has gone.
        if (!r.ok() || !QTest::qWaitFor([&] { return done; }, 5000))
            qFatal("mount failed");
        return r.value();
    }

    // The index counts mounted components, not document entries: one that failed to mount takes no
    // slot, and those after it move up.
    QJsonObject inspect(const std::shared_ptr<Scene>& scene, int i) {
        return scene->mounted()[size_t(i)].component.inspect();
    }

private slots:
    void initTestCase() {
        // Without this, frames would not be under the test's control; the clock test counts
        // redraws over an exact number of advance() calls.
        ticker.setManual(true);
        setDateTimeSource([this] { return now; });
    }
    // Qt Test runs this before each test function and before each data row, so reports never carry
    // over.
    void init() { reports.clear(); }

    void formatDateTime_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("hour12");
        QTest::addColumn<QString>("out");
        const QDateTime afternoon(QDate(2024, 6, 2), QTime(13, 5, 9));
        const QDateTime midnight(QDate(2024, 6, 3), QTime(0, 30, 0));
        const QDateTime noon(QDate(2024, 6, 3), QTime(12, 0, 0));
        // The A token gives the half of the day whatever the hour12 flag says.
        QTest::newRow("24-hour") << afternoon << "HH:mm A" << false << "13:05 下午";
        // With hour12 set, HH also counts in twelves but keeps its two digits: 13 becomes 01.
        QTest::newRow("12-hour") << afternoon << "HH:mm A" << true << "01:05 下午";
        // hh counts in twelves even with the flag off, and hour 0 is written as 12, not 00.
        QTest::newRow("hh at midnight") << midnight << "hh:mm A" << false << "12:30 上午";
        QTest::newRow("HH at midnight") << midnight << "HH:mm" << false << "00:30";
        QTest::newRow("HH at midnight, 12-hour") << midnight << "HH" << true << "12";
        QTest::newRow("hh at noon") << noon << "hh A" << false << "12 下午";
        // X yields only the weekday character, so the format supplies the prefix: 2 June 2024 is a
        // Sunday, giving 日 after 星期.
        QTest::newRow("date and weekday") << afternoon << "YYYY-MM-DD 星期X" << false << "2024-06-02 星期日";
        QTest::newRow("short weekday Monday") << midnight << "周X" << false << "周一";
        QTest::newRow("default date") << afternoon << "YYYY年MM月DD日" << false << "2024年06月02日";
        QTest::newRow("seconds") << afternoon << "HH:mm:ss" << false << "13:05:09";
        // Tokens are replaced wherever they occur, even inside a word. Both capital A's of DATA
        // turn into 上午, while a single D is no token and stays.
        QTest::newRow("capital A in literal text")
            << QDateTime(QDate(2024, 1, 1), QTime(9, 0)) << "DATA YYYY" << false << "D上午T上午 2024";
        // yyyy is copied as it stands, but hh is a token, and capital MM is the month, not the
        // minutes: 13:05 in June gives 01:06.
        QTest::newRow("lower case is literal") << afternoon << "yyyy hh:MM" << false << "yyyy 01:06";
    }
    void formatDateTime() {
        QFETCH(QDateTime, when);
        QFETCH(QString, format);
        QFETCH(bool, hour12);
        QFETCH(QString, out);
        // The qualifier is needed, since inside the class the plain name finds this slot, which
        // hides the free function.
        QCOMPARE(scene::formatDateTime(when, format, hour12), out);
    }

    void textStyleFields() {
        // Lengths scale with the stage height here: one unit is 1080 pixels for the first metrics
        // and 1000 for the second.
        const Metrics big = Metrics::of(1920, 1080, 1), k = Metrics::of(1600, 1000, 1);
        // 0.001 of 1080 is about 1 pixel, which is raised to the smallest font size, 8.
        QCOMPARE(buildTextStyle(obj(R"({"font_size": 0.001})"), big).value().size, 8.0);
        auto s =
            buildTextStyle(obj(R"({"font_size": 0.05, "line_height": 2, "weight": "bold", "align": "center",
                                        "font_family": " 'Noto Serif CJK SC', serif ", "stroke": {"width": 0.0001}})"),
                           k)
                .value();
        QCOMPARE(s.size, 50.0);
        // line_height is a multiple of the font size, 2 x 50, and not a fraction of the stage.
        QCOMPARE(s.lineHeight, 100.0);
        QCOMPARE(s.weight, 700);
        QCOMPARE(s.align, stage::TextAlign::Center);
        // The family list is split at commas, and each name loses its surrounding blanks and
        // quotes.
        QCOMPARE(s.families, (QStringList{"Noto Serif CJK SC", "serif"}));
        QVERIFY(s.outline);
        QCOMPARE(s.outline->width, 1.0); // at least one pixel
        QCOMPARE(s.outline->colour, QColor(Qt::black));
        QVERIFY(!s.shadow);

        // A width of exactly 0 means no outline, unlike the tiny width above, which is raised to
        // 1. Its colour is then not checked, so even an unreadable one causes no error.
        QVERIFY(!buildTextStyle(obj(R"({"stroke": {"width": 0, "color": "nonsense"}})"), k).value().outline);
        QCOMPARE(buildTextStyle(obj(R"({"weight": 300})"), k).value().weight, 300);
        QCOMPARE(buildTextStyle(obj(R"({"weight": "600"})"), k).value().weight, 600);
        // An unknown weight falls back to 400 instead of failing the style; only colours are
        // strict.
        QCOMPARE(buildTextStyle(obj(R"({"weight": "heavy", "align": "middle"})"), k).value().weight, 400);
        QCOMPARE(buildTextStyle(obj(R"({"align": "middle", "font_family": ""})"), k).value().align,
                 stage::TextAlign::Left);
        QCOMPARE(buildTextStyle(obj(R"({"font_family": ""})"), k).value().families, stage::defaultFamilies());

        // An empty shadow object still asks for a shadow: black, blur 4, no offset. Leaving the
        // key out gives none, as checked further up.
        const auto empty = buildTextStyle(obj(R"({"shadow": {}})"), k).value().shadow;
        QVERIFY(empty);
        QCOMPARE(empty->distance, 0.0);
        QCOMPARE(empty->blur, 4.0);
        QCOMPARE(empty->colour, QColor(Qt::black));
        const auto offset = buildTextStyle(obj(R"({"shadow": {"x": 0.003, "y": 0.004}})"), k).value().shadow;
        // The x and y offsets, 3 and 4 pixels, are kept in polar form: distance 5 and the angle
        // whose tangent is 4/3.
        QCOMPARE(offset->distance, 5.0);
        QCOMPARE(offset->angle, std::atan2(4.0, 3.0));

        // The error quotes the offending value, and callers put it into their own report.
        QCOMPARE(buildTextStyle(obj(R"({"color": "nocolour"})"), k).error(),
                 QString("invalid color: \"nocolour\""));
        // With a width above 0 the stroke colour matters again, so a bad one is an error.
        QVERIFY(!buildTextStyle(obj(R"({"stroke": {"width": 0.01, "color": "12x"}})"), k).ok());
        QVERIFY(
            buildTextStyle(obj(R"({"color": [1, 0, 0]})"), k).ok()); // the colour rule, not a stricter one
    }

    void measuringAddsOutlineAndShadow() {
        stage::TextStyle s = plainStyle();
        const auto plain = stage::layoutText(s, "Hello 你好");
        QVERIFY(plain.widest > 0);
        QCOMPARE(plain.height, std::max(s.lineHeight, plain.fontHeight));
        // The fields are colour, blur, distance and angle. Distance 5 at this angle means 3 across
        // and 4 down.
        s.shadow = stage::TextStyle::Shadow{Qt::black, 4, 5, std::atan2(4.0, 3.0)};
        const auto shadowed = stage::layoutText(s, "Hello 你好");
        // The whole distance is added to both width and height, not its 3 and 4 pixel parts, and
        // the blur of 4 adds nothing.
        QCOMPARE(shadowed.width, plain.width + 5);
        QCOMPARE(shadowed.height, plain.height + 5);
        s.shadow.reset();
        s.outline = stage::TextStyle::Outline{Qt::red, 6};
        const auto outlined = stage::layoutText(s, "Hello 你好");
        QCOMPARE(outlined.width, plain.width + 6);
        // The outline is added to the font height before the comparison with the line height, so
        // it makes the text taller only where the sum exceeds the line height. The width grows by
        // the full 6 in either case.
        QCOMPARE(outlined.height, std::max(s.lineHeight, plain.fontHeight + 6));
        // Three lines: the first line's height plus two line heights.
        s.outline.reset();
        // CR LF counts as one line break and a lone CR as another, giving three lines, not four.
        const auto three = stage::layoutText(s, "a\r\nb\rc");
        QCOMPARE(three.lines.size(), size_t(3));
        QCOMPARE(three.height, plain.height + 2 * s.lineHeight);
    }

    void wrapping_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fitsOnALine"); // the wrap width is this string's width
        QTest::addColumn<bool>("breakWords");
        QTest::addColumn<QStringList>("lines");
        // Widths are set by a sample string rather than a number: the line must hold "aaa bbb" but
        // not the blank and word that follow.
        QTest::newRow("latin words") << "aaa bbb ccc"
                                     << "aaa bbb" << true << QStringList{"aaa bbb", "ccc"};
        // The whole run of blanks at the break vanishes, at the end of one line and the start of
        // the next alike.
        QTest::newRow("blanks at a wrap go") << "aaa    aaa"
                                             << "aaa" << true << QStringList{"aaa", "aaa"};
        QTest::newRow("leading blanks stay") << "  aa bb"
                                             << "  aa" << true << QStringList{"  aa", "bb"};
        QTest::newRow("blank runs kept") << "a   b"
                                         << "a   b" << true << QStringList{"a   b"};
        QTest::newRow("chinese wraps anywhere")
            << "一二三四五六七八"
            << "一二三" << true << QStringList{"一二三", "四五六", "七八"};
        QTest::newRow("ideographic space") << "你好　世界"
                                           << "你好" << true << QStringList{"你好", "世界"};
        // Only "ab" would fit, but the no-break space ties it to "cd", and with word breaking off
        // the pair stays on one line that is too wide.
        QTest::newRow("no-break space is no break")
            << QString("ab\u00a0cd ef") << "ab" << false << QStringList{QString("ab\u00a0cd"), "ef"};
        QTest::newRow("long word split") << "abcdefgh"
                                         << "abc" << true << QStringList{"abc", "def", "gh"};
        QTest::newRow("long word kept without breaking") << "xx abcdefgh"
                                                         << "abc" << false << QStringList{"xx", "abcdefgh"};
        QTest::newRow("line breaks restart") << "aaa aaa\n  c"
                                             << "aaa" << true << QStringList{"aaa", "aaa", "  c"};
        // Each letter is two code units, an e and a combining accent. A split between them would
        // leave an accent at the start of a line; four such letters have to come out as two and
        // two.
        QTest::newRow("graphemes stay whole")
            << QString("e\u0301e\u0301e\u0301e\u0301") << QString("e\u0301e\u0301") << true
            << QStringList{QString("e\u0301e\u0301"), QString("e\u0301e\u0301")};
    }
    void wrapping() {
        QFETCH(QString, text);
        QFETCH(QString, fitsOnALine);
        QFETCH(bool, breakWords);
        QFETCH(QStringList, lines);
        stage::TextStyle s = plainStyle();
        s.wrap = true;
        s.breakWords = breakWords;
        // Half a pixel of slack keeps rounding from pushing the sample string itself onto a second
        // line.
        s.wrapWidth = advance(fitsOnALine) + 0.5;
        const auto layout = stage::layoutText(s, text);
        QCOMPARE(lineTexts(layout), std::vector<QString>(lines.begin(), lines.end()));
        // With word breaking off, a long word may stick out, so the width limit is only enforced
        // when it is on. The last line is left to the text comparison above.
        for (size_t i = 0; i + 1 < layout.lines.size(); ++i)
            QVERIFY(layout.lines[i].width <= s.wrapWidth || !breakWords);
    }

    // Chinese next to Latin fills its lines: breaks fall beside every ideograph, never before
    // closing punctuation; Latin-only text keeps breaking at blanks only.
    void mixedChineseAndLatinWrapping_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("chars"); // the wrap width holds this many ideographs
        QTest::newRow("latin word then chinese")
            << QString("这是 Panoply 的演示文字，它会在屏幕上显示中文与英文混排的内容。") << 9;
        QTest::newRow("punctuation at a would-be line start")
            << QString("一二三四五六七八。九十一二三四五六七，八九十一二三四五六）七八") << 8;
        QTest::newRow("kana and full-width forms")
            << QString("ひらがなとカタカナ、ＡＢＣＤ全角文字のテスト。") << 7;
    }
    void mixedChineseAndLatinWrapping() {
        QFETCH(QString, text);
        QFETCH(int, chars);
        stage::TextStyle s = plainStyle();
        s.wrap = true;
        s.breakWords = true;
        // The sample is a run of the ideograph U+4E00, so the wrap width follows the width of one
        // Han character.
        s.wrapWidth = advance(QString(chars, QChar(0x4E00))) + 0.5;
        const auto layout = stage::layoutText(s, text);
        QVERIFY(layout.lines.size() > 1);
        const QString closing = QString::fromUtf8("。，、）");
        QString rejoined;
        for (size_t i = 0; i < layout.lines.size(); ++i) {
            const QString& line = layout.lines[i].text;
            rejoined += line;
            // Holds for the first line too, as no sample text begins with one of these marks.
            QVERIFY2(!closing.contains(line.front()), qPrintable(line));
            if (i + 1 == layout.lines.size())
                continue;
            // No line is left short while the next line's first character would have fitted.
            const QString next = layout.lines[i + 1].text;
            // Two characters are tried, because the next one may have moved down only to keep its
            // punctuation company. With room for eight, 一二三四五六七八。 breaks before 八: that character
            // alone would fit, but 。 would then start a line, and both together need nine places.
            QVERIFY2(advance(line + next.left(2)) > s.wrapWidth, qPrintable(line + " | " + next));
        }
        // Blanks dropped at line breaks are missing from the rejoined text, so they are removed on
        // both sides; everything else must survive in order. The copy is there because remove()
        // changes the string it is called on.
        QCOMPARE(rejoined.remove(' '), QString(text).remove(' '));
        // Latin only: hyphens and the like are no breaks, exactly as before.
        s.wrapWidth = advance("well-known") - 1;
        // The width is one pixel short of the full word, so only its last letter moves down. A
        // break at the hyphen would have left "well-" here.
        QCOMPARE(lineTexts(stage::layoutText(s, "well-known words")).front(), QString("well-know"));
    }

    // Documents that cost the old layout seconds or gigabytes: each completes at once with a
    // bounded result or a report, and the rest of the scene mounts.
    void hostileTextIsBounded() {
        stage::TextStyle s = plainStyle(10);
        s.wrap = true;
        s.breakWords = true;
        s.wrapWidth = 1e7;
        // 30000 characters at size 10 stay far below a width of ten million, so a single line is
        // right.
        QCOMPARE(stage::layoutText(s, QString("ab ").repeated(10000)).lines.size(), size_t(1));
        s.wrapWidth = 1e5;
        const auto word = stage::layoutText(s, QString(40000, 'w'));
        // One word without any blank has to be split by width alone, and no piece may pass the
        // limit by more than a pixel of rounding.
        QVERIFY(word.lines.size() > 1);
        for (const auto& line : word.lines)
            QVERIFY(line.width <= 1e5 + 1);

        const QString many = QString("ab ").repeated(20000);
        auto scene = mount(QJsonObject{
            {"components",
             QJsonArray{QJsonObject{{"id", "t1"}, {"type", "text"}, {"content", many}, {"font_size", 0.001}},
                        QJsonObject{{"id", "t2"}, {"type", "text"}, {"content", QString(200000, 'x')}},
                        QJsonObject{{"id", "t3"},
                                    {"type", "text"},
                                    {"content", "tall"},
                                    {"line_height", 1e9},
                                    {"stroke", QJsonObject{{"width", 1e9}, {"color", "red"}}},
                                    {"shadow", QJsonObject{{"x", 1e9}, {"y", -1e9}, {"blur", 1e9}}}},
                        QJsonObject{{"id", "fine"}, {"type", "text"}, {"content", "fine"}}}}});
        // Each entry trips a limit of its own: t1 has 60000 characters and is too large once laid
        // out, t2 is refused for its length of 200000, and t3 is four letters whose line height,
        // outline and shadow make it huge.
        QCOMPARE(reports, (std::vector<QString>{"component mount failed: text/t1: text too large",
                                                "component mount failed: text/t2: text too long",
                                                "component mount failed: text/t3: text too large"}));
        QCOMPARE(scene->mounted().size(), size_t(1));
        scene->destroy();
    }

    // A wide shadow is blurred at a reduced resolution; it must still land where it belongs,
    // also at a fractional pixel ratio.
    void blurredShadowKeepsItsOffset() {
        stage::TextStyle s = plainStyle(60);
        s.fill = QColor(255, 255, 255);
        // A distance of 20 times the root of 2 at 45 degrees is 20 right and 20 down, which at a
        // pixel ratio of 1.5 makes 30 image pixels each way.
        s.shadow = stage::TextStyle::Shadow{QColor(0, 255, 0), 12, 20 * std::sqrt(2.0), std::numbers::pi / 4};
        const double dpr = 1.5;
        const auto layout = stage::layoutText(s, QString::fromUtf8("█"));
        const QImage img = stage::drawText(s, layout, dpr);
        QCOMPARE(img.size(), QSize(int(std::ceil(layout.width * dpr)), int(std::ceil(layout.height * dpr))));
        // Sums for two centres of mass: the w values for the white fill, the g values for the
        // green shadow, weighted by how strong the green is so that faint blurred edges count
        // less.
        double wx = 0, wy = 0, wn = 0, gx = 0, gy = 0, gn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                // Pixels that blend fill and shadow have some red but not enough for the fill, and
                // fall into neither group.
                const QRgb p = img.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) > 200) // the fill
                    wx += x, wy += y, wn += 1;
                else if (qGreen(p) > 0 && qRed(p) == 0) // shadow only
                    gx += x * qGreen(p), gy += y * qGreen(p), gn += qGreen(p);
            }
        // Also guards the divisions below, which need both counts above zero.
        QVERIFY(wn > 100 && gn > 0);
        // The visible part of the shadow lies below and to the right of the fill.
        QVERIFY2(gx / gn - wx / wn > 15 && gy / gn - wy / wn > 15,
                 qPrintable(QString("%1 %2").arg(gx / gn - wx / wn).arg(gy / gn - wy / wn)));
        // The bounds are 30 plus or minus 15. They are wide because the fill hides part of the
        // shadow, which shifts the centre of what remains visible.
        QVERIFY(gx / gn - wx / wn < 45 && gy / gn - wy / wn < 45);
    }

    // Latin letters come from the generic family asked for, Han characters from a Chinese font
    // of the same kind (the fonts the setup script installs).
    void genericFamiliesAndChineseShapes_data() {
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<QString>("latin");
        QTest::addColumn<QString>("han");
        QTest::newRow("default") << stage::defaultFamilies() << "DejaVu Sans"
                                 << "Noto Sans CJK SC";
        QTest::newRow("serif") << QStringList{"serif"} << "DejaVu Serif"
                               << "Noto Serif CJK SC";
        QTest::newRow("monospace") << QStringList{"monospace"} << "DejaVu Sans Mono"
                                   << "Noto Sans Mono CJK SC";
        QTest::newRow("named first") << QStringList{"DejaVu Serif", "sans-serif"} << "DejaVu Serif"
                                     << "Noto Sans CJK SC";
    }

    void genericFamiliesAndChineseShapes() {
        QFETCH(QStringList, families);
        QFETCH(QString, latin);
        QFETCH(QString, han);
        stage::TextStyle style = plainStyle();
        style.families = families;
        const QFont font = stage::resolveFont(style, 40);
        // Text layout makes separate glyph runs where the font changes, so one Latin and one Han
        // character reveal both families. The shape of 直 differs between Chinese and Japanese
        // fonts, which makes the chosen fallback matter.
        QTextLayout tl(QStringLiteral("A直"), font);
        tl.beginLayout();
        tl.createLine();
        tl.endLayout();
        QStringList used;
        for (const QGlyphRun& run : tl.glyphRuns())
            used << run.rawFont().familyName();
        // Both lists are sorted, so only the families count, not the order of the runs. A third
        // run would still fail the comparison.
        used.sort();
        QStringList want{latin, han};
        want.sort();
        QCOMPARE(used, want);
    }

    void huggingBoxLayout() {
        // s = 1000: padding 10 x 20, border 2.
        auto scene = mount(obj(R"({"components": [
            {"type": "text", "content": "Hi 你好", "align": "right",
             "box": {"type": "color", "padding": {"x": 0.01, "y": 0.02}, "radius": 5,
                     "border": {"width": 0.002, "color": "red", "opacity": 0.5}}},
            {"type": "text", "content": "", "stroke": {"width": 0.004}, "box": {"type": "frame"}},
            {"type": "text", "content": "plain"}
        ]})"));
        const QJsonObject a = inspect(scene, 0);
        // Padding applies on both sides: 2 x 10 across and, below, 2 x 20 down.
        QCOMPARE(a["width"].toDouble(), a["text_width"].toDouble() + 20);
        QCOMPARE(a["height"].toDouble(), a["text_height"].toDouble() + 40);
        auto* view = scene->mounted()[0].node;
        // The text is the last child of a text component, above fill and border, so it is found
        // from the end however many children lie beneath it.
        auto* text = static_cast<stage::TextNode*>(view->childAt(view->childCount() - 1));
        QCOMPARE(text->position(), QPointF(10, 20)); // alignment does not move a hugging text
        auto* fill = static_cast<stage::ShapeNode*>(view->childAt(0));
        QCOMPARE(fill->ops().size(), size_t(1));
        // The radius of 5 is a fraction of the stage, 5000 pixels, and is cut to half the box
        // height.
        QCOMPARE(fill->ops()[0].radius, std::min(5000.0, a["height"].toDouble() / 2)); // half-circle ends
        // No box colour was given, so the default applies: black at alpha 102 of 255, which is
        // 0.4.
        QCOMPARE(fill->ops()[0].colour, QColor(0, 0, 0, 102));
        auto* border = static_cast<stage::ShapeNode*>(view->childAt(1));
        QCOMPARE(border->ops()[0].lineWidth, 2.0);
        QVERIFY(std::abs(border->ops()[0].colour.alphaF() - 0.5) < 0.01);

        // Empty content: 2 x padX (+ outline) wide, one line (+ outline) high plus padding.
        const QJsonObject e = inspect(scene, 1);
        // Rebuilds the style the component should have used, with the same stage height, to get
        // its line height and font height.
        auto style =
            buildTextStyle(obj(R"({"stroke": {"width": 0.004}})"), Metrics::of(1778, 1000, 1)).value();
        const auto probe = stage::layoutText(style, "");
        // This box names no padding, so the default of 10 pixels a side is used; 0.004 of 1000
        // adds 4 for the outline.
        QCOMPARE(e["width"].toDouble(), 20 + 4.0);
        QCOMPARE(e["height"].toDouble(), std::max(style.lineHeight, probe.fontHeight + 4) + 20);
        auto* frameFill = static_cast<stage::ShapeNode*>(scene->mounted()[1].node->childAt(0));
        QVERIFY(frameFill->ops().empty()); // an unknown box type: padding, no fill

        const QJsonObject p = inspect(scene, 2);
        QCOMPARE(p["width"].toDouble(), p["text_width"].toDouble()); // no box: no padding
        scene->destroy();
    }

    void fixedBoxLayout() {
        auto scene = mount(obj(R"({"components": [
            {"type": "text", "content": "一二三四五六七八九十一二三四五六七八九十", "align": "center", "font_size": 0.03,
             "box": {"type": "color", "color": "", "size_mode": "fixed", "w": 0.2, "h": 0.5, "padding": {"x": 0.02, "y": 0.01}}},
            {"type": "text", "content": "x", "box": {"type": "none", "size_mode": "fixed", "w": 0.001, "h": 0.1}}
        ]})"));
        const QJsonObject a = inspect(scene, 0);
        QCOMPARE(a["width"].toDouble(), 200.0);
        QCOMPARE(a["height"].toDouble(), 500.0);
        auto* view = scene->mounted()[0].node;
        auto* text = static_cast<stage::TextNode*>(view->childAt(view->childCount() - 1));
        // A fixed box turns on both settings itself; plain text does not ask for them.
        QVERIFY(text->style().wrap && text->style().breakWords);
        // The box is 200 wide and loses 20 of padding on each side.
        QCOMPARE(text->style().wrapWidth, 160.0);
        // Twenty ideographs of about 30 pixels each: five fit into 160, which makes four lines.
        QVERIFY(text->layout().lines.size() >= 4);
        QVERIFY(a["text_width"].toDouble() <= 160.0);
        const double tw = a["text_width"].toDouble(), th = a["text_height"].toDouble();
        // Centred across by the align setting and down the box in any case, but never higher than
        // the top padding of 10.
        QCOMPARE(text->position(), QPointF((200 - tw) / 2, std::max(10.0, (500 - th) / 2)));
        auto* fill = static_cast<stage::ShapeNode*>(view->childAt(0));
        QCOMPARE(fill->ops()[0].colour, QColor(0, 0, 0, 102)); // "" counts as absent

        // Type "none": no padding; the wrap width is at least 8 pixels.
        auto* plain = static_cast<stage::TextNode*>(
            scene->mounted()[1].node->childAt(scene->mounted()[1].node->childCount() - 1));
        // 0.001 of the stage is a single pixel, which would leave no usable width, so the minimum
        // applies.
        QCOMPARE(plain->style().wrapWidth, 8.0);
        QCOMPARE(plain->position().x(), 0.0);
        scene->destroy();
    }

    void textBoxPictures() {
        QTemporaryDir dir;
        SrcMap media;
        media.insert(QJsonValue("pic"), testsupport::writePicture(dir, "p.png", Qt::blue, {100, 50}));
        // This id is known but its path has no file, unlike "unknown" below, which is not in the
        // map at all.
        media.insert(QJsonValue("gone"), dir.filePath("gone.png"));
        auto scene = mount(obj(R"({"components": [
            {"type": "text", "content": "a", "box": {"type": "image", "media_id": "pic", "fill": "cover", "radius": 0.01}},
            {"type": "text", "content": "b", "box": {"type": "image", "media_id": "gone"}},
            {"type": "text", "content": "c", "box": {"type": "image", "media_id": "unknown"}}
        ]})"),
                           1000, media);
        // Only the file that fails to load is reported. A picture problem costs the text box its
        // background, never the component: all three still mount.
        QCOMPARE(reports, (std::vector<QString>{"text box image load failed: gone"}));
        QCOMPARE(scene->mounted().size(), size_t(3));
        auto* view = scene->mounted()[0].node;
        QCOMPARE(view->childCount(), 5); // fill, picture, mask, border, text
        QVERIFY(view->childAt(1)->mask() == view->childAt(2));
        // After the failed load neither the picture nor its mask is among the children.
        QCOMPARE(scene->mounted()[1].node->childCount(), 3); // fill, border, text
        scene->destroy();
    }

    void badTextColourFailsTheComponent() {
        auto scene = mount(obj(R"({"components": [
            {"id": "t1", "type": "text", "content": "x", "color": "nocolour"},
            {"id": "d1", "type": "datetime", "stroke": {"width": 0.01, "color": "zzz"}},
            {"id": "ok", "type": "text", "content": "y", "box": {"type": "color", "color": "zz"}}
        ]})"));
        // Bad text and stroke colours stop the component from mounting, for the clock as for plain
        // text. The unreadable box colour of "ok" neither fails it nor causes a report.
        QCOMPARE(reports, (std::vector<QString>{
                              "component mount failed: text/t1: invalid color: \"nocolour\"",
                              "component mount failed: datetime/d1: invalid stroke color: \"zzz\""}));
        QCOMPARE(scene->mounted().size(), size_t(1));
        scene->destroy();
    }

    void clockRedrawsOnlyWhenItsStringChanges() {
        // Set before mounting, because the first string shown is made from this time.
        now = QDateTime(QDate(2024, 6, 2), QTime(13, 5, 0));
        auto scene = mount(obj(R"({"components": [
            {"type": "datetime"},
            {"type": "datetime", "format": "HH:mm", "mode": "time"},
            {"type": "datetime", "mode": "date", "format": ""}
        ]})"));
        auto textOf = [&](int i) {
            auto* v = scene->mounted()[size_t(i)].node;
            return static_cast<stage::TextNode*>(v->childAt(v->childCount() - 1));
        };
        QCOMPARE(textOf(0)->text(), QString("13:05:00"));
        // An empty format counts as absent, so the default for the date mode is used.
        QCOMPARE(textOf(2)->text(), QString("2024年06月02日"));
        // The first drawing counts as one, and the later figures build on it.
        QCOMPARE(textOf(0)->redraws(), 1);
        // 3.5 seconds of frames at 60 per second, the clock moving with them; the string is
        // asked for every 0.2 s, so 13:05:03 is shown by the end.
        for (int frame = 1; frame <= 210; ++frame) {
            // Computed from the fixed start each time, so that cutting to whole milliseconds does
            // not add up over the frames. It is set before the ticker advances, since that frame
            // may already read the clock.
            now = QDateTime(QDate(2024, 6, 2), QTime(13, 5, 0)).addMSecs(qint64(frame * 1000.0 / 60));
            ticker.advance(1000.0 / 60);
        }
        QCOMPARE(textOf(0)->text(), QString("13:05:03"));
        // One first drawing and one for each new second, 01, 02 and 03, although the string is
        // asked for many more times.
        QCOMPARE(textOf(0)->redraws(), 1 + 3);
        // The minute does not change within 3.5 seconds, so repeated polling must not cause a
        // redraw; the same goes for the date.
        QCOMPARE(textOf(1)->redraws(), 1);
        QCOMPARE(textOf(2)->redraws(), 1);
        scene->destroy();
    }

    void drawnGlyphsOutlineAndShadow() {
        testsupport::RenderHarness h({400, 200});
        // A full block: its fill, outline and shadow are easy to find.
        stage::TextStyle styled = plainStyle(80);
        styled.outline = stage::TextStyle::Outline{QColor(255, 0, 0), 8};
        styled.shadow = stage::TextStyle::Shadow{QColor(0, 255, 0), 0, 20 * std::sqrt(2.0), std::numbers::pi / 4};
        // The parent takes over the node; the pointer returned stays usable as long as the node is
        // in the tree.
        auto* block = h.stageItem->root()->addChild(
            std::make_unique<stage::TextNode>(styled, QString::fromUtf8("█"), 1.0));
        block->setPosition(20, 20);
        // Latin and Han side by side in one plain text.
        auto* mixed = h.stageItem->root()->addChild(
            std::make_unique<stage::TextNode>(plainStyle(80), QString::fromUtf8("A中"), 1.0));
        mixed->setPosition(200, 20);
        const QImage img = h.grab();
        int left = -1, top = -1, right = -1, bottom = -1;
        // Finds the edges of the white fill. The scan stops at x = 190 so that the white glyphs of
        // the second text, which starts at 200, are not counted.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < 190; ++x)
                if (testsupport::near(img.pixel(x, y), 0xffffff, 10)) {
                    left = left < 0 ? x : std::min(left, x);
                    right = std::max(right, x);
                    // Rows are visited from top to bottom, so the first hit is the top edge,
                    // whereas the left edge may still move with later rows.
                    top = top < 0 ? y : top;
                    bottom = std::max(bottom, y);
                }
        QVERIFY2(left > 0 && right - left > 20 && bottom - top > 20, "no filled block drawn");
        const int midY = (top + bottom) / 2;
        // Half of the 8 pixel outline lies outside the fill, so a point 2 pixels out is well
        // inside it.
        PIXEL_NEAR(img, left - 2, midY, 0xff0000);              // the outline straddles the edge
        // The outline reaches only 4 pixels past the fill, so at this distance nothing but the
        // shadow can be seen.
        PIXEL_NEAR(img, right + 20, bottom + 20 - 2, 0x00ff00); // the shadow, 20 right and 20 down
        PIXEL_NEAR(img, (left + right) / 2, midY, 0xffffff);
        // Counts nearly white pixels in a band of columns over the height of the mixed text.
        auto inkBetween = [&](int x0, int x1) {
            int count = 0;
            for (int x = x0; x < x1; ++x)
                for (int y = 20; y < 20 + int(mixed->height()); ++y)
                    count += testsupport::near(img.pixel(x, y), 0xffffff, 10) ? 1 : 0;
            return count;
        };
        const double latinWidth = advance("A", 80);
        QVERIFY(inkBetween(200, 200 + int(latinWidth)) > 50);
        // Starts 2 pixels after the Latin letter so that its edge is not taken for part of the Han
        // character, which must leave ink of its own.
        QVERIFY(inkBetween(200 + int(latinWidth) + 2, 200 + int(mixed->width())) > 200);
    }
};

QTEST_MAIN(TextTest)
#include "test_text.moc"
