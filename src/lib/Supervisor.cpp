#include "Supervisor.h"

#include "AppPaths.h"
#include "GraphicsLadder.h"
#include "Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace panoply::host {

namespace {
QString seconds(std::chrono::milliseconds ms) {
    return QString::number(double(ms.count()) / 1000.0, 'f', ms.count() % 1000 ? 1 : 0);
}
} // namespace

RestartPolicy::Decision RestartPolicy::judge(const platform::ChildEnd& end, std::chrono::milliseconds ranFor,
                                             bool ordinary, bool ladderExhausted) {
    Decision d;
    QString how = QString::fromStdString(end.describe);
    const bool cannotDraw = end.exited && platform::isCannotDrawStatus(end.code);
    cannotDrawRun_ = cannotDraw ? cannotDrawRun_ + 1 : 0;
    if (end.exited && end.code == 0 && ordinary) {
        d.line = "[supervisor] the player ended (exit status 0): not started again";
        return d;
    }
    d.again = true;
    if (end.exited && end.code == (unsigned long)platform::kStartAgainStatus) {
        // A hand-over to a new program (an update, the restart service): no failure, and no
        // proof of a steady run either.
        d.line = "[supervisor] the player asked for a new start: starting it again";
        return d;
    }
    if (cannotDraw && !ladderExhausted && cannotDrawRun_ < platform::kLadderSteps) {
        // Each step of the ladder is tried once. Not a quick end of its own, and none forgotten
        // either; a run of them longer than the ladder (or the last step's) backs off below.
        d.delay = kLadderDelay;
        d.line = "[supervisor] the player cannot draw on its graphics API: starting it on the next one";
        return d;
    }
    if (cannotDraw)
        how += QStringLiteral(", no graphics API could draw");
    if (end.exited && end.code == 0)
        how += QStringLiteral(", ended from outside");
    if (ranFor >= kSteadyRun)
        quickEnds_ = 0;
    ++quickEnds_;
    const int doublings = std::min(quickEnds_ - 1, 16);
    d.delay = std::min<std::chrono::milliseconds>(kFirstDelay * (1ll << doublings), kLongestDelay);
    QString line = QStringLiteral("[supervisor] the player ended abnormally (%1) after %2 s; ")
                       .arg(how, seconds(std::chrono::duration_cast<std::chrono::milliseconds>(ranFor)));
    if (quickEnds_ > 1)
        line += QStringLiteral("%1 times in a row within %2 s of its start, backing off: ")
                    .arg(quickEnds_)
                    .arg(kSteadyRun.count());
    line += QStringLiteral("starting it again in %1 s").arg(seconds(d.delay));
    d.line = line.toStdString();
    return d;
}

QString LadderCarry::beforeStart(Clock::time_point now) {
    if (!failed_.isEmpty() && now - since_ >= kForgetAfter)
        failed_.clear();
    return failed_.join(QLatin1Char(','));
}

bool LadderCarry::ended(const platform::ChildEnd& end, Clock::time_point now) {
    if (end.exited && end.code == (unsigned long)platform::kStartAgainStatus) {
        failed_.clear(); // a new program, or a new adapter: from the top
        return false;
    }
    if (!end.exited || !platform::isCannotDrawStatus(end.code))
        return false;
    const QString step = ladder_.value(int(end.code - (unsigned long)platform::kCannotDrawStatus));
    if (failed_.isEmpty())
        since_ = now;
    if (!step.isEmpty() && !failed_.contains(step))
        failed_ << step;
    for (const QString& s : ladder_)
        if (!failed_.contains(s))
            return false;
    failed_.clear();
    return true;
}

QByteArray endKind(const platform::ChildEnd& end) {
    if (!end.exited)
        return "crash";
    if (platform::isCannotDrawStatus(end.code))
        return "graphics";
    if (end.code == 0 || end.code == 3)
        return "closed by the system";
    if (end.code == 1)
        return "hang or failure"; // the watchdog's end, a device lost, a failed start
    return "exit status " + QByteArray::number(qulonglong(end.code));
}

int supervise(const std::filesystem::path& exe) {
    platform::forwardStopRequests();
    RestartPolicy policy;
    // The player reads the same variable to take the same ladder.
    LadderCarry carry(graphicsLadder(graphicsStepAsked(qgetenv("QSG_RHI_BACKEND"))));
    const std::string self = std::to_string(platform::currentProcessId());
    const QString mark = ordinaryEndMark();
    QDir().mkpath(QFileInfo(mark).absolutePath());
    // What the player tells its server of the program: when it started, how many players it
    // started, and why the last one that ended otherwise than in order ended.
    qputenv(kProgramStartedVariable, QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    int starts = 0;
    for (;;) {
        QFile::remove(mark);
        qputenv(kPlayerStartsVariable, QByteArray::number(++starts));
        const auto started = std::chrono::steady_clock::now();
        if (const QString failed = carry.beforeStart(started); failed.isEmpty())
            qunsetenv(platform::kGraphicsFailedVariable);
        else
            qputenv(platform::kGraphicsFailedVariable, failed.toLatin1());
        std::string why;
        platform::ChildEnd end;
        if (auto child = platform::startChild(exe, platform::kSupervisorVariable, self, &why)) {
            log::info(log::Area::Supervisor, QStringLiteral("started the player (pid %1)").arg(child->pid()));
            end = child->wait();
        } else {
            end.describe = "it did not start: " + why;
        }
        if (platform::stopRequested()) {
            log::info(log::Area::Supervisor, QStringLiteral("asked to stop; the player ended (%1)")
                                                 .arg(QString::fromStdString(end.describe)));
            return 0;
        }
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const bool exhausted = carry.ended(end, std::chrono::steady_clock::now());
        const bool ordinary = QFile::exists(mark);
        const RestartPolicy::Decision d = policy.judge(end, ran, ordinary, exhausted);
        if (!ordinary || !end.exited || end.code != 0)
            qputenv(kLastEndVariable, endKind(end));
        if (d.again && d.delay.count() > 0)
            log::warn(QString::fromStdString(d.line));
        else
            log::info(QString::fromStdString(d.line));
        if (!d.again)
            return 0;
        platform::sleepFor(d.delay);
        if (platform::stopRequested())
            return 0;
    }
}

QString ordinaryEndMark() {
    return localDataFolder() + QStringLiteral("/player-ended");
}

void markOrdinaryEnd() {
    QFile f(ordinaryEndMark());
    if (!f.open(QIODevice::WriteOnly) || !f.flush())
        log::warn(log::Area::Main,
                  QStringLiteral("cannot mark this end as an ordinary one: ") + f.errorString());
}

} // namespace panoply::host
