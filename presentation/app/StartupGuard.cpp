#include "StartupGuard.h"

#include "Log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cstdlib>

namespace panoply {

namespace {
const QString kCount = QStringLiteral("unfinished_starts");
const QString kMounting = QStringLiteral("mounting");
const QString kBootId = QStringLiteral("boot_id");
const QString kBootedAt = QStringLiteral("booted_at_ms");
constexpr qint64 kBootSlackMs = 5 * 60 * 1000;
} // namespace

BootIdentity BootIdentity::current() {
    QElapsedTimer sinceBoot; // the monotonic clock counts from the system's start
    sinceBoot.start();
    return {QString::fromLatin1(QSysInfo::bootUniqueId()),
            QDateTime::currentMSecsSinceEpoch() - sinceBoot.msecsSinceReference()};
}

bool BootIdentity::sameAs(const BootIdentity& other) const {
    if (!id.isEmpty() || !other.id.isEmpty())
        return id == other.id;
    return std::abs(bootedAtMs - other.bootedAtMs) < kBootSlackMs;
}

StartupGuard::~StartupGuard() {
    if (!mounting_)
        return;
    // Not awaited: the store's worker finishes the write after this presentation is gone.
    file_->write(QJsonDocument(QJsonObject{{kCount, unfinished_}, {kMounting, false}}).toJson(QJsonDocument::Compact),
                 [](Result<Done>) {});
}

void StartupGuard::begin(std::function<void(int, bool)> done) {
    auto alive = lifetime_.token();
    file_->read([this, alive, done](Result<QByteArray> r) {
        if (alive.expired())
            return;
        // An unreadable record counts as a clean one: the guard must never cost a screen its
        // content by itself.
        const QJsonObject o = r.ok() ? QJsonDocument::fromJson(r.value()).object() : QJsonObject();
        int count = std::max(0, o.value(kCount).toInt(0));
        bool marked = o.value(kMounting).toBool(false);
        BootIdentity boot{o.value(kBootId).toString(), qint64(o.value(kBootedAt).toDouble(0))};
        if (!o.contains(kMounting)) {
            // Written by an earlier version, whose count took in the start that wrote it.
            marked = count > 0;
            count = std::max(0, count - 1);
            boot = boot_;
        }
        if (marked && boot.sameAs(boot_))
            ++count; // the start that left the mark ended while the scene mounted
        unfinished_ = count;
        recordedClean_ = count == 0 && !marked;
        if (count >= kSkipAfter) {
            write(count, false, [done, count] { done(count, false); });
            return;
        }
        // Marked before the build starts: a build that never returns leaves the mark behind.
        mounting_ = true;
        write(count, true, [done, count] { done(count, true); });
    });
}

void StartupGuard::live() {
    mounting_ = false;
    if (recordedClean_)
        return;
    unfinished_ = 0;
    write(0, false, {});
}

void StartupGuard::write(int count, bool mounting, std::function<void()> then) {
    recordedClean_ = count == 0 && !mounting;
    QJsonObject record{{kCount, count}, {kMounting, mounting}};
    if (mounting) {
        record[kBootId] = boot_.id;
        record[kBootedAt] = double(boot_.bootedAtMs);
    }
    auto alive = lifetime_.token();
    file_->write(QJsonDocument(record).toJson(QJsonDocument::Compact), [alive, then](Result<Done> r) {
        if (alive.expired())
            return;
        if (!r.ok())
            log::warn(log::Area::App, QStringLiteral("start-up record not written: ") + r.error());
        if (then)
            then();
    });
}

} // namespace panoply
