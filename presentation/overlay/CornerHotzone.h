#pragma once
// The invisible 100 × 100 zone in the window's top-right corner: five presses within 3000 ms
// call its callback. Every press is consumed, by mouse, touch or pen and each finger on its own,
// so nothing beneath the corner reacts to it.

#include <QQuickItem>

#include <functional>
#include <vector>

namespace panoply::overlay {

// The counting rule alone: presses older than the window are forgotten; the fifth within it
// fires and starts over.
class TapCounter {
public:
    static constexpr qint64 kWindowMs = 3000;
    static constexpr int kTaps = 5;
    bool press(qint64 nowMs);

private:
    std::vector<qint64> times_;
};

class CornerHotzone : public QQuickItem {
    Q_OBJECT
public:
    static constexpr int kSize = 100;
    static constexpr int kLevel = 55;
    // `clock`: monotonic milliseconds; a steady clock when not given.
    explicit CornerHotzone(QQuickItem* parent, std::function<qint64()> clock = {});
    void setCallback(std::function<void()> fn) { callback_ = std::move(fn); }
    void setClock(std::function<qint64()> clock);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void touchEvent(QTouchEvent* e) override;

private:
    void place();
    void pressed();

    std::function<qint64()> clock_;
    std::function<void()> callback_;
    TapCounter counter_;
};

} // namespace panoply::overlay
