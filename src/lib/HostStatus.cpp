/*
 * Collects what a status report needs as JSON objects and picks log lines by their time. The
 * program's facts are put together at once in the caller's thread, while resource figures and log
 * lines are worked out on a one-thread pool and handed to the caller's callback by a queued call
 * on the thread of `context_`. The platform facts and the last CPU reading are shared between
 * calls under `cpuLock_`.
 */
#include "HostStatus.h"

#include "GraphicsCheck.h"
#include "Identity.h"
#include "ProcessClock.h"
#include "Supervision.h"
#include "Supervisor.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThreadPool>

#include <algorithm>

namespace panoply::host {

namespace {
// The explicit offset makes the text end in one, as in "2027-01-04T10:00:00+01:00"; a plain local
// time would be written without it.
QString withOffset(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}
} // namespace

LocalHostStatus::LocalHostStatus(QString mediaFolder, QStringList logFiles, GraphicsCheck* graphics)
    : mediaFolder_(std::move(mediaFolder)), logFiles_(std::move(logFiles)), graphics_(graphics) {
    // With one thread the jobs run one after another in the order they were started, so two
    // resource readings never overlap.
    pool_.setMaxThreadCount(1);
    // Read once (Linux reads a file for it), off the GUI thread: no status waits for it long.
    pool_.start([this] {
        const QJsonObject platform{{QStringLiteral("os"), QSysInfo::productType()},
                                   {QStringLiteral("version"), QSysInfo::productVersion()},
                                   {QStringLiteral("name"), QSysInfo::prettyProductName()}};
        // The lock is taken only once the object is built, so `program()` can wait here for no
        // more than an assignment.
        std::lock_guard lock(cpuLock_);
        platform_ = platform;
    });
}

QJsonObject LocalHostStatus::program() {
    QJsonObject out{{QStringLiteral("version"), QLatin1String(identity::kVersion)}};
    {
        std::lock_guard lock(cpuLock_);
        // Until the constructor's job has finished, the key is left out.
        if (!platform_.isEmpty())
            out.insert(QStringLiteral("platform"), platform_);
    }
    bool ok = false;
    const qint64 started = qEnvironmentVariable(kProgramStartedVariable).toLongLong(&ok);
    // An unset or non-numeric variable leaves `ok` false, and both start keys are then left out.
    // The value is in milliseconds: 90500 ms after the start gives an uptime of 90 s.
    if (ok && started > 0) {
        out.insert(QStringLiteral("started_at"), withOffset(started));
        out.insert(QStringLiteral("uptime_s"), (QDateTime::currentMSecsSinceEpoch() - started) / 1000);
    }
    QJsonObject restarts;
    // An unset or non-numeric variable reads as 0 and is not reported.
    if (const int starts = qEnvironmentVariableIntValue(kPlayerStartsVariable); starts > 0)
        restarts.insert(QStringLiteral("player_starts"), starts);
    if (const QString last = qEnvironmentVariable(kLastEndVariable); !last.isEmpty())
        restarts.insert(QStringLiteral("last_end"), last);
    if (!restarts.isEmpty())
        out.insert(QStringLiteral("restarts"), restarts);
    if (graphics_)
        out.insert(QStringLiteral("graphics"), graphics_->status());
    return out;
}

void LocalHostStatus::resources(std::function<void(QJsonObject)> done) {
    pool_.start([this, done = std::move(done)] {
        QJsonObject out;
        const long self = platform::currentProcessId(), supervisor = platform::supervisorProcessId();
        std::uint64_t memory = platform::processMemoryBytes(self);
        if (supervisor > 0)
            memory += platform::processMemoryBytes(supervisor);
        if (memory > 0)
            out.insert(QStringLiteral("memory_bytes"), double(memory));
        const std::int64_t cpu = platform::processCpuMs(), now = QDateTime::currentMSecsSinceEpoch();
        {
            // Over the time since the last reading, which the status's minute makes a minute.
            std::lock_guard lock(cpuLock_);
            // The first reading has nothing to compare with (`cpuAtMs_` is still -1), so it gives
            // no percentage. Later, 1500 ms of CPU time over 60000 ms gives round(25.0) / 10 =
            // 2.5.
            if (cpu >= 0 && cpuAtMs_ > 0 && now > cpuAtMs_)
                out.insert(QStringLiteral("cpu_percent"),
                           std::round(1000.0 * double(cpu - cpuUsedMs_) / double(now - cpuAtMs_)) / 10.0);
            cpuAtMs_ = now;
            cpuUsedMs_ = cpu;
        }
        qint64 cache = 0;
        // Counts only files directly in the folder, without descending into subfolders; a missing
        // folder gives 0.
        for (QDirIterator it(mediaFolder_, QDir::Files); it.hasNext();) {
            it.next();
            cache += it.fileInfo().size();
        }
        out.insert(QStringLiteral("cache_bytes"), double(cache));
        const QStorageInfo disk(mediaFolder_);
        if (disk.isValid())
            out.insert(QStringLiteral("disk_free_bytes"), double(disk.bytesAvailable()));
        // `out` is captured by value, since the job has ended by the time the queued call runs.
        QMetaObject::invokeMethod(&context_, [done, out] { done(out); }, Qt::QueuedConnection);
    });
}

void LocalHostStatus::logLines(const QDateTime& since, int maxBytes, std::function<void(LogLines)> done) {
    pool_.start([this, since, maxBytes, done = std::move(done)] {
        // `logFiles_` is read without a lock because nothing changes it after construction.
        LogLines lines = readLogs(logFiles_, since, maxBytes);
        QMetaObject::invokeMethod(
            &context_, [done, lines = std::move(lines)] { done(lines); }, Qt::QueuedConnection);
    });
}

HostStatus::LogLines LocalHostStatus::readLogs(const QStringList& files, const QDateTime& since, int maxBytes) {
    // Each line begins with its local time ("2027-01-04T10:00:00.123 "): that is what `since`
    // is compared with; lines of the files are merged by it, each file's order kept.
    struct Line {
        QDateTime at;
        QString text;
    };
    std::vector<Line> all;
    for (const QString& file : files)
        for (const QString& path : {file + QStringLiteral(".1"), file}) {
            QFile f(path);
            // A file that cannot be opened is skipped, as when no rotated one exists yet.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            while (!f.atEnd()) {
                const QString text = QString::fromUtf8(f.readLine()).trimmed();
                const QDateTime at = QDateTime::fromString(text.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
                // Text without a leading time is dropped, such as the further lines of a
                // multi-line message. An invalid `since` sets no lower limit, and a line exactly
                // at `since` is kept.
                if (!at.isValid() || (since.isValid() && at < since))
                    continue;
                all.push_back({at, text});
            }
        }
    // The sort must be stable, or lines with the same millisecond could change places.
    std::stable_sort(all.begin(), all.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
    LogLines out;
    qint64 bytes = 0;
    for (const Line& l : all) {
        const qint64 size = l.text.toUtf8().size() + 1;
        // Stops at the first line that does not fit, even if a shorter one follows, so the result
        // has no gaps and it is the newest lines that are cut. With a limit of 100, lines of 59
        // and 39 bytes count as 60 and 40 and just fit.
        if (bytes + size > maxBytes) {
            out.truncated = true;
            break;
        }
        bytes += size;
        out.lines << l.text;
    }
    return out;
}

} // namespace panoply::host
