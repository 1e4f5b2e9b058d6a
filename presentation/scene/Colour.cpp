/*
 * Reads colours from JSON values in many notations and reduces them to a packed 0xRRGGBB number
 * with a separate alpha from 0 to 1. readColour chooses a reader by JSON type; strings go on to
 * the hex, function or name readers, and HSV is converted by way of HSL. The readers return
 * nothing when the input does not fit, and parseColour turns that into a fallback. Channels that
 * are computed as fractions meet in fromChannels, which clamps and packs them, so out-of-range
 * numbers are mostly limited, not refused.
 */
#include "Colour.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace panoply::scene {

namespace {

// Built once, on first use. Keys are lower case, so callers must lower the text before looking it
// up. "transparent" is not here because an entry has no alpha; fromString handles it.
const QHash<QString, uint32_t>& names() {
    static const QHash<QString, uint32_t> table = {
        {"aliceblue", 0xf0f8ff},
        {"antiquewhite", 0xfaebd7},
        {"aqua", 0x00ffff},
        {"aquamarine", 0x7fffd4},
        {"azure", 0xf0ffff},
        {"beige", 0xf5f5dc},
        {"bisque", 0xffe4c4},
        {"black", 0x000000},
        {"blanchedalmond", 0xffebcd},
        {"blue", 0x0000ff},
        {"blueviolet", 0x8a2be2},
        {"brown", 0xa52a2a},
        {"burlywood", 0xdeb887},
        {"cadetblue", 0x5f9ea0},
        {"chartreuse", 0x7fff00},
        {"chocolate", 0xd2691e},
        {"coral", 0xff7f50},
        {"cornflowerblue", 0x6495ed},
        {"cornsilk", 0xfff8dc},
        {"crimson", 0xdc143c},
        {"cyan", 0x00ffff},
        {"darkblue", 0x00008b},
        {"darkcyan", 0x008b8b},
        {"darkgoldenrod", 0xb8860b},
        {"darkgray", 0xa9a9a9},
        {"darkgreen", 0x006400},
        {"darkgrey", 0xa9a9a9},
        {"darkkhaki", 0xbdb76b},
        {"darkmagenta", 0x8b008b},
        {"darkolivegreen", 0x556b2f},
        {"darkorange", 0xff8c00},
        {"darkorchid", 0x9932cc},
        {"darkred", 0x8b0000},
        {"darksalmon", 0xe9967a},
        {"darkseagreen", 0x8fbc8f},
        {"darkslateblue", 0x483d8b},
        {"darkslategray", 0x2f4f4f},
        {"darkslategrey", 0x2f4f4f},
        {"darkturquoise", 0x00ced1},
        {"darkviolet", 0x9400d3},
        {"deeppink", 0xff1493},
        {"deepskyblue", 0x00bfff},
        {"dimgray", 0x696969},
        {"dimgrey", 0x696969},
        {"dodgerblue", 0x1e90ff},
        {"firebrick", 0xb22222},
        {"floralwhite", 0xfffaf0},
        {"forestgreen", 0x228b22},
        {"fuchsia", 0xff00ff},
        {"gainsboro", 0xdcdcdc},
        {"ghostwhite", 0xf8f8ff},
        {"gold", 0xffd700},
        {"goldenrod", 0xdaa520},
        {"gray", 0x808080},
        {"green", 0x008000},
        {"greenyellow", 0xadff2f},
        {"grey", 0x808080},
        {"honeydew", 0xf0fff0},
        {"hotpink", 0xff69b4},
        {"indianred", 0xcd5c5c},
        {"indigo", 0x4b0082},
        {"ivory", 0xfffff0},
        {"khaki", 0xf0e68c},
        {"lavender", 0xe6e6fa},
        {"lavenderblush", 0xfff0f5},
        {"lawngreen", 0x7cfc00},
        {"lemonchiffon", 0xfffacd},
        {"lightblue", 0xadd8e6},
        {"lightcoral", 0xf08080},
        {"lightcyan", 0xe0ffff},
        {"lightgoldenrodyellow", 0xfafad2},
        {"lightgray", 0xd3d3d3},
        {"lightgreen", 0x90ee90},
        {"lightgrey", 0xd3d3d3},
        {"lightpink", 0xffb6c1},
        {"lightsalmon", 0xffa07a},
        {"lightseagreen", 0x20b2aa},
        {"lightskyblue", 0x87cefa},
        {"lightslategray", 0x778899},
        {"lightslategrey", 0x778899},
        {"lightsteelblue", 0xb0c4de},
        {"lightyellow", 0xffffe0},
        {"lime", 0x00ff00},
        {"limegreen", 0x32cd32},
        {"linen", 0xfaf0e6},
        {"magenta", 0xff00ff},
        {"maroon", 0x800000},
        {"mediumaquamarine", 0x66cdaa},
        {"mediumblue", 0x0000cd},
        {"mediumorchid", 0xba55d3},
        {"mediumpurple", 0x9370db},
        {"mediumseagreen", 0x3cb371},
        {"mediumslateblue", 0x7b68ee},
        {"mediumspringgreen", 0x00fa9a},
        {"mediumturquoise", 0x48d1cc},
        {"mediumvioletred", 0xc71585},
        {"midnightblue", 0x191970},
        {"mintcream", 0xf5fffa},
        {"mistyrose", 0xffe4e1},
        {"moccasin", 0xffe4b5},
        {"navajowhite", 0xffdead},
        {"navy", 0x000080},
        {"oldlace", 0xfdf5e6},
        {"olive", 0x808000},
        {"olivedrab", 0x6b8e23},
        {"orange", 0xffa500},
        {"orangered", 0xff4500},
        {"orchid", 0xda70d6},
        {"palegoldenrod", 0xeee8aa},
        {"palegreen", 0x98fb98},
        {"paleturquoise", 0xafeeee},
        {"palevioletred", 0xdb7093},
        {"papayawhip", 0xffefd5},
        {"peachpuff", 0xffdab9},
        {"peru", 0xcd853f},
        {"pink", 0xffc0cb},
        {"plum", 0xdda0dd},
        {"powderblue", 0xb0e0e6},
        {"purple", 0x800080},
        {"rebeccapurple", 0x663399},
        {"red", 0xff0000},
        {"rosybrown", 0xbc8f8f},
        {"royalblue", 0x4169e1},
        {"saddlebrown", 0x8b4513},
        {"salmon", 0xfa8072},
        {"sandybrown", 0xf4a460},
        {"seagreen", 0x2e8b57},
        {"seashell", 0xfff5ee},
        {"sienna", 0xa0522d},
        {"silver", 0xc0c0c0},
        {"skyblue", 0x87ceeb},
        {"slateblue", 0x6a5acd},
        {"slategray", 0x708090},
        {"slategrey", 0x708090},
        {"snow", 0xfffafa},
        {"springgreen", 0x00ff7f},
        {"steelblue", 0x4682b4},
        {"tan", 0xd2b48c},
        {"teal", 0x008080},
        {"thistle", 0xd8bfd8},
        {"tomato", 0xff6347},
        {"turquoise", 0x40e0d0},
        {"violet", 0xee82ee},
        {"wheat", 0xf5deb3},
        {"white", 0xffffff},
        {"whitesmoke", 0xf5f5f5},
        {"yellow", 0xffff00},
        {"yellowgreen", 0x9acd32},
    };
    return table;
}

// Integer part of a 0..255 channel; the tiny bias keeps 0.6 x 255 at 153, not 152.
uint32_t channel(double v) {
    // Infinity gives 255; minus infinity and NaN give 0. They are caught here because converting
    // NaN to an integer is undefined.
    if (!std::isfinite(v))
        return v > 0 ? 255 : 0;
    return uint32_t(std::floor(std::clamp(v, 0.0, 255.0) + 1e-7));
}

Colour fromChannels(double r, double g, double b, double a) {
    // Clamping would let NaN through, so it is replaced by opaque first.
    if (std::isnan(a))
        a = 1;
    // Red ends up in the high byte: 255, 128, 0 packs to 0xff8000.
    return {(channel(r) << 16) | (channel(g) << 8) | channel(b), std::clamp(a, 0.0, 1.0)};
}

// Hue in degrees; saturation and lightness (or value) as 0..1.
void hslToRgb(double h, double s, double l, double out[3]) {
    // Wraps the hue into one turn, so -120 becomes 240. fmod keeps the sign of its input, hence
    // the extra step for negatives.
    h = std::isfinite(h) ? std::fmod(h, 360.0) : 0.0;
    if (h < 0)
        h += 360;
    // c is the gap between the strongest and weakest channel, x the middle channel's share, and m
    // the amount added to all three to reach the lightness. For hue 240, full saturation and
    // lightness 0.5, c = 1, x = 0 and m = 0, which gives 0, 0, 255.
    const double c = (1 - std::abs(2 * l - 1)) * s;
    const double x = c * (1 - std::abs(std::fmod(h / 60, 2.0) - 1));
    const double m = l - c / 2;
    double r = 0, g = 0, b = 0;
    if (h < 60)
        r = c, g = x;
    else if (h < 120)
        r = x, g = c;
    else if (h < 180)
        g = c, b = x;
    else if (h < 240)
        g = x, b = c;
    else if (h < 300)
        r = x, b = c;
    else
        r = c, b = x;
    out[0] = (r + m) * 255, out[1] = (g + m) * 255, out[2] = (b + m) * 255;
}

void hsvToRgb(double h, double s, double v, double out[3]) {
    // Rewrites value and its saturation as lightness and HSL saturation. With s = 0.5 and v = 0.8,
    // l is 0.6 and sl is 0.2 / 0.4 = 0.5; for hue 0 that gives 204, 102, 102.
    const double l = v * (1 - s / 2);
    // Black and white would divide by zero; neither has any saturation, so 0 is right for both.
    const double sl = (l == 0 || l == 1) ? 0 : (v - l) / std::min(l, 1 - l);
    hslToRgb(h, sl, l, out);
}

// Takes bare digits without a prefix; the number of digits decides the layout, and lengths other
// than 3, 4, 6 and 8 are refused.
std::optional<Colour> fromHex(const QString& digits) {
    bool ok = false;
    const uint32_t n = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Doubles each digit, working from the highest: "f80" becomes 0xff8800.
    auto expand = [&](int count) {
        uint32_t out = 0;
        for (int i = 0; i < count; ++i) {
            const uint32_t d = (n >> (4 * (count - 1 - i))) & 0xf;
            out = (out << 8) | (d << 4) | d;
        }
        return out;
    };
    // Alpha is rounded to two decimals, so 0x80 (128 / 255 = 0.50196) reads as 0.5.
    auto alpha = [](uint32_t a) { return std::round(a / 255.0 * 100) / 100; };
    switch (digits.size()) {
    case 3:
        return Colour{expand(3), 1};
    case 4: {
        const uint32_t v = expand(4);
        // The alpha digits come last: "f808" expands to 0xff880088, giving colour 0xff8800 and
        // alpha 0x88, which is 0.53.
        return Colour{v >> 8, alpha(v & 0xff)};
    }
    case 6:
        return Colour{n, 1};
    case 8:
        return Colour{n >> 8, alpha(n & 0xff)};
    default:
        return std::nullopt;
    }
}

// One number from a colour function. A percent sign is kept as a flag with unit left empty, so a
// non-empty unit means an angle.
struct Arg {
    double value;
    bool percent;
    QString unit;
};

std::optional<Arg> readArg(const QString& text) {
    // Matches the whole text: optional sign, decimal number, optional exponent, then at most one
    // unit with no space before it. Compiled once and reused.
    static const QRegularExpression re(
        QStringLiteral("^([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)(%|deg|rad|grad|turn)?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QString unit = m.captured(2);
    // The pattern admits exponents too large for a double, such as 1e999, which come out infinite
    // and are refused.
    if (!std::isfinite(m.captured(1).toDouble()))
        return std::nullopt;
    return Arg{m.captured(1).toDouble(), unit == QLatin1String("%"),
               unit == QLatin1String("%") ? QString() : unit};
}

// "50%" and "0.5" both give 0.5. Nothing is clamped here; fromChannels does that.
double readAlpha(const Arg& a) {
    return a.percent ? a.value / 100 : a.value;
}

std::optional<Colour> fromFunction(const QString& name, const QString& body) {
    QStringList parts;
    std::optional<Arg> alpha;
    // A single comma selects the comma form, where a fourth part is the alpha. Otherwise parts are
    // split on white space and alpha must follow a slash, as in "255 0 0 / 50%". The function's
    // name does not matter here: rgb may carry an alpha and rgba may lack one.
    if (body.contains(QLatin1Char(','))) {
        parts = body.split(QLatin1Char(','));
        if (parts.size() == 4) {
            alpha = readArg(parts.takeLast());
            if (!alpha || !alpha->unit.isEmpty())
                return std::nullopt;
        }
    } else {
        QString colours = body;
        const int slash = body.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            alpha = readArg(body.mid(slash + 1));
            if (!alpha || !alpha->unit.isEmpty())
                return std::nullopt;
            colours = body.left(slash);
        }
        parts = colours.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    // Also refuses four space-separated values without a slash.
    if (parts.size() != 3)
        return std::nullopt;
    std::optional<Arg> args[3];
    for (int i = 0; i < 3; ++i)
        if (!(args[i] = readArg(parts[i])))
            return std::nullopt;
    const double a = alpha ? readAlpha(*alpha) : 1.0;

    if (name.startsWith(QLatin1String("rgb"))) {
        // The first channel decides whether percentages are used; mixing them with plain numbers
        // is refused, as is any angle unit.
        const bool pct = args[0]->percent;
        double ch[3];
        for (int i = 0; i < 3; ++i) {
            if (args[i]->percent != pct || !args[i]->unit.isEmpty())
                return std::nullopt;
            // 60% gives 153, and 50% gives 127.5, which channel() cuts to 127. Plain numbers pass
            // unclamped and are limited later.
            ch[i] = pct ? std::clamp(args[i]->value, 0.0, 100.0) * 255 / 100 : args[i]->value;
        }
        return fromChannels(ch[0], ch[1], ch[2], a);
    }
    // hsl / hsla
    const Arg& h = *args[0];
    // Hue may not be a percentage, while saturation and lightness must be.
    if (h.percent || !args[1]->percent || !args[2]->percent)
        return std::nullopt;
    // A hue without a unit is in degrees. The others are converted: 200grad and 0.5turn both
    // become 180. Hues beyond one turn are left for hslToRgb to wrap.
    double deg = h.value;
    if (h.unit == QLatin1String("rad"))
        deg = h.value * 180 / std::numbers::pi;
    else if (h.unit == QLatin1String("grad"))
        deg = h.value * 0.9;
    else if (h.unit == QLatin1String("turn"))
        deg = h.value * 360;
    double rgb[3];
    hslToRgb(deg, std::clamp(args[1]->value, 0.0, 100.0) / 100, std::clamp(args[2]->value, 0.0, 100.0) / 100,
             rgb);
    return fromChannels(rgb[0], rgb[1], rgb[2], a);
}

// No colour notation comes near this; a longer text is refused before any pattern sees it,
// so parsing stays cheap whatever a document holds.
constexpr qsizetype kMaxColourText = 256;

std::optional<Colour> fromString(const QString& raw, bool strict) {
    if (raw.size() > kMaxColourText)
        return std::nullopt;
    // Digits without "#", with or without "0x". Four digits are not accepted in this form, though
    // "#" allows them.
    static const QRegularExpression bareHex(
        QStringLiteral("^(?:0[xX])?([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    if (!strict) {
        // Tested on the raw text before trimming, so a bare form with a leading space is refused
        // while " #ff0000" is read.
        const auto m = bareHex.match(raw);
        if (m.hasMatch())
            return fromHex(m.captured(1));
    }
    // Lower-casing here is what lets the patterns below and the name table deal with lower case
    // only.
    const QString s = raw.trimmed().toLower();
    if (s.isEmpty())
        return std::nullopt;
    if (s.startsWith(QLatin1Char('#'))) {
        static const QRegularExpression hex(QStringLiteral("^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$"));
        const auto m = hex.match(s);
        return m.hasMatch() ? fromHex(m.captured(1)) : std::nullopt;
    }
    static const QRegularExpression fn(QStringLiteral("^(rgba?|hsla?)\\s*\\((.*)\\)$"));
    if (const auto m = fn.match(s); m.hasMatch())
        return fromFunction(m.captured(1), m.captured(2));
    if (s == QLatin1String("transparent"))
        return Colour{0, 0};
    const auto it = names().constFind(s);
    if (it != names().constEnd())
        return Colour{*it, 1};
    return std::nullopt;
}

// Only real JSON numbers count; the string "255" is not converted.
std::optional<double> number(const QJsonValue& v) {
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<Colour> fromObject(const QJsonObject& o) {
    const auto a = o.value(QLatin1String("a"));
    double alpha = 1;
    // A missing or null alpha means opaque, but one of another type makes the whole colour
    // invalid.
    if (!a.isUndefined() && !a.isNull()) {
        if (!a.isDouble())
            return std::nullopt;
        alpha = a.toDouble();
    }
    auto r = number(o.value(QLatin1String("r"))), g = number(o.value(QLatin1String("g"))),
         b = number(o.value(QLatin1String("b")));
    // Red, green and blue are on the 0 to 255 scale, unlike the 0 to 1 scale of arrays. They win
    // if all three are present; an incomplete set is ignored and hue and saturation are tried.
    if (r && g && b)
        return fromChannels(*r, *g, *b, alpha);
    auto h = number(o.value(QLatin1String("h"))), s = number(o.value(QLatin1String("s")));
    if (!h || !s)
        return std::nullopt;
    double rgb[3];
    const double sat = std::clamp(*s, 0.0, 100.0) / 100;
    // Saturation, lightness and value are plain numbers from 0 to 100. Lightness is preferred when
    // both it and value are given.
    if (auto l = number(o.value(QLatin1String("l"))))
        hslToRgb(*h, sat, std::clamp(*l, 0.0, 100.0) / 100, rgb);
    else if (auto v = number(o.value(QLatin1String("v"))))
        hsvToRgb(*h, sat, std::clamp(*v, 0.0, 100.0) / 100, rgb);
    else
        return std::nullopt;
    return fromChannels(rgb[0], rgb[1], rgb[2], alpha);
}

} // namespace

QColor Colour::toQColor() const {
    // This QColor constructor ignores the alpha bits and yields an opaque colour, so alpha has to
    // be set afterwards.
    QColor c(QRgb(color & 0xffffff));
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

std::optional<Colour> readColour(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return fromString(value.toString(), false);
    case QJsonValue::Double: {
        const double n = value.toDouble();
        // Written as a negated range so that NaN would fail too. The upper bound is 0xffffff;
        // 16711680, for example, is red, and a fraction is dropped.
        if (!(n >= 0 && n <= 16777215))
            return std::nullopt;
        return Colour{uint32_t(n), 1};
    }
    case QJsonValue::Array: {
        const QJsonArray a = value.toArray();
        if (a.size() != 3 && a.size() != 4)
            return std::nullopt;
        double ch[4] = {0, 0, 0, 1};
        for (int i = 0; i < a.size(); ++i) {
            if (!a[i].isDouble())
                return std::nullopt;
            // Array entries are fractions, alpha included: [0.6, 0, 0] gives a red of 153. Values
            // outside 0 to 1 are clamped, but a non-number refuses the whole array.
            ch[i] = std::clamp(a[i].toDouble(), 0.0, 1.0);
        }
        return fromChannels(ch[0] * 255, ch[1] * 255, ch[2] * 255, ch[3]);
    }
    case QJsonValue::Object:
        return fromObject(value.toObject());
    default:
        return std::nullopt;
    }
}

// Accepts strings only, and not bare hex digits: "#ff8800", "rgb(255 136 0)" and "orange" pass,
// while "ff8800" and the number 16746496 do not.
std::optional<Colour> readColourStrict(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return fromString(value.toString(), true);
}

Colour parseColour(const QJsonValue& value, const QString& fallback) {
    // Always yields a colour: the value if it can be read, else the fallback, read just as
    // leniently, else a default Colour.
    if (!value.isUndefined() && !value.isNull())
        if (auto c = readColour(value))
            return *c;
    if (auto c = readColour(fallback))
        return *c;
    return Colour{};
}

int colourNameCount() {
    // The extra one is "transparent", which is recognised outside the table.
    return int(names().size()) + 1;
}

} // namespace panoply::scene
