#pragma once
// A shared abort token: whoever holds it may abort; whoever listens is told once.

#include <functional>
#include <memory>
#include <vector>

namespace panoply {

class AbortToken {
public:
    static std::shared_ptr<AbortToken> make() { return std::make_shared<AbortToken>(); }
    void abort() {
        if (aborted_)
            return;
        aborted_ = true;
        auto listeners = std::move(listeners_);
        for (auto& l : listeners)
            l();
    }
    bool aborted() const { return aborted_; }
    // Runs at once when already aborted.
    void onAbort(std::function<void()> f) {
        if (aborted_)
            f();
        else
            listeners_.push_back(std::move(f));
    }

private:
    bool aborted_ = false;
    std::vector<std::function<void()>> listeners_;
};

using AbortPtr = std::shared_ptr<AbortToken>;

} // namespace panoply
