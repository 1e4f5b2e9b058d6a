#pragma once
// A content document's schedule: which entry's scene shows at an instant (or the document's own
// data when none applies), when the display is off, and when that next changes. Evaluated on
// the screen, offline, in the schedule's time zone. Local times that a change of the clocks
// skips mean the first instant after the gap; local times that occur twice mean the first.

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <QTimeZone>

#include <optional>

namespace panoply::schedule {

// Days, a start and an end of local wall-clock time, on the dates allowed.
struct Window {
    QList<int> days; // ISO weekdays 1 (Monday) to 7; empty: every day
    QTime from, to;  // `to` at or before `from`: the window ends the next day
    QDate firstDate, lastDate; // null: unbounded
    QSet<QDate> except;
    bool startsOn(const QDate& day) const;
};

struct Entry {
    QString id;
    double priority = 0;
    QJsonObject data;
    QList<Window> windows;
    std::optional<std::pair<qint64, qint64>> at; // one absolute interval, ms since the epoch
};

// What shows at an instant.
struct Choice {
    int entry = -1;     // index into entries; -1: the document's own data
    QString entryId;    // that entry's id
    bool power = false; // inside a power window: the display is off
    qint64 next = -1;   // the next instant at which an entry or a power window starts or ends; -1: none
    // In a power window the display is off whichever entry applies.
    bool sameShow(const Choice& o) const { return power == o.power && (power || entry == o.entry); }
};

// One change on a timeline.
struct Change {
    qint64 at = 0;
    Choice choice;
};

class Schedule {
public:
    // `errors`: what makes a part unusable (that part is left out); `warnings`: what an author
    // should know (entries that never show, same-priority entries that overlap).
    // `own`: the zone used when the schedule names none (or an unknown one); the system's by
    // default.
    static Schedule parse(const QJsonObject& json, QStringList* errors = nullptr, QStringList* warnings = nullptr,
                          const QTimeZone& own = QTimeZone::systemTimeZone());

    bool empty() const { return entries_.isEmpty() && power_.isEmpty(); }
    const QTimeZone& zone() const { return zone_; }
    const QList<Entry>& entries() const { return entries_; }
    const QList<Window>& power() const { return power_; }

    Choice choose(qint64 utcMs) const;
    // Every change in [fromMs, toMs), with the choice from each on.
    QList<Change> changes(qint64 fromMs, qint64 toMs) const;

    // The instant a local date and time in `zone` names, by the rule above.
    static qint64 resolve(const QTimeZone& zone, const QDate& day, const QTime& time);

    bool applies(const Entry& e, qint64 utcMs) const;

private:
    bool inside(const Window& w, qint64 t, const QDate& today) const;
    // The earliest start or end of an occurrence of `w` after `t`, scanning from `today`; -1.
    qint64 nextEdge(const Window& w, qint64 t, const QDate& today) const;

    QTimeZone zone_;
    QList<Entry> entries_;
    QList<Window> power_;
};

// How far ahead a boundary is searched for: a window whose dates start later shows when a
// later search (at the latest a day on) finds it.
inline constexpr int kLookaheadDays = 400;

} // namespace panoply::schedule
