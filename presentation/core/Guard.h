#pragma once
// The continuations a controller part hands out: each does nothing once the part has gone, and a
// C++ exception thrown in one becomes a fault report instead of ending the program.

#include "Lifetime.h"

#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace panoply {

class Guard {
public:
    using Report = std::function<void(const QString& message)>;
    explicit Guard(Report onFault) : onFault_(std::move(onFault)) {}

    template <typename F> auto operator()(F f) const {
        return [alive = lifetime_.token(), report = onFault_, f = std::move(f)](auto&&... args) {
            if (alive.expired())
                return;
            try {
                f(std::forward<decltype(args)>(args)...);
            } catch (const std::exception& e) {
                if (report)
                    report(QString::fromUtf8(e.what()));
            } catch (...) {
                if (report)
                    report(QStringLiteral("unknown exception"));
            }
        };
    }
    // Ends it early (before the owner's other members go).
    void end() { lifetime_.end(); }
    std::weak_ptr<const void> token() const { return lifetime_.token(); }

private:
    Lifetime lifetime_;
    Report onFault_;
};

} // namespace panoply
