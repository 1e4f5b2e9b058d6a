/*
 * Builds a JSON status message and sends it unasked on coming online, on changes and on a timer,
 * and to the ids waiting for one; it also answers log requests. Callers record what they want in
 * plainWanted_ or waiting_ and call build(), which gathers most members at once and the resources
 * through a callback. building_ keeps one such read going at a time, and the callback sends the
 * messages and restarts the timer. Log requests run apart from this, under readingLogs_ and
 * lastLogs_.
 */
#include "StatusReport.h"

#include "JsonText.h"
#include "Log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>

namespace panoply {

namespace {
// Converted to a fixed offset so that the ISO text carries it: 0 ms at UTC+8 gives
// 1970-01-01T08:00:00+08:00, where plain local time would print no offset.
QString withOffset(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QByteArray answer(const char* type, const QJsonValue& id, const QString& error) {
    return json::compactOrdered({{QStringLiteral("type"), QLatin1String(type)},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("error"), error}});
}
} // namespace

// guard_ and every_ read parts_, not the moved-from argument, so parts_ must stay declared before
// them.
StatusReport::StatusReport(Parts parts) : parts_(std::move(parts)), guard_(parts_.onFault), every_(parts_.timers) {}

StatusReport::~StatusReport() {
    guard_.end();
    every_.cancel();
}

void StatusReport::online() {
    online_ = true;
    plainWanted_ = true;
    build();
}

void StatusReport::offline() {
    online_ = false;
    every_.cancel();
}

void StatusReport::showingChanged() {
    if (!online_)
        return; // the next hello's status says it
    plainWanted_ = true;
    build();
}

void StatusReport::statusRequested(const QJsonValue& id) {
    // An id already waiting passes even when the list is full; a 17th distinct one gets the error
    // at once.
    if (std::find(waiting_.begin(), waiting_.end(), id) == waiting_.end()) {
        if (int(waiting_.size()) >= kMaxWaiting) {
            parts_.send(answer("status", id, QStringLiteral("too many requests waiting")));
            return;
        }
        waiting_.push_back(id); // a repeat while one waits shares its answer
    }
    build();
}

void StatusReport::build() {
    if (building_)
        return; // what comes meanwhile is answered by the next one, right after
    if (!plainWanted_ && waiting_.empty())
        return;
    building_ = true;
    QElapsedTimer cost; // what building it takes on this (the GUI) thread
    cost.start();
    QJsonObject status = parts_.host ? parts_.host->program() : QJsonObject();
    if (parts_.presentation) {
        const QJsonObject own = parts_.presentation();
        // insert() replaces, so a presentation member wins over a host member of the same name.
        for (auto it = own.begin(); it != own.end(); ++it)
            status.insert(it.key(), it.value());
    }
    const log::RecentErrors errors = log::recentErrors();
    QJsonObject e{{QStringLiteral("last_hour"), errors.lastHour}};
    if (errors.lastAt > 0)
        e.insert(QStringLiteral("last"), QJsonObject{{QStringLiteral("text"), errors.lastText.left(300)},
                                                     {QStringLiteral("at"), withOffset(errors.lastAt)}});
    status.insert(QStringLiteral("errors"), e);
    if (log::timing().isInfoEnabled())
        qCInfo(log::timing, "status built in %lld us on the GUI thread", cost.nsecsElapsed() / 1000);
    // `status` is captured by value because the reply may come after build() has returned.
    auto send = guard_([this, status](const QJsonObject& resources) {
        building_ = false;
        QJsonObject full = status;
        if (!resources.isEmpty())
            full.insert(QStringLiteral("resources"), resources);
        auto message = [&](const QJsonValue& id) {
            std::vector<std::pair<QString, QJsonValue>> members{{QStringLiteral("type"), QStringLiteral("status")}};
            if (!id.isUndefined())
                members.emplace_back(QStringLiteral("id"), id);
            for (auto it = full.begin(); it != full.end(); ++it)
                members.emplace_back(it.key(), it.value());
            return json::compactOrdered(members);
        };
        if (plainWanted_ && online_) {
            plainWanted_ = false;
            parts_.send(message(QJsonValue::Undefined));
        }
        // Cleared when offline too: left set, the build() below would start another status at
        // once, again and again until the session returned. online() sets it anew.
        plainWanted_ = false;
        // The list is emptied before the loop, so an id queued during a send goes into the new
        // list, not the one being walked.
        for (const QJsonValue& id : std::exchange(waiting_, {}))
            parts_.send(message(id));
        // Each finished status restarts the wait: one sent 40 s into the minute moves the next to
        // 60 s after itself.
        if (online_)
            every_.start(kEveryMs, guard_([this] {
                             plainWanted_ = true;
                             build();
                         }));
        build(); // what was asked while this one was read
    });
    // Without a host a zero-delay timer stands in for the reply, so build() returns before the
    // callback runs.
    if (parts_.host)
        parts_.host->resources(send);
    else
        parts_.timers->start(0, [send] { send(QJsonObject()); });
}

void StatusReport::logsRequested(const QJsonObject& cmd) {
    const QJsonValue id = cmd.value(QLatin1String("id"));
    const qint64 now = parts_.timers->now();
    // lastLogs_ is -1 until a first request is accepted, so that one is never too early. With a
    // read finished at 12000, a request at 16999 is refused and one at 17000 passes.
    if (readingLogs_ || (lastLogs_ >= 0 && now - lastLogs_ < kLogsEveryMs)) {
        parts_.send(answer("logs", id, QStringLiteral("requests closer than %1 s apart are refused").arg(kLogsEveryMs / 1000)));
        return;
    }
    if (!parts_.host) {
        parts_.send(answer("logs", id, QStringLiteral("this screen keeps no log")));
        return;
    }
    const QJsonValue since = cmd.value(QLatin1String("since"));
    const QDateTime from = QDateTime::fromString(since.toString(), Qt::ISODateWithMs);
    // An absent `since` means no lower bound; a present one that is no date, null or a number
    // included, is refused.
    if (!since.isUndefined() && !from.isValid()) {
        parts_.send(answer("logs", id, QStringLiteral("\"since\" must be a date and time, ISO 8601")));
        return;
    }
    const double asked = cmd.value(QLatin1String("max_bytes")).toDouble(kLogsDefaultBytes);
    // Clamped as a double, since converting an out-of-range double to int is undefined: -5 becomes
    // 0 and 1e12 becomes 262144.
    const int maxBytes = int(std::clamp(asked, 0.0, double(kLogsMaxBytes)));
    // Set only on acceptance, so refused requests do not push the next allowed time back.
    lastLogs_ = now;
    readingLogs_ = true;
    // `since` in the screen's own time, which the log's lines are written in.
    parts_.host->logLines(from.isValid() ? from.toLocalTime() : QDateTime(), maxBytes,
                          guard_([this, id](const HostStatus::LogLines& got) {
                              readingLogs_ = false;
                              // Moved on again at the reply, so the 5 s run from the end of a slow
                              // read.
                              lastLogs_ = parts_.timers->now();
                              QStringList lines = got.lines;
                              const QStringList secrets = parts_.secrets ? parts_.secrets() : QStringList();
                              for (QString& line : lines)
                                  for (const QString& secret : secrets)
                                      if (secret.size() >= 3)
                                          line.replace(secret, QStringLiteral("(withheld)"));
                              parts_.send(json::compactOrdered({{QStringLiteral("type"), QStringLiteral("logs")},
                                                                {QStringLiteral("id"), id},
                                                                {QStringLiteral("lines"), QJsonArray::fromStringList(lines)},
                                                                {QStringLiteral("truncated"), got.truncated}}));
                          }));
}

} // namespace panoply
