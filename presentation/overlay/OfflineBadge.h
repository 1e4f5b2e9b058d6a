#pragma once
// The offline badge's state: shown exactly while the screen is offline and the badge setting is
// on, and its dot's pulse. Its view (OfflineBadgeView.qml) binds to `shown` and `dotOpacity`.
//
// The dot's opacity follows an eased pulse, 1 down to 0.3 and back in every 2.2 s. An offline
// screen may stay so for hours, and every change of the dot costs a redraw of the whole window;
// so the curve is sampled, each sample riding on a frame that is drawn anyway (a clock's, a
// video's, told by `frameComing`) when one comes, at most about 15 times a second. On a still
// screen it draws a frame of its own 1.1 s after its last step, when none has come since: the
// samples then fall on the curve's top and bottom, and the dot blinks bright and dim, each step
// one frame (on a software rasteriser a frame of the whole window is the cost; on a GPU none
// is). A clock's frames come each second, before that: the dot steps on them and costs none.

#include "Timers.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace panoply::overlay {

class OfflineBadge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool shown READ visible NOTIFY shownChanged)
    Q_PROPERTY(double dotOpacity READ dotOpacity NOTIFY dotOpacityChanged)
public:
    static constexpr int kCycleMs = 2200;
    static constexpr double kDimmest = 0.3;
    // A sample rides on another frame from this long after the last one; without such a frame it
    // draws its own this long after.
    static constexpr int kRideAfterMs = 67;
    static constexpr int kOwnFrameAfterMs = kCycleMs / 2;
    // The dot's opacity this long into a showing.
    static double pulseAt(qint64 ms);

    // `timers` gives the steps their time (a manual clock in tests).
    explicit OfflineBadge(Timers* timers);
    void setEnabled(bool on);
    void setOffline(bool on);
    bool visible() const { return show_ && enabled_; }
    double dotOpacity() const { return opacity_; }
    // Something else is about to have a frame drawn: a due step joins it.
    void frameComing();
    // Changes of the dot so far, for tests and benchmarks.
    int steps() const { return steps_; }
    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void shownChanged();
    void dotOpacityChanged();

private:
    void apply(bool wasShown);
    void step(bool riding);

    QPointer<QQuickItem> item_;
    Timers* timers_;
    TimerSlot ownFrame_;
    qint64 shownAt_ = 0;   // on the clock of `timers_`
    qint64 lastStep_ = -1; // -1 while hidden
    bool show_ = false;
    bool enabled_ = true;
    double opacity_ = 1;
    int steps_ = 0;
};

} // namespace panoply::overlay
