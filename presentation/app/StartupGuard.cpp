#include "StartupGuard.h"

#include "Log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace panoply {

namespace {
const QString kCount = QStringLiteral("unfinished_starts");
}

void StartupGuard::begin(std::function<void(int, bool)> done) {
    auto alive = lifetime_.token();
    file_->read([this, alive, done](Result<QByteArray> r) {
        if (alive.expired())
            return;
        // An unreadable record counts as a clean one: the guard must never cost a screen its
        // content by itself.
        const QJsonObject o = r.ok() ? QJsonDocument::fromJson(r.value()).object() : QJsonObject();
        unfinished_ = std::max(0, o.value(kCount).toInt(0));
        recorded_ = unfinished_;
        if (unfinished_ >= kSkipAfter) {
            done(unfinished_, false);
            return;
        }
        // Recorded before the build starts: a build that never returns leaves the count behind.
        write(unfinished_ + 1, [done, n = unfinished_] { done(n, true); });
    });
}

void StartupGuard::live() {
    if (recorded_ == 0)
        return;
    unfinished_ = 0;
    write(0, {});
}

void StartupGuard::write(int count, std::function<void()> then) {
    recorded_ = count;
    auto alive = lifetime_.token();
    file_->write(QJsonDocument(QJsonObject{{kCount, count}}).toJson(QJsonDocument::Compact),
                 [alive, then](Result<Done> r) {
                     if (alive.expired())
                         return;
                     if (!r.ok())
                         log::warn(QStringLiteral("[app] start-up record not written: ") + r.error());
                     if (then)
                         then();
                 });
}

} // namespace panoply
