#include "OfflineBadge.h"

#include <cmath>
#include <numbers>

namespace panoply::overlay {

namespace {
// Smaller changes of the dot are not worth a frame of its own.
constexpr double kVisibleChange = 0.02;
} // namespace

OfflineBadge::OfflineBadge(Timers* timers) : timers_(timers), ownFrame_(timers) {}

double OfflineBadge::pulseAt(qint64 ms) {
    // A cosine eases in and out at both ends of each half: 1 at the start of a cycle, the
    // dimmest at its middle.
    const double phase = double(ms % kCycleMs) / kCycleMs;
    const double mid = (1 + kDimmest) / 2, swing = (1 - kDimmest) / 2;
    return mid + swing * std::cos(2 * std::numbers::pi * phase);
}

void OfflineBadge::frameComing() {
    if (visible() && lastStep_ >= 0 && timers_->now() - lastStep_ >= kRideAfterMs)
        step(true);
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
    opacity_ = 1;
    emit dotOpacityChanged();
    if (visible()) {
        shownAt_ = lastStep_ = timers_->now();
        ownFrame_.start(kOwnFrameAfterMs, [this] { step(false); });
    } else {
        lastStep_ = -1;
        ownFrame_.cancel();
    }
    emit shownChanged();
}

void OfflineBadge::step(bool riding) {
    if (!visible())
        return;
    const qint64 now = timers_->now();
    const double next = pulseAt(now - shownAt_);
    ownFrame_.start(kOwnFrameAfterMs, [this] { step(false); });
    // A frame of its own only for a change that shows; on a frame drawn anyway, any change.
    if (std::abs(next - opacity_) < (riding ? 0.001 : kVisibleChange))
        return;
    opacity_ = next;
    lastStep_ = now;
    ++steps_;
    emit dotOpacityChanged();
}

} // namespace panoply::overlay
