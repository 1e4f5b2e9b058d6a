/*
 * Works out the graphics step to draw with from a JSON record of the steps found wanting. The
 * current step is not stored: step() derives it as the first ladder entry absent from the failed
 * list, so marking a failure is what moves the choice down. load() replaces the whole record,
 * hence carry(), which adds the supervisor's failures, has to follow it. Changes stay in memory
 * until save() writes them for the next run.
 */
#include "GraphicsLadder.h"

#include "GraphicsSteps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace panoply::host {

namespace {
const QLatin1String kVersion("version"), kLadder("ladder"), kFailed("failed"), kStep("step"), kWhy("why"),
    kMadeOn("made_on"), kAdapter("adapter"), kDriver("driver"), kStalls("stalls"), kTold("told"), kAt("at"),
    kBoot("boot");
} // namespace

QStringList graphicsLadder(const QString& asked) {
    QStringList steps;
    for (const std::string& step : graphicsLadderSteps(asked.toStdString()))
        steps << QString::fromStdString(step);
    return steps;
}

QString graphicsStepName(const QString& step) {
    if (step == QLatin1String("d3d11"))
        return QStringLiteral("Direct3D 11");
    if (step == QLatin1String("d3d11-warp"))
        return QStringLiteral("Direct3D 11 (WARP)");
    if (step == QLatin1String("opengl"))
        return QStringLiteral("OpenGL");
    if (step == QLatin1String("vulkan"))
        return QStringLiteral("Vulkan");
    return step;
}

QString graphicsStepAsked(const QByteArray& variable) {
    return QString::fromStdString(graphicsStepAskedOf(variable.toStdString()));
}

GraphicsChoice::GraphicsChoice(QString file, QStringList ladder, QString version, GraphicsMachine machine)
    : file_(std::move(file)), ladder_(std::move(ladder)), version_(std::move(version)), machine_(std::move(machine)) {
    record_ = fresh();
}

QJsonObject GraphicsChoice::fresh() const {
    return {{kVersion, version_}, {kLadder, QJsonArray::fromStringList(ladder_)}};
}

qint64 GraphicsChoice::now() const {
    return machine_.wallMs ? machine_.wallMs() : QDateTime::currentMSecsSinceEpoch();
}

void GraphicsChoice::load(QString* why) {
    record_ = fresh();
    // Left empty, it differs from the fresh record, so after a missing or damaged file the next
    // save() writes.
    onDisk_ = {};
    exhausted_ = false;
    retried_.clear();
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly))
        return; // none yet: the top
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(64 * 1024), &err);
    if (!doc.isObject()) {
        if (why)
            *why = QStringLiteral("the graphics record is damaged (%1): trying from the top")
                       .arg(err.errorString());
        return;
    }
    const QJsonObject stored = doc.object();
    // Set before the version and ladder test below, so that a record rejected there differs from
    // record_ and is replaced at the next save().
    onDisk_ = stored;
    QStringList storedLadder;
    for (const QJsonValue& v : stored.value(kLadder).toArray())
        storedLadder << v.toString();
    // Another program or another choice of API: what was found belongs to them.
    if (stored.value(kVersion).toString() != version_ || storedLadder != ladder_)
        return;
    record_ = stored;
    // What one moment found is not kept for good: a driver that was being installed or reset,
    // a device lost once. An undated failure is from an older program: tried again too.
    const qint64 t = now();
    QJsonArray kept;
    for (const QJsonValue& v : record_.value(kFailed).toArray()) {
        const QJsonObject f = v.toObject();
        const qint64 at = qint64(f.value(kAt).toDouble(-1));
        const QString adapter = f.value(kAdapter).toString();
        // The first test that holds gives the reason; an empty reason keeps the failure. On the
        // same boot and adapter, a failure dated 1,000,000 is kept at 87,399,999 and retried at
        // 87,400,000. The adapter counts only when both sides know it.
        QString reason;
        if (at < 0)
            reason = QStringLiteral("undated");
        else if (t < at)
            reason = QStringLiteral("dated after now: the clock went back");
        else if (t - at >= kRetryAfterMs)
            reason = QStringLiteral("more than a day ago");
        else if (f.value(kBoot).toString() != machine_.boot)
            reason = QStringLiteral("on an earlier boot");
        else if (!adapter.isEmpty() && !machine_.adapter.isEmpty() && adapter != machine_.adapter)
            reason = QStringLiteral("on another adapter or driver (%1)").arg(adapter);
        if (reason.isEmpty()) {
            kept.append(f);
            continue;
        }
        retried_ << QStringLiteral("%1 (found wanting %2, %3)")
                        .arg(graphicsStepName(f.value(kStep).toString()),
                             at < 0 ? QStringLiteral("at an unknown time")
                                    : QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate),
                             reason);
    }
    if (!retried_.isEmpty()) {
        // The fallback's notice goes out again if the step fails again.
        if (kept.isEmpty())
            record_.remove(kFailed);
        else
            record_.insert(kFailed, kept);
        record_.remove(kMadeOn);
        record_.remove(kTold);
    }
    // Needed even when nothing was retried: cannotDraw() does not settle, so the file may hold a
    // record with every step failed.
    settle();
}

void GraphicsChoice::settle() {
    if (anyLeft())
        return;
    // Every step was found wanting: from the top again, after the supervisor's back-off.
    record_.remove(kFailed);
    record_.remove(kStalls);
    record_.remove(kTold);
    exhausted_ = true;
}

void GraphicsChoice::carry(const QStringList& failed) {
    // Steps outside this ladder are ignored, and one already marked keeps its first reason and
    // date. With "opengl" in the file and "vulkan" carried on a ladder of those two, none is left
    // and settle() goes back to "opengl".
    for (const QString& s : failed)
        if (ladder_.contains(s) && !failedSteps().contains(s))
            markFailed(s, QStringLiteral("it could not draw in this boot's earlier runs"));
    settle();
}

// Appends without looking for a duplicate, so callers test failedSteps() first. The date is stored
// as a double, which holds milliseconds since the epoch exactly.
void GraphicsChoice::markFailed(const QString& step, const QString& why) {
    QJsonArray failed = record_.value(kFailed).toArray();
    QJsonObject f{{kStep, step}, {kWhy, why.left(300)}, {kAt, double(now())}, {kBoot, machine_.boot}};
    if (!machine_.adapter.isEmpty())
        f.insert(kAdapter, machine_.adapter);
    failed.append(f);
    record_.insert(kFailed, failed);
}

bool GraphicsChoice::save(QString* why) {
    if (record_ == onDisk_)
        return true;
    QDir().mkpath(QFileInfo(file_).absolutePath());
    // QSaveFile writes to a temporary file and replaces the record on commit, so a failed write
    // leaves the old one whole; onDisk_ then stays as it was and the next save() tries again.
    QSaveFile f(file_);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(record_).toJson()) < 0 || !f.commit()) {
        if (why)
            *why = f.errorString();
        return false;
    }
    onDisk_ = record_;
    return true;
}

QStringList GraphicsChoice::failedSteps() const {
    QStringList out;
    for (const QJsonValue& v : record_.value(kFailed).toArray())
        out << v.toObject().value(kStep).toString();
    return out;
}

QString GraphicsChoice::firstLeft() const {
    const QStringList failed = failedSteps();
    for (const QString& s : ladder_)
        if (!failed.contains(s))
            return s;
    return {};
}

QString GraphicsChoice::step() const {
    const QString left = firstLeft();
    return left.isEmpty() ? ladder_.value(0) : left;
}

bool GraphicsChoice::anyLeft() const {
    return !firstLeft().isEmpty();
}

bool GraphicsChoice::madeOn(const QString& adapter, const QString& driver) {
    const QString now = step();
    const QJsonObject made = record_.value(kMadeOn).toObject();
    // Compares only with a failure on record and a device noted earlier for this same step. If
    // "d3d11" failed and "opengl" was noted with another driver, everything is cleared, stalls
    // included, and step() is "d3d11" again. Without a failure there is nothing to retry, and the
    // new device is just noted.
    if (made.value(kStep).toString() == now && !failedSteps().isEmpty() &&
        (made.value(kAdapter).toString() != adapter || made.value(kDriver).toString() != driver)) {
        record_ = fresh();
        return false;
    }
    record_.insert(kMadeOn, QJsonObject{{kStep, now}, {kAdapter, adapter}, {kDriver, driver}});
    return true;
}

QString GraphicsChoice::cannotDraw(const QString& why) {
    // Read before marking, since step() moves on once the failure is in. When every step is marked
    // already, step() gives the top again, and the test below keeps it from being listed twice.
    const QString now = step();
    if (!failedSteps().contains(now))
        markFailed(now, why);
    // Found on the step that cannot draw; the next one tells what it draws on.
    record_.remove(kMadeOn);
    record_.remove(kTold);
    return anyLeft() ? step() : QString();
}

// Counts per step in the record, so the count reaches the next run only through save(). The first
// stall gives 1 and false; the second gives 2, drops the count so that a later retry starts from
// zero, and marks the step.
bool GraphicsChoice::stalled() {
    const QString now = step();
    QJsonObject stalls = record_.value(kStalls).toObject();
    const int count = stalls.value(now).toInt() + 1;
    stalls.insert(now, count);
    record_.insert(kStalls, stalls);
    if (count < kStallsForCannotDraw)
        return false;
    stalls.remove(now);
    record_.insert(kStalls, stalls);
    cannotDraw(QStringLiteral("its frames stopped in %1 runs").arg(count));
    return true;
}

bool GraphicsChoice::steady() {
    QJsonObject stalls = record_.value(kStalls).toObject();
    if (!stalls.contains(step()))
        return false;
    stalls.remove(step());
    record_.insert(kStalls, stalls);
    return true;
}

QString GraphicsChoice::takeFallbackNotice() {
    const QString notice = fallbackNotice();
    if (!notice.isEmpty())
        markTold();
    return notice;
}

void GraphicsChoice::markTold() {
    record_.insert(kTold, true);
}

// Once told, it stays empty until cannotDraw(), or a retry in load(), removes the mark. With
// "d3d11" failed for "no device" and "opengl" next, it reads "Direct3D 11 cannot draw (no device);
// showing on OpenGL".
QString GraphicsChoice::fallbackNotice() const {
    const QJsonArray failed = record_.value(kFailed).toArray();
    if (failed.isEmpty() || record_.value(kTold).toBool())
        return {};
    QStringList parts;
    for (const QJsonValue& v : failed) {
        const QJsonObject f = v.toObject();
        parts << QStringLiteral("%1 cannot draw (%2)")
                     .arg(graphicsStepName(f.value(kStep).toString()), f.value(kWhy).toString());
    }
    return parts.join(QStringLiteral("; ")) + QStringLiteral("; showing on ") + graphicsStepName(step());
}

} // namespace panoply::host
