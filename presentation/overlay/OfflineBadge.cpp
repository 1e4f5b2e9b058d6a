#include "OfflineBadge.h"

namespace panoply::overlay {

OfflineBadge::OfflineBadge() {
    ownFrame_.setSingleShot(true);
    ownFrame_.setTimerType(Qt::PreciseTimer);
    connect(&ownFrame_, &QTimer::timeout, this, &OfflineBadge::step);
}

void OfflineBadge::frameComing() {
    if (visible() && sinceStep_.isValid() && sinceStep_.elapsed() >= kRideAfterMs)
        step();
}

void OfflineBadge::setEnabled(bool on) {
    const bool was = visible();
    enabled_ = on;
    apply(was);
}

void OfflineBadge::setOffline(bool on) {
    const bool was = visible();
    show_ = on;
    apply(was);
}

void OfflineBadge::apply(bool wasShown) {
    if (visible() == wasShown)
        return;
    // Each showing starts bright.
    dim_ = false;
    emit dotOpacityChanged();
    if (visible()) {
        sinceStep_.start();
        ownFrame_.start(kOwnFrameAfterMs);
    } else {
        sinceStep_.invalidate();
        ownFrame_.stop();
    }
    emit shownChanged();
}

void OfflineBadge::step() {
    if (!visible())
        return;
    dim_ = !dim_;
    ++steps_;
    sinceStep_.start();
    ownFrame_.start(kOwnFrameAfterMs);
    emit dotOpacityChanged();
}

} // namespace panoply::overlay
