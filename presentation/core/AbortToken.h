#pragma once
// A shared abort token: whoever holds it may abort; whoever listens is told once. A listener
// that is no longer interested removes itself (a Subscription does it when it goes), so a
// long-lived token does not collect listeners, nor keep alive what they capture.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace panoply {

class AbortToken : public std::enable_shared_from_this<AbortToken> {
public:
    // Removes its listener when it goes; move-only.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<AbortToken> token, std::uint64_t id) : token_(std::move(token)), id_(id) {}
        Subscription(Subscription&& o) noexcept : token_(std::move(o.token_)), id_(std::exchange(o.id_, 0)) {}
        Subscription& operator=(Subscription&& o) noexcept {
            if (this != &o) {
                reset();
                token_ = std::move(o.token_);
                id_ = std::exchange(o.id_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset() {
            if (auto t = token_.lock(); t && id_)
                t->remove(id_);
            token_.reset();
            id_ = 0;
        }

    private:
        std::weak_ptr<AbortToken> token_;
        std::uint64_t id_ = 0;
    };

    static std::shared_ptr<AbortToken> make() { return std::make_shared<AbortToken>(); }
    void abort() {
        if (aborted_)
            return;
        aborted_ = true;
        auto listeners = std::move(listeners_);
        listeners_.clear();
        for (auto& l : listeners)
            l.second();
    }
    bool aborted() const { return aborted_; }
    // Runs `f` at once when already aborted (and gives an empty subscription), else when
    // aborted, unless the subscription went first.
    [[nodiscard]] Subscription onAbort(std::function<void()> f) {
        if (aborted_) {
            f();
            return {};
        }
        const std::uint64_t id = ++nextId_;
        listeners_.emplace_back(id, std::move(f));
        return {weak_from_this(), id};
    }
    std::size_t listenerCount() const { return listeners_.size(); }

private:
    void remove(std::uint64_t id) {
        std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
    }
    bool aborted_ = false;
    std::uint64_t nextId_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
};

using AbortPtr = std::shared_ptr<AbortToken>;

} // namespace panoply
