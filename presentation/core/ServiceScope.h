#pragma once
// The host's services as one presentation sees them. Work that the host finishes after the
// presentation has gone (a file written, a store read, a download still running) must not call
// back into freed objects: when the scope ends, pending completions are dropped and running HTTP
// requests are aborted and deleted.

#include "HostServices.h"
#include "Lifetime.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace panoply {

class ServiceScope {
public:
    explicit ServiceScope(HostServices inner);
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;

    // The wrapped services; valid while this scope lives.
    HostServices services() const { return scoped_; }

    struct Guard {
        std::weak_ptr<const void> alive;
        template <typename T> Callback<T> wrap(Callback<T> done) const {
            return [alive = alive, done = std::move(done)](Result<T> r) {
                if (!alive.expired() && done)
                    done(std::move(r));
            };
        }
    };

private:
    class Files;
    class Store;
    class Http;
    class Updater;

    HostServices scoped_;
    Lifetime lifetime_;
    std::unique_ptr<Files> files_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<Updater> updater_;
};

} // namespace panoply
