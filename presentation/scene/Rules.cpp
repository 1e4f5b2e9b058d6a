/*
 * Turns the loosely typed values of a scene document into numbers, sizes and placements. The unit
 * helpers go through numOr(), so a missing or non-numeric field takes its default before it is
 * scaled by a window measure. Placement and cover fitting read their fields through shared field
 * tables, then set the result on a stage node.
 */
#include "Rules.h"

#include "Node.h"
#include "Sprite.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace panoply::scene {

Metrics Metrics::of(double w, double h, double dpr) {
    // A pixel ratio of zero or less falls back to 1, so sizes can be multiplied by it.
    return {w, h, std::min(w, h), dpr > 0 ? dpr : 1};
}

double numOr(const QJsonValue& v, double fallback) {
    return v.isDouble() ? v.toDouble() : fallback;
}

bool truthy(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble() != 0 && !std::isnan(v.toDouble());
    case QJsonValue::String:
        return !v.toString().isEmpty();
    case QJsonValue::Array:
    case QJsonValue::Object:
        return true;
    default:
        return false;
    }
}

double unitX(const Metrics& m, const QJsonValue& v, double def) {
    return numOr(v, def) * m.w;
}
double unitY(const Metrics& m, const QJsonValue& v, double def) {
    return numOr(v, def) * m.h;
}
double unitS(const Metrics& m, const QJsonValue& v, double def) {
    return numOr(v, def) * m.s;
}
double unitSpeed(const Metrics& m, const QJsonValue& v, double def) {
    return numOr(v, def) * m.w;
}

double clamp(double v, double lo, double hi) {
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

double toRadians(double degrees) {
    return degrees * std::numbers::pi / 180;
}
double toRadians(const QJsonValue& degrees) {
    return toRadians(numOr(degrees, 0));
}

double randomIn(RandomEngine& engine, double a, double b) {
    // The draw is scaled afterwards, so b may be less than a.
    std::uniform_real_distribution<double> r(0.0, 1.0);
    return a + r(engine) * (b - a);
}

void applyPlacement(stage::Node& node, const QJsonObject& record, const Metrics& m) {
    const CommonFields& f = commonFields();
    node.setPosition(f.x.px(record, m), f.y.px(record, m));
    node.setRotation(toRadians(f.rotation.value(record)));
    node.setOpacity(f.opacity.value(record));
}

const FocusFields& focusFields() {
    // Built on first use and then shared, so no call depends on the initialization order of other
    // files.
    static const FocusFields fields;
    return fields;
}

CoverFit coverFit(double tw, double th, double bw, double bh, const QJsonValue& focus) {
    const QJsonObject f = focus.toObject();
    const double fx = focusFields().x.value(f);
    const double fy = focusFields().y.value(f);
    // The larger ratio covers both sides; tw and th must be above zero. A 200x100 picture in a
    // 100x100 box gets k = 1 and stays 200 wide. Focus x 0.5 puts left at -50; focus x 1 asks for
    // -150, held at -100 so that no gap opens on the right.
    const double k = std::max(bw / tw, bh / th);
    const double W = tw * k, H = th * k;
    return {clamp(bw / 2 - fx * W, bw - W, 0), clamp(bh / 2 - fy * H, bh - H, 0), W, H};
}

void placeCover(stage::Sprite& sprite, const stage::TexturePtr& t, double bw, double bh,
                const QJsonValue& focus) {
    // Set even when null or without size; the sprite then keeps its old size and position, and
    // coverFit() is never asked to divide by zero.
    sprite.setTexture(t);
    if (!t || t->width() <= 0 || t->height() <= 0)
        return;
    const CoverFit fit = coverFit(t->width(), t->height(), bw, bh, focus);
    sprite.setAnchor(0);
    sprite.setSize(fit.width, fit.height);
    sprite.setPosition(fit.left, fit.top);
}

} // namespace panoply::scene
