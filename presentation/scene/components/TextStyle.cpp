#include "TextStyle.h"

#include <algorithm>
#include <cmath>

namespace panoply::scene {

const StrokeFields& strokeFields() {
    static const StrokeFields fields;
    return fields;
}

const TextStyleFields& textStyleFields() {
    static const TextStyleFields fields;
    return fields;
}

namespace {

stage::TextAlign alignOf(const QString& a) {
    if (a == QLatin1String("center"))
        return stage::TextAlign::Center;
    if (a == QLatin1String("right"))
        return stage::TextAlign::Right;
    if (a == QLatin1String("justify"))
        return stage::TextAlign::Justify;
    return stage::TextAlign::Left;
}

} // namespace

Result<stage::TextStyle> buildTextStyle(const QJsonObject& r, const Metrics& m) {
    const TextStyleFields& f = textStyleFields();
    stage::TextStyle s;
    // Sizes beyond any screen are held to the limits; what is still too large to draw is
    // reported when the text is measured.
    const double longest = Limits::maxSide(m);
    const double shortSide = std::max(m.s, 1.0);
    s.size = std::clamp(f.font_size.px(r, m), 8.0, longest);
    const QString family = f.font_family.value(r);
    s.families = family.trimmed().isEmpty() ? stage::defaultFamilies() : stage::splitFamilies(family);
    if (s.families.isEmpty())
        s.families = stage::defaultFamilies();
    auto fill = f.color.required(r);
    if (!fill.ok())
        return Error{fill.error()};
    s.fill = fill.value().toQColor();
    s.weight = f.weight.value(r);
    s.align = alignOf(f.align.value(r));
    s.lineHeight = std::clamp(s.size * f.line_height.value(r), -longest, longest);

    if (f.stroke.given(r)) {
        const QJsonObject stroke = f.stroke.value(r);
        const StrokeFields& sf = strokeFields();
        if (sf.width.value(stroke) > 0) {
            auto c = sf.color.required(stroke);
            if (!c.ok())
                return Error{c.error()};
            // No wider than the letters are tall, nor a tenth of the screen: stroking costs in
            // proportion to the width, and a wider outline only covers the text.
            const double widest = std::max(1.0, std::min(s.size, shortSide / 10));
            s.outline = stage::TextStyle::Outline{c.value().toQColor(),
                                                  std::clamp(sf.width.px(stroke, m), 1.0, widest)};
        }
    }
    if (f.shadow.given(r)) {
        const QJsonObject sh = f.shadow.value(r);
        const ShadowFields& hf = shadowFields();
        const double dx = hf.x.px(sh, m), dy = hf.y.px(sh, m);
        s.shadow = stage::TextStyle::Shadow{
            hf.color.value(sh).toQColor(), std::clamp(hf.blur.px(sh, m), 0.0, shortSide),
            std::min(std::sqrt(dx * dx + dy * dy), shortSide), std::atan2(dy, dx)};
    }
    return s;
}

} // namespace panoply::scene
