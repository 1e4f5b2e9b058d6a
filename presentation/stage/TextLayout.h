#pragma once
// Text layout and drawing for the stage's text node: lines at CR LF / CR / LF, greedy wrapping
// at blanks, long words split between grapheme clusters, measured size including outline and
// shadow, outline under the fill and a blurred shadow under both.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace panoply::stage {

enum class TextAlign { Left, Center, Right, Justify };

struct TextStyle {
    QStringList families; // in order of preference; generic names allowed
    double size = 16;     // pixels
    QColor fill = Qt::white;
    int weight = 400;
    TextAlign align = TextAlign::Left;
    double lineHeight = 20; // pixels between baselines
    struct Outline {
        QColor colour;
        double width; // pixels
        bool operator==(const Outline&) const = default;
    };
    std::optional<Outline> outline;
    struct Shadow {
        QColor colour;   // alpha included
        double blur;     // pixels; the Gaussian's standard deviation is half of it
        double distance; // pixels
        double angle;    // radians
        bool operator==(const Shadow&) const = default;
    };
    std::optional<Shadow> shadow;
    bool wrap = false;
    double wrapWidth = 0;
    bool breakWords = false;
    bool operator==(const TextStyle&) const = default;
};

// The default family list of scene text, ahead of the platform's generic fallbacks.
QStringList defaultFamilies();
// Turns a comma-separated family list into names: trimmed, quotes removed.
QStringList splitFamilies(const QString& list);
// The font of a style: families resolved (generic names to the platform's fonts, and a font
// with Chinese shapes for Han characters ahead of the generic fallback), at `pixelSize`.
QFont resolveFont(const TextStyle& style, double pixelSize);

struct TextLine {
    QString text;
    double width = 0;     // larger of advance and ink extent, pixels
    bool justify = false; // a wrapped line that is not the last of its paragraph
};

struct TextLayout {
    std::vector<TextLine> lines;
    double widest = 0;
    double ascent = 0;
    double fontHeight = 0;
    double width = 0;  // measured: widest + outline + shadow distance
    double height = 0; // measured: see the measuring rule
};

// Lays the text out, in logical pixels.
TextLayout layoutText(const TextStyle& style, const QString& text);
// Draws a laid-out text into an image of the measured size at the device pixel ratio.
QImage drawText(const TextStyle& style, const TextLayout& layout, double dpr);

} // namespace panoply::stage
