#pragma once
// A rotation through a list of pictures: each is held for an interval, then handed over to the
// next for a transition time. The slideshow background and the carousel share it; they only say
// how a transition looks.

#include <algorithm>

namespace panoply::scene {

struct Rotation {
    int count = 0;
    double interval = 5;   // seconds each picture is held, counted from the end of a transition
    double transition = 1; // seconds of a hand-over
    int current = 0;
    int next = 0;
    double hold = 0;
    double elapsed = -1; // into the transition; below 0 while holding

    enum class Step { Hold, Begin, Move, End };
    // Advances by `dt` seconds. Begin: the next picture has been chosen (nothing moves in this
    // frame). Move and End: `progress()` says how far the hand-over is; after End the next picture
    // is the current one.
    Step advance(double dt) {
        if (count < 2)
            return Step::Hold;
        if (elapsed < 0) {
            hold += dt;
            if (hold < interval)
                return Step::Hold;
            hold = 0;
            elapsed = 0;
            next = (current + 1) % count;
            return Step::Begin;
        }
        elapsed += dt;
        return elapsed < transition ? Step::Move : Step::End;
    }
    // 0 to 1 through the transition.
    double progress() const { return std::clamp(elapsed / transition, 0.0, 1.0); }
    // Called by the owner once it has applied End.
    void finish() {
        current = next;
        elapsed = -1;
    }
    bool moving() const { return elapsed >= 0; }
    // Seconds until something changes: none while moving, the rest of the hold otherwise.
    double wakeIn() const { return moving() ? 0 : std::max(0.0, interval - hold); }
};

// The quadratic ease-in-out.
inline double easeInOut(double p) {
    return p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) * (2 - 2 * p) / 2;
}

} // namespace panoply::scene
