#pragma once
// The "marquee" kind's geometry, for tests.

#include "Rules.h"

#include <QJsonObject>
#include <QSizeF>

#include <vector>

namespace panoply::scene {

// A marquee's geometry from its messages' measured sizes: the gap, the run width, how many runs
// fill the window, the band's height, the speed in pixels per second.
struct MarqueeLayout {
    double gap = 8, runWidth = 0, tallest = 0, band = 0, speed = 0;
    int runs = 2;
};
MarqueeLayout marqueeLayout(const std::vector<QSizeF>& messages, const QJsonObject& record, const Metrics& m);

} // namespace panoply::scene
