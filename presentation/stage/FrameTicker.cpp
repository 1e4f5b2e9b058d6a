#include "FrameTicker.h"

#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace panoply::stage {

FrameTicker::FrameTicker(QObject* parent) : QObject(parent) {
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, &FrameTicker::tick);
}

void FrameTicker::attach(QQuickWindow* window) {
    window_ = window;
    connect(window, &QQuickWindow::afterAnimating, this, &FrameTicker::onFrame);
}

int FrameTicker::add(Callback cb, bool callNow) {
    const int id = nextId_++;
    entries_.push_back({id, std::move(cb)});
    if (callNow && window_ && !manual_)
        window_->update();
    return id;
}

void FrameTicker::remove(int id) {
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
        entries_.end());
    if (entries_.empty()) {
        wake_.stop();
        ticking_ = false;
    }
}

void FrameTicker::wake() {
    if (window_ && !manual_ && !entries_.empty())
        window_->update();
}

void FrameTicker::onFrame() {
    if (!manual_)
        tick();
}

void FrameTicker::tick() {
    wake_.stop();
    // After an idle spell the first call counts as a fresh start, not one huge step. A planned
    // wait may be as long as it was planned; lateness beyond that is capped like a slow frame.
    double delta = 1000.0 / 60.0;
    if (ticking_)
        delta = std::min(double(clock_.nsecsElapsed()) / 1e6, plannedMs_ + kMaxDeltaMs);
    clock_.start();
    const double need = run(delta);
    ticking_ = need >= 0;
    plannedMs_ = std::max(0.0, need);
    if (!ticking_)
        return;
    if (need == 0) {
        if (window_)
            window_->update();
    } else {
        // A wait longer than the timer can take (an int of ms) comes as waits of at most an hour;
        // the callbacks then answer what is left.
        wake_.start(int(std::min(std::ceil(need), kLongestWaitMs)));
    }
}

double FrameTicker::advance(double deltaMs) {
    return run(std::clamp(deltaMs, 0.0, kMaxDeltaMs));
}

double FrameTicker::run(double deltaMs) {
    // Callbacks may add or remove entries; run over the ids present at the start.
    std::vector<int> ids;
    ids.reserve(entries_.size());
    for (const Entry& e : entries_)
        ids.push_back(e.id);
    double need = -1;
    for (int id : ids) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
        if (it == entries_.end())
            continue;
        Callback cb = it->cb; // the callback may remove itself
        const double n = cb(deltaMs);
        if (n >= 0 && (need < 0 || n < need))
            need = n;
    }
    return need;
}

} // namespace panoply::stage
