#include "FrameTicker.h"

#include <QQuickWindow>

#include <algorithm>

namespace panoply::stage {

void FrameTicker::attach(QQuickWindow* window) {
    window_ = window;
    connect(window, &QQuickWindow::afterAnimating, this, &FrameTicker::onFrame);
}

int FrameTicker::add(Callback cb, bool animates) {
    const int id = nextId_++;
    entries_.push_back({id, std::move(cb), animates});
    if (animates && window_ && !manual_)
        window_->update();
    return id;
}

void FrameTicker::remove(int id) {
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
        entries_.end());
}

bool FrameTicker::animating() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.animates; });
}

void FrameTicker::onFrame() {
    if (manual_)
        return;
    // After an idle spell the first frame counts as a fresh start, not one huge step.
    const double delta = running_ ? double(clock_.nsecsElapsed()) / 1e6 : 1000.0 / 60.0;
    clock_.start();
    advance(delta);
    running_ = animating();
    if (running_ && window_)
        window_->update();
}

void FrameTicker::advance(double deltaMs) {
    deltaMs = std::clamp(deltaMs, 0.0, kMaxDeltaMs);
    // Callbacks may add or remove entries; run over the ids present at the frame's start.
    std::vector<int> ids;
    ids.reserve(entries_.size());
    for (const Entry& e : entries_)
        ids.push_back(e.id);
    for (int id : ids) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
        if (it == entries_.end())
            continue;
        Callback cb = it->cb; // the callback may remove itself
        cb(deltaMs);
    }
}

} // namespace panoply::stage
