#include "TextLayout.h"

#include "ShapeGeometry.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace panoply::stage {

namespace {

// Point sizes on a 72 dpi device equal pixel sizes, and a point size may be fractional.
QImage& measureDevice() {
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(2835);
        img.setDotsPerMeterY(2835);
        return img;
    }();
    return device;
}

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || (u >= 0x2000 && u <= 0x2006) || (u >= 0x2008 && u <= 0x200A) ||
           u == 0x205F || u == 0x3000;
}

QString genericFamily(const QString& name) {
    auto hinted = [](QFont::StyleHint hint) {
        QFont f;
        f.setStyleHint(hint);
        return f.defaultFamily();
    };
    // fontconfig names its system fonts by aliases ("Sans Serif", "monospace") that match no
    // family of their own; the style hints give the real families there.
    if (name == QLatin1String("system-ui")) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
#else
        return hinted(QFont::SansSerif);
#endif
    }
    if (name == QLatin1String("sans-serif"))
        return hinted(QFont::SansSerif);
    if (name == QLatin1String("serif"))
        return hinted(QFont::Serif);
    if (name == QLatin1String("monospace"))
        return hinted(QFont::Monospace);
    if (name == QLatin1String("cursive"))
        return hinted(QFont::Cursive);
    if (name == QLatin1String("fantasy"))
        return hinted(QFont::Fantasy);
    return {};
}

// Han characters take Chinese shapes only from a Chinese font, of the generic's own kind; it
// follows the generic family (whose Latin glyphs are the ones wanted) unless that family is a
// CJK font itself, which would give its own, often Japanese, Han shapes.
QString chineseFont(const QString& generic) {
    const bool serif = generic == QLatin1String("serif");
    const bool mono = generic == QLatin1String("monospace");
#ifdef Q_OS_WIN
    return serif  ? QStringLiteral("SimSun")
           : mono ? QStringLiteral("NSimSun")
                  : QStringLiteral("Microsoft YaHei");
#elif defined(Q_OS_MACOS)
    return serif ? QStringLiteral("Songti SC") : QStringLiteral("PingFang SC");
#else
    return serif  ? QStringLiteral("Noto Serif CJK SC")
           : mono ? QStringLiteral("Noto Sans Mono CJK SC")
                  : QStringLiteral("Noto Sans CJK SC");
#endif
}

bool hasHan(const QString& family) {
    const auto systems = QFontDatabase::writingSystems(family);
    return systems.contains(QFontDatabase::SimplifiedChinese) ||
           systems.contains(QFontDatabase::TraditionalChinese) || systems.contains(QFontDatabase::Japanese);
}

double lineWidth(const QFontMetricsF& fm, const QString& line) {
    if (line.isEmpty())
        return 0;
    const double advance = fm.horizontalAdvance(line);
    const QRectF ink = fm.tightBoundingRect(line);
    return std::max(advance, ink.right());
}

// Ideographs, kana, Hangul and full-width forms: text that wraps between characters.
bool isIdeographic(char32_t u) {
    return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x2E80 && u <= 0x303F) || (u >= 0x3040 && u <= 0x33FF) ||
           (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xA960 && u <= 0xA97F) ||
           (u >= 0xAC00 && u <= 0xD7FF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
           (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0x20000 && u <= 0x3FFFF);
}

char32_t codePointAt(const QString& s, int i) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, s[i + 1]);
    return c.unicode();
}

char32_t codePointBefore(const QString& s, int i) {
    const QChar c = s[i - 1];
    if (c.isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(s[i - 2], c);
    return c.unicode();
}

// Where a line may break inside a run of non-blanks: beside an ideograph, kana or full-width
// character, where Unicode line breaking allows it (so never before closing punctuation such
// as "。" or "）"). Latin words stay whole, as with breaks at blanks only.
std::vector<bool> ideographicBreaks(const QString& para) {
    std::vector<bool> at(size_t(para.size()) + 1, false);
    bool any = false;
    for (QChar c : para)
        if (c.unicode() >= 0x1100) {
            any = true;
            break;
        }
    if (!any)
        return at;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, para);
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < para.size(); p = finder.toNextBoundary()) {
        const int i = int(p);
        if (isBlank(para[i]) || isBlank(para[i - 1]))
            continue;
        if (isIdeographic(codePointBefore(para, i)) || isIdeographic(codePointAt(para, i)))
            at[size_t(i)] = true;
    }
    return at;
}

double advance(const QFontMetricsF& fm, const QString& s) {
    return s.size() == 1 ? fm.horizontalAdvance(s[0]) : fm.horizontalAdvance(s);
}

// Splits text that is wider than the line between grapheme clusters, filling each piece
// greedily; every cluster is measured once.
std::vector<QString> splitWord(const QFontMetricsF& fm, const QString& word, double maxWidth) {
    std::vector<QString> pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    QString current;
    double currentWidth = 0;
    int start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString cluster = word.mid(start, int(end) - start);
        start = int(end);
        const double w = advance(fm, cluster);
        if (!current.isEmpty() && currentWidth + w > maxWidth) {
            pieces.push_back(current);
            current.clear();
            currentWidth = 0;
        }
        current += cluster;
        currentWidth += w;
    }
    if (!current.isEmpty())
        pieces.push_back(current);
    return pieces;
}

QString trimTrailingBlanks(QString s) {
    int n = int(s.size());
    while (n > 0 && isBlank(s[n - 1]))
        --n;
    s.truncate(n);
    return s;
}

// Greedy wrapping of one paragraph (no line breaks in it), in time linear in its length: each
// word and run of blanks is measured once and a line's width is the sum of what it holds.
void wrapParagraph(const QFontMetricsF& fm, const QString& para, const TextStyle& style,
                   std::vector<TextLine>& out) {
    const double maxW = style.wrapWidth;
    const std::vector<bool> cjkBreak = ideographicBreaks(para);
    QString line;
    double lineW = 0;
    bool lineHasWord = false;   // anything but blanks on the current line
    bool lineIsWrapped = false; // whether the current line began at a wrap (blanks there go)
    int i = 0;
    const int n = int(para.size());
    auto push = [&] {
        out.push_back({trimTrailingBlanks(line), 0, true});
        line.clear();
        lineW = 0;
        lineHasWord = false;
        lineIsWrapped = true;
    };
    while (i < n) {
        int j = i;
        if (isBlank(para[i])) {
            while (j < n && isBlank(para[j]))
                ++j;
            if (!(lineIsWrapped && line.isEmpty())) {
                const QString blanks = para.mid(i, j - i);
                line += blanks;
                lineW += advance(fm, blanks);
            }
            i = j;
            continue;
        }
        ++j;
        while (j < n && !isBlank(para[j]) && !cjkBreak[size_t(j)])
            ++j;
        const QString word = para.mid(i, j - i);
        i = j;
        const double w = advance(fm, word);
        if (lineW + w <= maxW) {
            line += word;
            lineW += w;
            lineHasWord = true;
            continue;
        }
        if (lineHasWord)
            push();
        // The line is empty now, or holds only the paragraph's leading blanks, which stay.
        if (lineW + w <= maxW || !style.breakWords) {
            line += word;
            lineW += w;
            lineHasWord = true;
            continue;
        }
        auto pieces = splitWord(fm, line + word, maxW);
        line.clear();
        for (size_t k = 0; k + 1 < pieces.size(); ++k) {
            line = pieces[k];
            push();
        }
        line = pieces.empty() ? QString() : pieces.back();
        lineW = advance(fm, line);
        lineHasWord = !line.isEmpty();
    }
    out.push_back({trimTrailingBlanks(line), 0, false});
}

} // namespace

QStringList defaultFamilies() {
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans SC"),
            QStringLiteral("system-ui"), QStringLiteral("sans-serif")};
}

QStringList splitFamilies(const QString& list) {
    QStringList out;
    for (QString name : list.split(QLatin1Char(','))) {
        name = name.trimmed();
        if (name.size() >= 2 && (name.front() == QLatin1Char('"') || name.front() == QLatin1Char('\'')) &&
            name.back() == name.front())
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

namespace {
QStringList resolveFamilies(const QStringList& wanted) {
    QStringList families;
    bool chineseAdded = false;
    for (const QString& name : wanted) {
        const QString generic = genericFamily(name);
        if (generic.isEmpty()) {
            families << name;
            continue;
        }
        const QString chinese = chineseFont(name);
        if (hasHan(generic))
            families << chinese << generic;
        else
            families << generic << chinese;
        chineseAdded = true;
    }
    if (!chineseAdded)
        families << chineseFont({});
    families.removeDuplicates();
    return families;
}
} // namespace

QFont resolveFont(const TextStyle& style, double pixelSize) {
    // Resolving generic names asks the font database; a clock asks five times a second.
    static QHash<QString, QStringList> cache;
    const QString key = style.families.join(QChar(0));
    auto it = cache.constFind(key);
    if (it == cache.constEnd())
        it = cache.insert(key, resolveFamilies(style.families));
    QFont font;
    font.setFamilies(*it);
    font.setPointSizeF(std::max(0.1, pixelSize));
    font.setWeight(QFont::Weight(std::clamp(style.weight, 1, 1000)));
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

TextLayout layoutText(const TextStyle& style, const QString& text) {
    TextLayout out;
    const QFont font = resolveFont(style, style.size);
    const QFontMetricsF fm(font, &measureDevice());

    // Lines at CR LF, CR and LF.
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = normalised.split(QLatin1Char('\n'));
    for (const QString& para : paragraphs) {
        if (style.wrap)
            wrapParagraph(fm, para, style, out.lines);
        else
            out.lines.push_back({para, 0, false});
    }
    for (TextLine& l : out.lines) {
        l.width = lineWidth(fm, l.text);
        out.widest = std::max(out.widest, l.width);
    }

    // The font's height from its tallest capitals and deepest descenders.
    const QRectF probe = fm.tightBoundingRect(QStringLiteral("|ÉqÅ"));
    out.ascent = -probe.top();
    out.fontHeight = probe.height();
    const double outline = style.outline ? style.outline->width : 0;
    const double shadow = style.shadow ? style.shadow->distance : 0;
    out.width = out.widest + outline + shadow;
    out.height = std::max(style.lineHeight, out.fontHeight + outline) +
                 double(out.lines.size() - 1) * style.lineHeight + shadow;
    return out;
}

namespace {

// A run of glyphs in one font, and where its layout origin goes.
struct PlacedRun {
    QGlyphRun run;
    QPointF offset;
};

// The glyphs of one line with its baseline starting at `origin`, laid out on the same device as
// the measuring, each glyph from the font (or fallback font) that holds it.
void addLine(std::vector<PlacedRun>& out, const QString& text, const QFont& font, QPointF origin) {
    if (text.isEmpty())
        return;
    QTextLayout tl(text, font, &measureDevice());
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    tl.setTextOption(opt);
    tl.beginLayout();
    QTextLine line = tl.createLine();
    tl.endLayout();
    if (!line.isValid())
        return;
    for (const QGlyphRun& run : line.glyphRuns())
        out.push_back({run, origin - QPointF(0, line.ascent())});
}

// Every line's glyphs, positioned as the drawing rule says.
std::vector<PlacedRun> placeGlyphs(const TextStyle& style, const TextLayout& layout, const QFont& font) {
    std::vector<PlacedRun> runs;
    const QFontMetricsF fm(font, &measureDevice());
    const double outline = style.outline ? style.outline->width : 0;
    const double top =
        outline / 2 + layout.ascent + std::max(0.0, (style.lineHeight - layout.fontHeight) / 2);
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const TextLine& line = layout.lines[i];
        const double baseline = top + double(i) * style.lineHeight;
        double x = outline / 2;
        const double slack = layout.widest - line.width;
        if (style.align == TextAlign::Right)
            x += slack;
        else if (style.align == TextAlign::Center)
            x += slack / 2;
        if (style.align == TextAlign::Justify && line.justify && slack > 0) {
            // Spread the slack over the blanks: place the words one by one.
            int blanks = 0;
            for (QChar c : line.text)
                blanks += isBlank(c) ? 1 : 0;
            if (blanks > 0) {
                const double extra = slack / blanks;
                QString run;
                double pos = x;
                for (QChar c : line.text) {
                    run += c;
                    if (isBlank(c)) {
                        addLine(runs, run, font, QPointF(pos, baseline));
                        pos += fm.horizontalAdvance(run) + extra;
                        run.clear();
                    }
                }
                if (!run.isEmpty())
                    addLine(runs, run, font, QPointF(pos, baseline));
                continue;
            }
        }
        addLine(runs, line.text, font, QPointF(x, baseline));
    }
    return runs;
}

// The glyph outlines as one path, for the outline stroke.
QPainterPath glyphPath(const std::vector<PlacedRun>& runs) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // overlapping contours of one glyph stay filled
    for (const PlacedRun& pr : runs) {
        const QRawFont raw = pr.run.rawFont();
        const auto glyphs = pr.run.glyphIndexes();
        const auto positions = pr.run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            QPainterPath g = raw.pathForGlyph(glyphs[i]);
            g.translate(pr.offset + positions[i]);
            path.addPath(g);
        }
    }
    return path;
}

// The outline as an area, computed once for the text and its shadow.
QPainterPath outlineArea(const TextStyle& style, const QPainterPath& glyphs) {
    if (!style.outline || style.outline->width <= 0)
        return {};
    QPainterPathStroker stroker;
    stroker.setWidth(style.outline->width);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    stroker.setCapStyle(Qt::FlatCap);
    return stroker.createStroke(glyphs);
}

// The outline first, the fill over it; `only` paints both in one colour (the shadow).
void paintGlyphs(QPainter& p, const TextStyle& style, const std::vector<PlacedRun>& runs,
                 const QPainterPath& outline, const QColor* only) {
    if (!outline.isEmpty())
        p.fillPath(outline, only ? *only : style.outline->colour);
    p.setPen(only ? *only : style.fill);
    for (const PlacedRun& pr : runs)
        p.drawGlyphRun(pr.offset, pr.run);
}

// A transparent surface; painters on it are scaled by hand (an image's own pixel ratio is
// not honoured below 1, which the reduced shadow needs).
QImage newSurface(QSize pixels) {
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    img.fill(Qt::transparent);
    return img;
}

} // namespace

QImage drawText(const TextStyle& style, const TextLayout& layout, double dpr) {
    const QSize pixels(std::max(1, int(std::ceil(layout.width * dpr))),
                       std::max(1, int(std::ceil(layout.height * dpr))));
    QImage img = newSurface(pixels);
    const QFont font = resolveFont(style, style.size);
    const std::vector<PlacedRun> glyphs = placeGlyphs(style, layout, font);
    const QPainterPath outline = style.outline ? outlineArea(style, glyphPath(glyphs)) : QPainterPath();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (style.shadow && style.shadow->colour.alpha() > 0) {
        // The shadow: the outlined glyphs in one colour, moved, blurred, beneath the text. A
        // blurred picture has no fine detail, so a wide blur is drawn at a lower resolution and
        // scaled up smoothly.
        const double sigma = style.shadow->blur / 2 * dpr;
        const double reduce = std::max(1.0, std::floor(sigma / 2));
        const QSize small(std::max(1, int(std::ceil(pixels.width() / reduce))),
                          std::max(1, int(std::ceil(pixels.height() / reduce))));
        QImage shadow = newSurface(small);
        {
            QPainter sp(&shadow);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.scale(dpr / reduce, dpr / reduce);
            sp.translate(style.shadow->distance * std::cos(style.shadow->angle),
                         style.shadow->distance * std::sin(style.shadow->angle));
            const QColor c = style.shadow->colour;
            paintGlyphs(sp, style, glyphs, outline, &c);
        }
        geometry::gaussianBlur(shadow, sigma / reduce);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, small.width() * reduce, small.height() * reduce), shadow);
    }
    p.scale(dpr, dpr);
    paintGlyphs(p, style, glyphs, outline, nullptr);
    p.end();
    return img;
}

} // namespace panoply::stage
