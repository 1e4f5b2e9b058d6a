/*
 * Writes log lines through Qt's logging categories and keeps a tally of recent errors. info(),
 * warn() and error() pass their text through oneLine(); the forms with an area first get a tag and
 * category from areaLog(). Both error() forms also call countError(), which fills one store behind
 * a mutex, and recentErrors() reads a summary from it under the same lock.
 */
#include "Log.h"

#include <QDateTime>

#include <deque>
#include <mutex>

#include <QDebug>

namespace panoply::log {

// The default level is warning, so the info lines of startStep() appear only when a logging rule
// enables them for this category.
Q_LOGGING_CATEGORY(timing, "panoply.timing", QtWarningMsg)

void startStep(const char* step, qint64 processAgeMs) {
    qCInfo(timing).noquote() << QStringLiteral("start %1 ms=%2").arg(QLatin1String(step)).arg(processAgeMs);
}

QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Lines often carry what a server or a scene said: one log line must stay one line.
void info(const QString& line) {
    qInfo().noquote() << oneLine(line);
}
void warn(const QString& line) {
    qWarning().noquote() << oneLine(line);
}
namespace {
// The errors' times in the last hour (at most one per second kept: a storm counts, but costs
// no more than an hour of seconds), the last one's text.
struct ErrorCount {
    std::mutex lock;
    // Oldest first; countError() appends at the back and drops from the front.
    std::deque<std::pair<qint64, int>> perSecond; // (second, count)
    QString lastText;
    // Milliseconds since the epoch; 0 until the first error.
    qint64 lastAt = 0;
};
// Built on first use, so an error logged during static initialisation finds it ready.
ErrorCount& errorCount() {
    static ErrorCount c;
    return c;
}
void countError(const QString& text) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ErrorCount& c = errorCount();
    std::lock_guard guard(c.lock);
    // Errors at 5000.1, 5000.9 and 5001.2 s leave two entries: (5000, 2) and (5001, 1).
    if (!c.perSecond.empty() && c.perSecond.back().first == now / 1000)
        ++c.perSecond.back().second;
    else
        c.perSecond.emplace_back(now / 1000, 1);
    // At second 10000, entries before 6400 go. This runs only when an error arrives, so old
    // entries can stay through a quiet time.
    while (!c.perSecond.empty() && c.perSecond.front().first < now / 1000 - 3600)
        c.perSecond.pop_front();
    // Kept as given, not through oneLine(), so it may hold line breaks.
    c.lastText = text.left(300);
    c.lastAt = now;
}
} // namespace

RecentErrors recentErrors() {
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    ErrorCount& c = errorCount();
    std::lock_guard guard(c.lock);
    RecentErrors out;
    // Filters by age again, because nothing prunes the list between errors. The last text and time
    // are returned however old they are, even with an hourly count of 0.
    for (const auto& [at, n] : c.perSecond)
        if (at >= second - 3600)
            out.lastHour += n;
    out.lastText = c.lastText;
    out.lastAt = c.lastAt;
    return out;
}

void error(const QString& line) {
    countError(line);
    qCritical().noquote() << oneLine(line);
}

namespace {
// Declared without a level, these let info lines through by default, unlike `timing`.
Q_LOGGING_CATEGORY(lcApp, "panoply.app")
Q_LOGGING_CATEGORY(lcAutostart, "panoply.autostart")
Q_LOGGING_CATEGORY(lcHttp, "panoply.http")
Q_LOGGING_CATEGORY(lcImage, "panoply.image")
Q_LOGGING_CATEGORY(lcMain, "panoply.main")
Q_LOGGING_CATEGORY(lcMedia, "panoply.media")
Q_LOGGING_CATEGORY(lcMediaFs, "panoply.mediafs")
Q_LOGGING_CATEGORY(lcScene, "panoply.scene")
Q_LOGGING_CATEGORY(lcSecrets, "panoply.secrets")
Q_LOGGING_CATEGORY(lcSupervisor, "panoply.supervisor")
Q_LOGGING_CATEGORY(lcUpdater, "panoply.updater")
Q_LOGGING_CATEGORY(lcVideo, "panoply.video")
Q_LOGGING_CATEGORY(lcWs, "panoply.ws")

struct AreaLog {
    QString tag;
    // A reference is enough: the category objects are statics that the macro defines.
    const QLoggingCategory& category;
};

AreaLog areaLog(Area area) {
    switch (area) {
    case Area::App:
        return {QStringLiteral("[app] "), lcApp()};
    case Area::Autostart:
        return {QStringLiteral("[autostart] "), lcAutostart()};
    case Area::Http:
        return {QStringLiteral("[http] "), lcHttp()};
    case Area::Image:
        return {QStringLiteral("[image] "), lcImage()};
    case Area::Main:
        return {QStringLiteral("[main] "), lcMain()};
    case Area::Media:
        return {QStringLiteral("[media] "), lcMedia()};
    case Area::MediaFs:
        return {QStringLiteral("[mediafs] "), lcMediaFs()};
    case Area::Scene:
        return {QStringLiteral("[scene] "), lcScene()};
    case Area::Secrets:
        return {QStringLiteral("[secrets] "), lcSecrets()};
    case Area::Supervisor:
        return {QStringLiteral("[supervisor] "), lcSupervisor()};
    case Area::Updater:
        return {QStringLiteral("[updater] "), lcUpdater()};
    case Area::Video:
        return {QStringLiteral("[video] "), lcVideo()};
    case Area::Ws:
        return {QStringLiteral("[ws] "), lcWs()};
    }
    // Reached only by a value outside the enumerators: no tag, and the app category.
    return {QString(), lcApp()};
}
} // namespace

void info(Area area, const QString& line) {
    const AreaLog a = areaLog(area);
    // The macro evaluates what is streamed only if the category is enabled, so a disabled one
    // skips the escaping.
    qCInfo(a.category).noquote() << oneLine(a.tag + line);
}
void warn(Area area, const QString& line) {
    const AreaLog a = areaLog(area);
    qCWarning(a.category).noquote() << oneLine(a.tag + line);
}
void error(Area area, const QString& line) {
    const AreaLog a = areaLog(area);
    // Counted outside the logging macro, so the tally includes errors whose category is switched
    // off.
    countError(a.tag + line);
    qCCritical(a.category).noquote() << oneLine(a.tag + line);
}

// Leaves the first two characters and the length: "abcdefgh" gives "ab…(8)".
QString redact(const QString& secret) {
    if (secret.isEmpty())
        return QStringLiteral("(empty)");
    return secret.left(2) + QStringLiteral("…(") + QString::number(secret.size()) + QLatin1Char(')');
}

} // namespace panoply::log
