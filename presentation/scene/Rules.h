#pragma once
// Window metrics, the size units of scene documents and the rules every component shares.

#include "Fields.h"
#include "Texture.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QSizeF>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>

namespace panoply::stage {
class Node;
class Sprite;
} // namespace panoply::stage

namespace panoply::scene {

struct Metrics {
    double w = 0;
    double h = 0;
    double s = 0; // min(w, h)
    double dpr = 1;
    static Metrics of(double w, double h, double dpr);
};

// What one component may allocate. Far beyond any real scene, so only a hostile or broken
// document meets them; it gets a report and the rest of the scene mounts.
struct Limits {
    static constexpr double kSideWindows = 4;  // a drawn image: at most 4 windows on a side
    static constexpr double kMaxPixels = 64e6; // and 64 megapixels
    static constexpr qsizetype kMaxTextChars = 100000;
    static constexpr int kMaxSlideshowPictures = 1000;
    static constexpr int kMaxFloaters = 1000;
    // The longest side (logical pixels) of anything sized from a document.
    static double maxSide(const Metrics& m) { return kSideWindows * std::max({m.w, m.h, 256.0}); }
};

double numOr(const QJsonValue& v, double fallback);
// A field read the way the scene format reads a flag: true, a non-zero number, a non-empty text,
// any object or list.
bool truthy(const QJsonValue& v);

double unitX(const Metrics& m, const QJsonValue& v, double def = 0);
double unitY(const Metrics& m, const QJsonValue& v, double def = 0);
double unitS(const Metrics& m, const QJsonValue& v, double def = 0);
double unitSpeed(const Metrics& m, const QJsonValue& v, double def = 0);

// Tests the lower bound first: with lo > hi the result is lo below lo and hi otherwise.
double clamp(double v, double lo, double hi);
double toRadians(const QJsonValue& degrees);
double toRadians(double degrees);

// The generator of a scene's random draws; its owner seeds it (SceneDeps::random).
using RandomEngine = std::mt19937;
// a + r x (b - a), r uniform in [0, 1) from `engine`.
double randomIn(RandomEngine& engine, double a, double b);

// Places a component's root by its common fields `x`, `y`, `rotation` and `opacity`.
void applyPlacement(stage::Node& node, const QJsonObject& record, const Metrics& m);

// The point of a picture kept in view when it is cropped to cover a box, as fractions of it.
struct FocusFields : Fields {
    Number x{*this, "x", Unit::Fraction, 0.5, between(0, 1)};
    Number y{*this, "y", Unit::Fraction, 0.5, between(0, 1)};
};
const FocusFields& focusFields();

struct CoverFit {
    double left, top, width, height;
};
CoverFit coverFit(double tw, double th, double bw, double bh, const QJsonValue& focus = {});
// Gives the sprite the texture, anchor 0, and the cover-fit size and position within the box.
void placeCover(stage::Sprite& sprite, const stage::TexturePtr& texture, double bw, double bh,
                const QJsonValue& focus = {});

} // namespace panoply::scene
