/*
 * Turns pointer and wheel input into a zoom factor and a pan offset for one picture, kept relative
 * to the viewport's centre. Presses fill an ordered pointer list, moves pan with one pointer or
 * pinch with the first two, and the last release or cancel pulls the pan back within bounds. Each
 * step returns an Outcome telling the caller whether to redraw, ease, or treat the tap as beside
 * the picture. The viewport must be set before setPicture, since the fit is computed there and not
 * again on a resize.
 */
#include "ViewerGestures.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace panoply::overlay {

void ViewerGestures::setPicture(QSizeF natural) {
    // An empty side becomes 1 so the fit below never divides by zero. A 2000 x 1000 picture in a
    // 1000 x 800 viewport gets min(980 / 2000, 720 / 1000) = 0.49.
    picture_ = QSizeF(natural.width() > 0 ? natural.width() : 1, natural.height() > 0 ? natural.height() : 1);
    // Small pictures are enlarged as well.
    fitScale_ = std::min(kFitWidth * viewport_.width() / picture_.width(),
                         kFitHeight * viewport_.height() / picture_.height());
    hasPicture_ = true;
}

void ViewerGestures::clearPicture() {
    hasPicture_ = false;
}

void ViewerGestures::resetView() {
    scale_ = 1;
    pan_ = QPointF();
}

void ViewerGestures::clearGesture() {
    pointers_.clear();
    pinchStartDist_ = 0;
    lastCenter_.reset();
    downPos_.reset();
    moved_ = false;
    // Without a tap position release() cannot pair a double tap, so the old lastTapAt_ may stay.
    lastTapPos_.reset();
}

QRectF ViewerGestures::pictureRect() const {
    const double k = fitScale_ * scale_;
    const QSizeF shown(picture_.width() * k, picture_.height() * k);
    const QPointF c = centre() + pan_;
    return QRectF(c.x() - shown.width() / 2, c.y() - shown.height() / 2, shown.width(), shown.height());
}

std::vector<std::pair<int, QPointF>>::iterator ViewerGestures::find(int id) {
    return std::find_if(pointers_.begin(), pointers_.end(), [id](const auto& p) { return p.first == id; });
}

// Like spread(), needs at least two held pointers; the indices are unchecked.
QPointF ViewerGestures::midpoint() const {
    return (pointers_[0].second + pointers_[1].second) / 2;
}

double ViewerGestures::spread() const {
    return QLineF(pointers_[0].second, pointers_[1].second).length();
}

void ViewerGestures::zoomAbout(QPointF p, double target) {
    const double next = std::clamp(target, kMinScale, kMaxScale);
    if (next == scale_)
        return;
    const QPointF c = centre() + pan_;
    const double k = next / scale_;
    // Keeps the picture point under p still by scaling its distance to the picture's centre. With
    // the centre at x = 500, p at 700 and the scale going from 1 to 2, the new centre is 700 - 200
    // * 2 = 300, a pan of -200.
    const QPointF moved = p - (p - c) * k;
    scale_ = next;
    pan_ = moved - centre();
}

void ViewerGestures::clampPan(double slack) {
    const double k = fitScale_ * scale_;
    // Half the overhang on each side: a picture shown 1400 wide in a 1000 viewport may pan 200
    // either way, plus slack. One that fits gets 0 plus slack, so settling centres it.
    const double lx = std::max(0.0, (picture_.width() * k - viewport_.width()) / 2) + slack;
    const double ly = std::max(0.0, (picture_.height() * k - viewport_.height()) / 2) + slack;
    pan_ = QPointF(std::clamp(pan_.x(), -lx, lx), std::clamp(pan_.y(), -ly, ly));
}

ViewerGestures::Outcome ViewerGestures::press(int id, QPointF p) {
    if (auto it = find(id); it != pointers_.end())
        it->second = p; // a press we already hold (a lost release): start again from here
    else
        pointers_.emplace_back(id, p);
    moved_ = false;
    downPos_ = p;
    // A second finger fixes the distance and scale that the whole pinch is measured against.
    if (pointers_.size() == 2) {
        pinchStartDist_ = spread();
        pinchStartScale_ = scale_;
        lastCenter_ = midpoint();
    } else if (pointers_.size() == 1) {
        lastCenter_ = p;
    }
    return {};
}

ViewerGestures::Outcome ViewerGestures::move(const std::vector<std::pair<int, QPointF>>& moved) {
    bool ours = false;
    QPointF p;
    // Every position is stored before anything is computed, so a pinch never mixes one finger's
    // new place with the other's old one.
    for (const auto& [id, at] : moved)
        if (auto it = find(id); it != pointers_.end()) {
            it->second = at;
            p = at;
            ours = true;
        }
    if (!ours)
        return {};
    if (pointers_.size() >= 2) {
        const double d = spread();
        const QPointF m = midpoint();
        if (pinchStartDist_ > 0)
            zoomAbout(m, pinchStartScale_ * d / pinchStartDist_);
        // The zoom holds the midpoint still; the midpoint's own travel is then added as a pan.
        if (lastCenter_)
            pan_ += m - *lastCenter_;
        lastCenter_ = m;
        moved_ = true;
    } else {
        if (!lastCenter_)
            return {};
        p = pointers_[0].second;
        const QPointF delta = p - *lastCenter_;
        if (std::hypot(delta.x(), delta.y()) > kMoveThreshold)
            moved_ = true;
        pan_ += delta;
        lastCenter_ = p;
    }
    clampPan(kGestureSlack);
    return {true, false, false};
}

ViewerGestures::Outcome ViewerGestures::settle() {
    lastCenter_.reset();
    pinchStartDist_ = 0;
    clampPan(0);
    return {true, true, false};
}

ViewerGestures::Outcome ViewerGestures::release(int id, QPointF, qint64 nowMs) {
    auto it = find(id);
    if (it == pointers_.end())
        return {};
    pointers_.erase(it);
    if (pointers_.size() == 1) {
        // Panning restarts from the finger still down, otherwise the picture would jump from the
        // old midpoint.
        lastCenter_ = pointers_[0].second;
        pinchStartDist_ = 0; // the remaining finger pans
        return {};
    }
    if (!pointers_.empty())
        return {};
    Outcome out = settle();
    if (moved_ || !downPos_)
        return out;
    const QPointF down = *downPos_;
    if (lastTapPos_ && nowMs - lastTapAt_ < kDoubleTapMs &&
        QLineF(down, *lastTapPos_).length() < kDoubleTapDistance) {
        resetView();
        lastTapAt_ = nowMs;
        // Forgotten so that a third quick tap starts a new pair instead of resetting again.
        lastTapPos_.reset();
        return out;
    }
    lastTapAt_ = nowMs;
    lastTapPos_ = down;
    // Measured after settle(), so the tap is tested against the picture's resting place.
    const QRectF r = pictureRect();
    const bool inside = hasPicture_ &&
        down.x() >= r.left() && down.x() <= r.right() && down.y() >= r.top() && down.y() <= r.bottom();
    out.tapOutside = !inside;
    return out;
}

ViewerGestures::Outcome ViewerGestures::cancel(int id) {
    auto it = find(id);
    if (it == pointers_.end())
        return {};
    pointers_.erase(it);
    if (!pointers_.empty())
        return {};
    downPos_.reset(); // no tap follows a cancel
    return settle();
}

ViewerGestures::Outcome ViewerGestures::wheel(QPointF p, QPoint angleDelta) {
    // Away from the visitor zooms in; anything else, a sideways turn included, zooms out. A
    // turn of nothing (some touchpads send them as a scroll starts or ends) is no turn.
    if (angleDelta.isNull())
        return {};
    zoomAbout(p, angleDelta.y() > 0 ? scale_ * kWheelStep : scale_ / kWheelStep);
    return {true, false, false};
}

} // namespace panoply::overlay
