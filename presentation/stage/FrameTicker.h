#pragma once
// Calls its callbacks once per display frame, before the frame is drawn, in the order they were
// added, with the frame's delta in milliseconds capped at 100 ms.
//
// Each callback answers how soon it needs to be called again: 0 on the next frame (it animates),
// a positive number of milliseconds (a clock that changes once a second, a slideshow holding a
// picture), or a negative number for not until something else happens. Frames are requested only
// for callbacks that animate; a later need is met by a timer that calls the callbacks without a
// frame, so the window redraws only when a node really changed. A still picture costs no CPU,
// and a clock costs one small redraw per second.
// In manual mode (tests, the render tool) calls come only from advance().

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QQuickWindow;

namespace panoply::stage {

class FrameTicker : public QObject {
    Q_OBJECT
public:
    // Gets the delta in ms; answers the ms until it needs the next call (see above).
    using Callback = std::function<double(double deltaMs)>;
    static constexpr double kMaxDeltaMs = 100.0;
    static constexpr double kLongestWaitMs = 3600.0 * 1000.0;

    explicit FrameTicker(QObject* parent = nullptr);

    void attach(QQuickWindow* window);
    void setManual(bool manual) { manual_ = manual; }

    // `callNow`: call it at the next frame to learn what it needs.
    int add(Callback cb, bool callNow = true);
    void remove(int id);
    // Calls the callbacks at the next frame, whatever they last asked for.
    void wake();
    int count() const { return int(entries_.size()); }
    // Whether frames are being requested one after another.
    bool animating() const { return ticking_ && plannedMs_ == 0; }
    // The pending wake-up in ms, or -1.
    int wakeInMs() const { return wake_.isActive() ? wake_.remainingTime() : -1; }

    // Runs the callbacks once with the given delta (capped); used by manual mode. Answers the
    // smallest need of the callbacks.
    double advance(double deltaMs);

private:
    void tick();
    void onFrame();
    double run(double deltaMs);

    struct Entry {
        int id;
        Callback cb;
    };
    std::vector<Entry> entries_;
    int nextId_ = 1;
    bool manual_ = false;
    QPointer<QQuickWindow> window_;
    QElapsedTimer clock_;  // since the last call of the callbacks
    bool ticking_ = false; // whether clock_ measures a planned interval
    double plannedMs_ = 0; // what the callbacks asked for at the last call
    QTimer wake_;
};

} // namespace panoply::stage
