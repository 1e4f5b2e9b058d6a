#pragma once
// The built-in component kinds, one file each, and the registry that holds them all.

#include "SceneTypes.h"

#include <QDateTime>

#include <functional>

namespace panoply::scene {

void textComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);
void datetimeComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);
void imageComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);
void videoComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);
void marqueeComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);
void carouselComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);
void floatingImagesComponent(const QJsonObject& record, const ContextPtr& ctx, MountDone done);

// A marquee's geometry from its messages' measured sizes: the gap, the run width, how many runs
// fill the window, the band's height, the speed in pixels per second.
struct MarqueeLayout {
    double gap = 8, runWidth = 0, tallest = 0, band = 0, speed = 0;
    int runs = 2;
};
MarqueeLayout marqueeLayout(const std::vector<QSizeF>& messages, const QJsonObject& record, const Metrics& m);

// A record's `popup` object as the popup viewer reads it (an empty one when it is not an object).
PopupSpec readPopupSpec(const QJsonValue& value);

QString formatDateTime(const QDateTime& when, const QString& format, bool hour12);
// The clock "datetime" reads; replaceable so that tests and renders are reproducible.
void setDateTimeSource(std::function<QDateTime()> now);

// Every component kind the player knows (one registry, shared, never changed).
std::shared_ptr<const ComponentRegistry> builtinComponents();

} // namespace panoply::scene
