/*
 * Turns rounded rectangles into triangles and points, and blurs images in place. roundRectOutline
 * is the shared base: for a given segment count it returns the same number of points whatever the
 * growth, so two outlines of one rectangle pair up point by point. addFill and addStroke use that
 * to join rings of vertices into bands whose alpha falls to zero across one device pixel, and they
 * append to the mesh they are given. clipToRoundRect instead replaces the mesh with its cut
 * version. Colours are premultiplied throughout, in the vertices and in the blur. The functions
 * share no state beyond their arguments.
 */
#include "ShapeGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace panoply::stage::geometry {

// A 10 by 4 rectangle asked for radius 5 gets 2. The inner max keeps the upper limit from going
// below 0 for a rectangle of negative size, since std::clamp is undefined when its limits cross.
double effectiveRadius(const QRectF& rect, double radius) {
    return std::clamp(radius, 0.0, std::max(0.0, std::min(rect.width(), rect.height()) / 2));
}

// Past the box test, dx and dy say how far the point lies beyond the nearest corner centre, and
// are 0 in the straight parts. For a 10 by 10 rectangle at the origin with radius 4, the point (1,
// 1) gives dx = dy = 3, and 18 > 16 puts it outside. Points on the edge count as inside; the small
// tolerance absorbs rounding there.
bool roundRectContains(const QRectF& rect, double radius, QPointF p) {
    if (p.x() < rect.left() || p.x() > rect.right() || p.y() < rect.top() || p.y() > rect.bottom())
        return false;
    const double r = effectiveRadius(rect, radius);
    const double dx = std::max({rect.left() + r - p.x(), p.x() - (rect.right() - r), 0.0});
    const double dy = std::max({rect.top() + r - p.y(), p.y() - (rect.bottom() - r), 0.0});
    return dx * dx + dy * dy <= r * r + 1e-9;
}

// A quarter arc is split into steps of about three device pixels: radius 10 has an arc of 15.7,
// which gives 6 segments. The cap of 48 bounds the vertex count of very large corners.
int cornerSegments(double radiusInDevicePixels) {
    if (radiusInDevicePixels <= 0.5)
        return 1;
    return std::clamp(int(std::ceil(radiusInDevicePixels * std::numbers::pi / 2 / 3)), 2, 48);
}

// Returns 4 * (segments + 1) points in every case. Sharp corners repeat their point rather than
// dropping it, because strip needs outlines of equal length.
std::vector<QPointF> roundRectOutline(const QRectF& rect, double radius, double d, int segments) {
    // Grow (or shrink) the rectangle; a shrunk rectangle never turns inside out.
    double l = rect.left() - d, r = rect.right() + d, t = rect.top() - d, b = rect.bottom() + d;
    // A rectangle 1 wide shrunk by 2 would have its left edge right of its right edge; both
    // collapse onto the middle instead, leaving a line or a point.
    if (l > r)
        l = r = (rect.left() + rect.right()) / 2;
    if (t > b)
        t = b = (rect.top() + rect.bottom()) / 2;
    const QRectF grown(QPointF(l, t), QPointF(r, b));
    // A sharp corner stays sharp when grown (a mitre); a rounded one grows its radius.
    const double rad = radius > 0 ? effectiveRadius(grown, std::max(0.0, radius + d)) : 0.0;
    const QPointF centres[4] = {
        {l + rad, t + rad}, {r - rad, t + rad}, {r - rad, b - rad}, {l + rad, b - rad}};
    std::vector<QPointF> pts;
    pts.reserve(size_t(4 * (segments + 1)));
    for (int c = 0; c < 4; ++c) {
        const double start = std::numbers::pi + c * std::numbers::pi / 2; // top-left corner starts pointing left
        // Both ends of the arc are included, so the straight sides come from joining the last
        // point of one corner to the first of the next. With y pointing down, growing angles run
        // clockwise.
        for (int i = 0; i <= segments; ++i) {
            const double a = start + (std::numbers::pi / 2) * i / segments;
            pts.emplace_back(centres[c].x() + rad * std::cos(a), centres[c].y() + rad * std::sin(a));
        }
    }
    return pts;
}

namespace {

// Premultiplies the colour: opaque red at alphaScale 0.5 becomes r = 128, a = 128. At alphaScale 0
// all four channels are 0, so a fringe fades out without a dark or coloured edge.
ColouredVertex vertex(QPointF p, QColor c, double alphaScale) {
    const double a = std::clamp(c.alphaF() * alphaScale, 0.0, 1.0);
    auto ch = [a](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * a * 255)); };
    return {float(p.x()),   float(p.y()),  ch(c.redF()),
            ch(c.greenF()), ch(c.blueF()), uint8_t(std::lround(a * 255))};
}

// Joins two outlines of equal length with a strip of triangles.
void strip(Mesh& m, uint32_t ringA, uint32_t ringB, uint32_t n) {
    // Each step adds two triangles for the quad between neighbouring points; the modulo closes the
    // ring from the last point back to the first. ringA and ringB are the index of each ring's
    // first vertex.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        m.indices.insert(m.indices.end(), {ringA + i, ringB + i, ringB + j, ringA + i, ringB + j, ringA + j});
    }
}

// The returned index is taken before anything is appended, since the mesh may already hold earlier
// shapes.
uint32_t addRing(Mesh& m, const std::vector<QPointF>& pts, QColor c, double alphaScale) {
    const auto base = uint32_t(m.vertices.size());
    for (const QPointF& p : pts)
        m.vertices.push_back(vertex(p, c, alphaScale));
    return base;
}

} // namespace

// A fan from the centre fills the inner outline, and a strip fades from there to the outer one.
// The two lie half a pixel inside and outside the true edge, so the fade is centred on it. An
// empty rectangle or a fully transparent colour adds nothing.
void addFill(Mesh& mesh, const QRectF& rect, double radius, QColor colour, double px) {
    if (rect.width() <= 0 || rect.height() <= 0 || colour.alpha() == 0)
        return;
    const double r = effectiveRadius(rect, radius);
    // One segment count serves both rings, taken from a radius a pixel larger so that the outer
    // ring is fine enough too.
    const int segs = cornerSegments((r + px) / px);
    const double h = px / 2;
    // Very small shapes keep their coverage by fading rather than by shrinking to nothing.
    const double coverage = std::min({1.0, rect.width() / px, rect.height() / px});
    // For a rectangle narrower than a pixel this outline collapses to a line and the fringes alone
    // draw it; a width of a quarter pixel gives coverage 0.25.
    const auto inner = roundRectOutline(rect, r, -h, segs);
    const auto outer = roundRectOutline(rect, r, h, segs);
    const auto n = uint32_t(inner.size());
    const auto centre = uint32_t(mesh.vertices.size());
    mesh.vertices.push_back(vertex(rect.center(), colour, coverage));
    const uint32_t in = addRing(mesh, inner, colour, coverage);
    const uint32_t out = addRing(mesh, outer, colour, 0);
    for (uint32_t i = 0; i < n; ++i)
        mesh.indices.insert(mesh.indices.end(), {centre, in + i, in + (i + 1) % n});
    strip(mesh, in, out, n);
}

// Four rings from outside to inside carry alpha 0, fade, fade, 0, and the three strips between
// them are the outer fringe, the body and the inner fringe. Unlike a fill, a rectangle of zero
// width or height is still drawn, as a line.
void addStroke(Mesh& mesh, const QRectF& rect, double radius, QColor colour, double lineWidth, double px) {
    if (lineWidth <= 0 || colour.alpha() == 0 || rect.width() < 0 || rect.height() < 0)
        return;
    const double r = effectiveRadius(rect, radius);
    const int segs = cornerSegments((r + lineWidth / 2 + px) / px);
    // A line thinner than a pixel is drawn one pixel wide and correspondingly fainter.
    const double w = std::max(lineWidth, px);
    const double fade = lineWidth / w;
    const double h = px / 2;
    const auto o0 = addRing(mesh, roundRectOutline(rect, r, w / 2 + h, segs), colour, 0);
    const auto o1 = addRing(mesh, roundRectOutline(rect, r, w / 2 - h, segs), colour, fade);
    const auto i1 = addRing(mesh, roundRectOutline(rect, r, -w / 2 + h, segs), colour, fade);
    const auto i0 = addRing(mesh, roundRectOutline(rect, r, -w / 2 - h, segs), colour, 0);
    const auto n = uint32_t(4 * (segs + 1));
    strip(mesh, o0, o1, n);
    strip(mesh, o1, i1, n);
    strip(mesh, i1, i0, n);
}

namespace {
struct ClipVertex {
    double x, y;
    double c[4]; // premultiplied r, g, b, a
};

// Position and colour move together by t. Premultiplied channels can be interpolated one by one
// like this without colour bleeding in from transparent ends.
ClipVertex lerp(const ClipVertex& a, const ClipVertex& b, double t) {
    ClipVertex v{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, {}};
    for (int i = 0; i < 4; ++i)
        v.c[i] = a.c[i] + (b.c[i] - a.c[i]) * t;
    return v;
}
} // namespace

void clipToRoundRect(Mesh& mesh, const QRectF& rect, double radius, double px) {
    const double r = effectiveRadius(rect, radius);
    std::vector<QPointF> outline = roundRectOutline(rect, r, 0, cornerSegments(r / std::max(px, 1e-6)));
    // Consecutive equal points (sharp corners) make no edge.
    outline.erase(std::unique(outline.begin(), outline.end(),
                              [](QPointF a, QPointF b) {
                                  return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
                              }),
                  outline.end());
    // A mask without area lets nothing through, so the mesh is emptied.
    if (outline.size() < 3) {
        mesh = {};
        return;
    }
    // The shoelace sum is twice the signed area. Its sign tells which way the outline runs, and
    // multiplying by turn makes side() positive inside either way.
    double area = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
        const QPointF a = outline[i], b = outline[(i + 1) % outline.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    const double turn = area < 0 ? -1 : 1;
    Mesh out;
    std::vector<ClipVertex> poly, next;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        poly.clear();
        for (size_t k = 0; k < 3; ++k) {
            const ColouredVertex& v = mesh.vertices[mesh.indices[t + k]];
            poly.push_back({v.x, v.y, {double(v.r), double(v.g), double(v.b), double(v.a)}});
        }
        // Sutherland-Hodgman against each edge of the convex outline.
        for (size_t e = 0; e < outline.size() && !poly.empty(); ++e) {
            const QPointF a = outline[e], b = outline[(e + 1) % outline.size()];
            auto side = [&](const ClipVertex& p) {
                return turn * ((b.x() - a.x()) * (p.y - a.y()) - (b.y() - a.y()) * (p.x - a.x()));
            };
            next.clear();
            for (size_t i = 0; i < poly.size(); ++i) {
                const ClipVertex& p = poly[i];
                const ClipVertex& q = poly[(i + 1) % poly.size()];
                const double sp = side(p), sq = side(q);
                // A point exactly on the edge counts as inside. Where p and q lie on different
                // sides, sp - sq cannot be 0; sp = 3 and sq = -1 cut at t = 0.75, three quarters
                // of the way to q.
                if (sp >= 0)
                    next.push_back(p);
                if ((sp >= 0) != (sq >= 0))
                    next.push_back(lerp(p, q, sp / (sp - sq)));
            }
            poly.swap(next);
        }
        if (poly.size() < 3)
            continue;
        const auto first = uint32_t(out.vertices.size());
        for (const ClipVertex& p : poly) {
            auto channel = [&](int i) { return uint8_t(std::clamp(std::lround(p.c[i]), 0l, 255l)); };
            out.vertices.push_back({float(p.x), float(p.y), channel(0), channel(1), channel(2), channel(3)});
        }
        // What is left of a triangle is convex, so a fan from its first vertex covers it: five
        // corners make three triangles. Output vertices are not shared between source triangles.
        for (uint32_t i = 1; i + 1 < poly.size(); ++i)
            out.indices.insert(out.indices.end(), {first, first + i, first + i + 1});
    }
    mesh = std::move(out);
}

// Three points per triangle without indices, one triangle for each outline point. The fan around
// the centre works because the outline is convex; repeated points at sharp corners only make
// triangles without area.
std::vector<QPointF> fillTriangles(const QRectF& rect, double radius, double px) {
    const double r = effectiveRadius(rect, radius);
    const auto outline = roundRectOutline(rect, r, 0, cornerSegments(r / px));
    std::vector<QPointF> tris;
    tris.reserve(outline.size() * 3);
    const QPointF c = rect.center();
    for (size_t i = 0; i < outline.size(); ++i) {
        tris.push_back(c);
        tris.push_back(outline[i]);
        tris.push_back(outline[(i + 1) % outline.size()]);
    }
    return tris;
}

namespace {

// One box blur pass along rows (horizontal) or columns, zeros outside the image.
void boxPass(QImage& image, int radius, bool horizontal) {
    const int w = image.width(), h = image.height();
    const int len = horizontal ? w : h, count = horizontal ? h : w;
    const int span = 2 * radius + 1;
    const qsizetype stride = image.bytesPerLine() / 4;
    QRgb* bits = reinterpret_cast<QRgb*>(image.bits());
    std::vector<QRgb> line(static_cast<size_t>(len));
    for (int n = 0; n < count; ++n) {
        QRgb* first = horizontal ? bits + n * stride : bits + n;
        const qsizetype step = horizontal ? 1 : stride;
        // The line is copied first because results are written over the pixels that later sums
        // still have to subtract.
        for (int i = 0; i < len; ++i)
            line[size_t(i)] = first[i * step];
        int a = 0, r = 0, g = 0, b = 0;
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= len)
                return;
            const QRgb v = line[size_t(i)];
            a += sign * int(qAlpha(v)), r += sign * int(qRed(v)), g += sign * int(qGreen(v)),
                b += sign * int(qBlue(v));
        };
        // Starts with the window of pixel 0 short of its last entry; each step below adds the
        // entering pixel, writes, then removes the leaving one.
        for (int i = -radius; i < radius; ++i)
            add(i, 1);
        for (int i = 0; i < len; ++i) {
            add(i + radius, 1);
            // Adding half the span rounds to nearest. Alpha is rounded the same way as the
            // colours, so no colour rises above its alpha and the pixel stays validly
            // premultiplied.
            first[i * step] = qRgba((r + span / 2) / span, (g + span / 2) / span, (b + span / 2) / span,
                                    (a + span / 2) / span);
            add(i - radius, -1);
        }
    }
}

// The kernel reaches three sigmas to each side, 7 entries for sigma 1, and is normalised so that
// even areas keep their value. Near the border the weights outside the image are dropped without
// rescaling, which makes the edge fade as if surrounded by transparency.
void exactGaussian(QImage& image, double sigma) {
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[size_t(i + radius)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
    for (float& k : kernel)
        k /= sum;
    const int w = image.width(), h = image.height();
    std::vector<float> line(size_t(std::max(w, h)) * 4);
    auto pass = [&](bool horizontal) {
        const int len = horizontal ? w : h, count = horizontal ? h : w;
        for (int n = 0; n < count; ++n) {
            auto px = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(n))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[n];
            };
            for (int i = 0; i < len; ++i) {
                const QRgb v = px(i);
                float* o = &line[size_t(i) * 4];
                o[0] = float(qAlpha(v)), o[1] = float(qRed(v)), o[2] = float(qGreen(v)),
                o[3] = float(qBlue(v));
            }
            for (int i = 0; i < len; ++i) {
                float acc[4] = {0, 0, 0, 0};
                const int lo = std::max(0, i - radius), hi = std::min(len - 1, i + radius);
                for (int j = lo; j <= hi; ++j) {
                    const float k = kernel[size_t(j - i + radius)];
                    const float* s = &line[size_t(j) * 4];
                    acc[0] += k * s[0], acc[1] += k * s[1], acc[2] += k * s[2], acc[3] += k * s[3];
                }
                auto q = [](float f) { return int(std::clamp(f + 0.5f, 0.f, 255.f)); };
                const int a = q(acc[0]);
                // Channels are summed in floating point separately, so rounding could leave a
                // colour just above alpha; the limit keeps the pixel premultiplied.
                px(i) = qRgba(std::min(q(acc[1]), a), std::min(q(acc[2]), a), std::min(q(acc[3]), a), a);
            }
        }
    };
    pass(true);
    pass(false);
}

} // namespace

void gaussianBlur(QImage& image, double sigma) {
    if (sigma <= 0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        const double dpr = image.devicePixelRatio();
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
    }
    // Small blurs use the exact kernel; larger ones three box blurs per direction, which match a
    // Gaussian closely and cost the same whatever the blur.
    if (sigma < 3) {
        exactGaussian(image, sigma);
        return;
    }
    // The ideal width for three equal boxes is rarely an odd whole number, so the passes mix the
    // odd sizes around it, odd to keep each box centred on its pixel. For sigma 4 the ideal is
    // 8.06, lower is 7, upper is 9 and m is 2: the passes use 7, 7 and 9.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int m =
        int(std::lround((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4)));
    for (int pass = 0; pass < 3; ++pass) {
        const int size = pass < m ? lower : upper;
        const int radius = (size - 1) / 2;
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

} // namespace panoply::stage::geometry
