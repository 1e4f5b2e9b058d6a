#include "OfflineBadge.h"

namespace panoply::overlay {

OfflineBadge::OfflineBadge(Timers* timers) : timers_(timers), ownFrame_(timers) {}

void OfflineBadge::frameComing() {
    if (visible() && lastStep_ >= 0 && timers_->now() - lastStep_ >= kRideAfterMs)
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
        lastStep_ = timers_->now();
        ownFrame_.start(kOwnFrameAfterMs, [this] { step(); });
    } else {
        lastStep_ = -1;
        ownFrame_.cancel();
    }
    emit shownChanged();
}

void OfflineBadge::step() {
    if (!visible())
        return;
    dim_ = !dim_;
    ++steps_;
    lastStep_ = timers_->now();
    ownFrame_.start(kOwnFrameAfterMs, [this] { step(); });
    emit dotOpacityChanged();
}

} // namespace panoply::overlay
