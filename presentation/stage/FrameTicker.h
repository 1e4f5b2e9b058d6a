#pragma once
// Calls its callbacks once per display frame, before the frame is drawn, in the order they were
// added, with the frame's delta in milliseconds capped at 100 ms. Frames are requested only
// while a callback that animates is registered, so a still picture costs no CPU.
// In manual mode (tests, the render tool) frames come only from advance().

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QQuickWindow;

namespace panoply::stage {

class FrameTicker : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(double deltaMs)>;
    static constexpr double kMaxDeltaMs = 100.0;

    explicit FrameTicker(QObject* parent = nullptr) : QObject(parent) {}

    void attach(QQuickWindow* window);
    void setManual(bool manual) { manual_ = manual; }

    // `animates`: whether the callback needs a steady stream of frames.
    int add(Callback cb, bool animates = true);
    void remove(int id);
    int count() const { return int(entries_.size()); }

    // Runs one frame with the given delta (capped); used by the window hook and manual mode.
    void advance(double deltaMs);

private:
    void onFrame();
    bool animating() const;

    struct Entry {
        int id;
        Callback cb;
        bool animates;
    };
    std::vector<Entry> entries_;
    int nextId_ = 1;
    bool manual_ = false;
    QPointer<QQuickWindow> window_;
    QElapsedTimer clock_;
    bool running_ = false; // whether the clock measures a continuous stream of frames
};

} // namespace panoply::stage
