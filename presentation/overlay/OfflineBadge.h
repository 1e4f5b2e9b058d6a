#pragma once
// The offline badge's state: shown exactly while the screen is offline and the badge setting is
// on, and its dot's blink. Its view (OfflineBadgeView.qml) binds to `shown` and `dotOpacity`.
//
// The dot alternates between full and 0.3 opacity about once a second. An offline screen may
// stay so for hours, and every change of the dot costs a redraw of the whole window; so the dot
// changes along with a frame that is drawn anyway (a clock's, told by `frameComing`) when one
// comes at about the right time, and draws one of its own only when none has for a while.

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
    // A step rides on another frame from this long after the last one; without such a frame it
    // draws its own this long after.
    static constexpr int kRideAfterMs = 700;
    static constexpr int kOwnFrameAfterMs = 1200;

    // `timers` gives the steps their time (a manual clock in tests).
    explicit OfflineBadge(Timers* timers);
    void setEnabled(bool on);
    void setOffline(bool on);
    bool visible() const { return show_ && enabled_; }
    double dotOpacity() const { return dim_ ? 0.3 : 1.0; }
    // Something else is about to have a frame drawn: a due step joins it.
    void frameComing();
    // Dot changes so far, for tests.
    int steps() const { return steps_; }
    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void shownChanged();
    void dotOpacityChanged();

private:
    void apply(bool wasShown);
    void step();

    QPointer<QQuickItem> item_;
    Timers* timers_;
    TimerSlot ownFrame_;
    qint64 lastStep_ = -1; // on the clock of `timers_`; -1 while hidden
    bool show_ = false;
    bool enabled_ = true;
    bool dim_ = false;
    int steps_ = 0;
};

} // namespace panoply::overlay
