#pragma once
// The one way to guard a late completion against an owner that has gone: the owner holds a
// Lifetime, and callbacks it hands out either come through `wrap` (they do nothing once it has
// ended) or check a `token`. Superseded work (a newer request, a newer build) is told apart by
// AbortToken or a generation number instead.

#include <memory>
#include <utility>

namespace panoply {

class Lifetime {
public:
    Lifetime() = default;
    ~Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Runs `f` with the call's arguments while this lifetime lasts; nothing after.
    template <typename F> auto wrap(F f) const {
        return [alive = token(), f = std::move(f)](auto&&... args) {
            if (!alive.expired())
                f(std::forward<decltype(args)>(args)...);
        };
    }
    // For callbacks that must answer something even after the end: expired once it has ended.
    // Made on first use, so that an owner that never hands a callback out pays nothing.
    std::weak_ptr<const void> token() const {
        if (!flag_ && !ended_)
            flag_ = std::make_shared<bool>(true);
        return flag_;
    }
    // Ends it early (before the owner's other members go).
    void end() {
        flag_.reset();
        ended_ = true;
    }
    bool alive() const { return !ended_; }

private:
    mutable std::shared_ptr<const void> flag_;
    bool ended_ = false;
};

} // namespace panoply
