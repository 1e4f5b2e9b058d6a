/*
 * Mouse and touch handlers both lead to pressed(), which stamps the press with clock_ and asks
 * counter_ whether it completes a run; if so, callback_ is queued instead of being called inside
 * the event. The item holds to the right edge by re-running place() when the parent's width
 * changes.
 */
#include "CornerHotzone.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTouchEvent>

#include <algorithm>
#include <memory>

namespace panoply::overlay {

bool TapCounter::press(qint64 nowMs) {
    // A press exactly 3000 ms old is already gone: presses at 0, 700, 1400, 2100 and 3000 leave
    // four and return false, while a last one at 2999 fires.
    std::erase_if(times_, [nowMs](qint64 t) { return nowMs - t >= kWindowMs; });
    times_.push_back(nowMs);
    if (int(times_.size()) < kTaps)
        return false;
    times_.clear();
    return true;
}

CornerHotzone::CornerHotzone(QQuickItem* parent, std::function<qint64()> clock) : QQuickItem(parent) {
    setClock(std::move(clock));
    setZ(kLevel);
    setSize(QSizeF(kSize, kSize));
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
    place();
    if (parent)
        connect(parent, &QQuickItem::widthChanged, this, &CornerHotzone::place);
}

void CornerHotzone::setClock(std::function<qint64()> clock) {
    if (clock) {
        clock_ = std::move(clock);
        return;
    }
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock_ = [timer] { return timer->elapsed(); };
}

void CornerHotzone::place() {
    if (QQuickItem* p = parentItem())
        setX(p->width() - kSize);
    setY(0);
}

void CornerHotzone::pressed() {
    // The counter is asked first, so a run also completes and starts over while no callback is
    // set.
    if (!counter_.press(clock_()) || !callback_)
        return;
    // After this event's delivery: the callback may cover the window with a new overlay.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (callback_) // its owner may have let go of it meanwhile
                callback_();
        },
        Qt::QueuedConnection);
}

void CornerHotzone::mousePressEvent(QMouseEvent* e) {
    e->accept();
    pressed();
}

void CornerHotzone::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
}

void CornerHotzone::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept(); // its press was counted already
}

void CornerHotzone::touchEvent(QTouchEvent* e) {
    // Only a finger that has just landed counts, so one held down while another lands is not
    // counted again.
    for (const QEventPoint& p : e->points())
        if (p.state() == QEventPoint::Pressed && contains(mapFromScene(p.scenePosition())))
            pressed();
    e->accept();
}

} // namespace panoply::overlay
