/*
 * Turns a schedule's JSON into entries and power windows, then answers which entry shows at an
 * instant, whether the display is off and when to ask again. Parsing leaves out the parts it
 * cannot read and notes why. A query converts the instant to a local date, works out a window's
 * occurrences around that date and turns their wall-clock times into instants through resolve. The
 * timeline in changes is built by stepping from one `next` to the following. Instants are
 * milliseconds since the epoch in UTC, and intervals include their start but not their end.
 */
#include "Schedule.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace panoply::schedule {

namespace {

// 24 hours of elapsed time, not a local day, which lasts 23 or 25 hours when the clocks change.
// Steps from one calendar day to another go through QDate::addDays instead.
constexpr qint64 kDayMs = 86400000;

// Both message lists of parse are optional, so a null list drops the text here and callers need no
// check.
void note(QStringList* to, const QString& text) {
    if (to)
        to->append(text);
}

// The pattern fixes the shape and QTime the range: "24:00" or "12:60" match the pattern but give
// an invalid time and are refused. Seconds default to 0.
std::optional<QTime> timeOf(const QJsonValue& v) {
    static const QRegularExpression form(QStringLiteral("^(\\d\\d):(\\d\\d)(?::(\\d\\d))?$"));
    const auto m = form.match(v.toString());
    if (!v.isString() || !m.hasMatch())
        return std::nullopt;
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

// The pattern insists on zero-padded digits with nothing after them; the validity check then
// refuses days the calendar lacks, such as "2027-02-30".
std::optional<QDate> dateOf(const QJsonValue& v) {
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    if (!v.isString() || !form.match(v.toString()).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(v.toString(), Qt::ISODate);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

// An instant with its offset ("2027-01-04T18:00:00+01:00" or "...Z"); a time without one names
// no instant.
std::optional<qint64> instantOf(const QJsonValue& v) {
    static const QRegularExpression offset(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"));
    if (!v.isString() || !offset.match(v.toString()).hasMatch())
        return std::nullopt;
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODate);
    return t.isValid() ? std::optional<qint64>(t.toMSecsSinceEpoch()) : std::nullopt;
}

// Reads one window, or notes the first problem found and returns nothing, so a caller never gets a
// half-read window. `where` is the path that starts the message. Dates in reverse order are
// accepted here; neverStarts finds them later for entries.
std::optional<Window> windowOf(const QJsonValue& v, const QString& where, QStringList* errors) {
    const QJsonObject o = v.toObject();
    if (!v.isObject()) {
        note(errors, where + QStringLiteral(": not an object"));
        return std::nullopt;
    }
    Window w;
    const auto from = timeOf(o.value(QLatin1String("from")));
    const auto to = timeOf(o.value(QLatin1String("to")));
    if (!from || !to) {
        note(errors, where + QStringLiteral(": \"from\" and \"to\" must be times \"HH:MM\" or \"HH:MM:SS\""));
        return std::nullopt;
    }
    // `to` may equal or precede `from`: 22:00 to 02:00 runs past midnight, and 08:00 to 08:00
    // lasts until the same time next day.
    w.from = *from;
    w.to = *to;
    if (o.contains(QLatin1String("days"))) {
        const QJsonValue days = o.value(QLatin1String("days"));
        bool ok = days.isArray();
        for (const QJsonValue& d : days.toArray()) {
            // toInt gives the default 0 for a non-number or a fraction, so 2.5 fails the
            // comparison with its own double value. An empty array passes and means every day, as
            // if the key were absent.
            const int n = d.toInt(0);
            ok = ok && d.isDouble() && d.toDouble() == n && n >= 1 && n <= 7;
            w.days.append(n);
        }
        if (!ok) {
            note(errors, where + QStringLiteral(": \"days\" must list weekdays 1 (Monday) to 7 (Sunday)"));
            return std::nullopt;
        }
    }
    if (o.contains(QLatin1String("dates"))) {
        const QJsonObject dates = o.value(QLatin1String("dates")).toObject();
        const QJsonValue first = dates.value(QLatin1String("from")), last = dates.value(QLatin1String("to"));
        const auto a = dateOf(first), b = dateOf(last);
        // A missing "from" or "to" leaves that side unbounded, but one that is present must be a
        // date: a JSON null is not undefined and is refused.
        if (!o.value(QLatin1String("dates")).isObject() || (!first.isUndefined() && !a) ||
            (!last.isUndefined() && !b)) {
            note(errors, where + QStringLiteral(": \"dates\" must hold \"from\" and \"to\" as dates \"YYYY-MM-DD\""));
            return std::nullopt;
        }
        w.firstDate = a.value_or(QDate());
        w.lastDate = b.value_or(QDate());
    }
    if (o.contains(QLatin1String("except"))) {
        const QJsonValue except = o.value(QLatin1String("except"));
        bool ok = except.isArray();
        for (const QJsonValue& d : except.toArray()) {
            const auto day = dateOf(d);
            ok = ok && day;
            if (day)
                w.except.insert(*day);
        }
        if (!ok) {
            note(errors, where + QStringLiteral(": \"except\" must list dates \"YYYY-MM-DD\""));
            return std::nullopt;
        }
    }
    return w;
}

// Windows, dates and exceptions are written beside the windows in the document's shape: an
// entry's "dates" and "except" bound each of its windows.
QJsonObject withEntryBounds(QJsonObject window, const QJsonObject& entry) {
    // A key is taken over whole or not at all. A window with its own "dates" holding only "from"
    // does not inherit the entry's "to", and its own "except" replaces the entry's list.
    for (const char* key : {"dates", "except"})
        if (!window.contains(QLatin1String(key)) && entry.contains(QLatin1String(key)))
            window.insert(QLatin1String(key), entry.value(QLatin1String(key)));
    return window;
}

// Serves only the warning in parse. For a short range it tries each date: Monday 2027-01-04 to
// Friday 2027-01-08 with days 6 and 7 has no start, so the answer is true. An open-ended range
// counts as one that starts.
bool neverStarts(const Window& w) {
    if (w.firstDate.isValid() && w.lastDate.isValid() && w.lastDate < w.firstDate)
        return true;
    if (!w.firstDate.isValid() || !w.lastDate.isValid() || w.firstDate.daysTo(w.lastDate) > 14)
        return false; // a week or more of dates holds every weekday; exceptions rarely fill it
    for (QDate d = w.firstDate; d <= w.lastDate; d = d.addDays(1))
        if (w.startsOn(d))
            return false;
    return true;
}

} // namespace

// Judges the day on which an occurrence begins, not the days it reaches into. Both date bounds are
// inclusive, and an exception wins over a matching weekday.
bool Window::startsOn(const QDate& day) const {
    if (firstDate.isValid() && day < firstDate)
        return false;
    if (lastDate.isValid() && day > lastDate)
        return false;
    if (!days.isEmpty() && !days.contains(day.dayOfWeek()))
        return false;
    return !except.contains(day);
}

// Tries the offsets in force a day before and a day after, and keeps a candidate only if its
// offset really holds at that instant. In Berlin, 02:30 on 2027-10-31 gives 00:30 UTC (+2) and
// 01:30 UTC (+1); both hold and the earlier is taken. Where no change is near, both candidates are
// the same.
qint64 Schedule::resolve(const QTimeZone& zone, const QDate& day, const QTime& time) {
    // The wall-clock time is read as if it were UTC, so that subtracting a zone offset yields the
    // real instant.
    const qint64 local = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
    auto offsetAt = [&](qint64 utc) {
        return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC))) * 1000;
    };
    // The offsets before and after any change of the clocks near this local time.
    const qint64 before = offsetAt(local - kDayMs), after = offsetAt(local + kDayMs);
    const qint64 a = local - before, b = local - after;
    const bool aHolds = offsetAt(a) == before, bHolds = offsetAt(b) == after;
    if (aHolds && bHolds)
        return std::min(a, b); // the autumn overlap: the first occurrence
    if (aHolds)
        return a;
    if (bHolds)
        return b;
    // The spring gap: the first instant after it, where the later offset begins.
    qint64 lo = std::min(a, b), hi = std::max(a, b);
    // In the gap, `lo` still has the old offset and `hi` the new one, and each halving keeps that
    // so. For 02:30 in Berlin on 2027-03-28 the search runs between 00:30 and 01:30 UTC and ends
    // at 01:00 UTC, which is 03:00 local time.
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (offsetAt(mid) == after ? hi : lo) = mid;
    }
    return hi;
}

// Never fails as a whole: an unusable entry or power window is skipped and the rest is kept.
// Messages carry the index in the JSON array, which can differ from the index in entries_ (the one
// Choice::entry uses) once an entry has been skipped.
Schedule Schedule::parse(const QJsonObject& json, QStringList* errors, QStringList* warnings,
                         const QTimeZone& own) {
    Schedule s;
    const QJsonValue zone = json.value(QLatin1String("time_zone"));
    s.zone_ = own;
    if (!zone.isUndefined()) {
        const QTimeZone named(zone.toString().toUtf8());
        if (zone.isString() && named.isValid())
            s.zone_ = named;
        else
            note(errors, QStringLiteral("time_zone: unknown time zone \"%1\": the screen's own zone is used")
                             .arg(zone.toVariant().toString()));
    }
    const QJsonArray entries = json.value(QLatin1String("entries")).toArray();
    if (json.contains(QLatin1String("entries")) && !json.value(QLatin1String("entries")).isArray())
        note(errors, QStringLiteral("entries: not an array"));
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject o = entries.at(i).toObject();
        Entry e;
        e.id = o.value(QLatin1String("id")).toString();
        const QString where = QStringLiteral("entries[%1]%2").arg(i).arg(
            e.id.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(e.id));
        if (!entries.at(i).isObject()) {
            note(errors, where + QStringLiteral(": not an object"));
            continue;
        }
        const QJsonValue priority = o.value(QLatin1String("priority"));
        if (!priority.isUndefined() && !priority.isDouble()) {
            note(errors, where + QStringLiteral(": \"priority\" must be a number"));
            continue;
        }
        e.priority = priority.toDouble(0);
        if (!o.value(QLatin1String("data")).isObject()) {
            note(errors, where + QStringLiteral(": \"data\" must be a scene object"));
            continue;
        }
        e.data = o.value(QLatin1String("data")).toObject();
        const bool hasWindows = o.contains(QLatin1String("windows")), hasAt = o.contains(QLatin1String("at"));
        // Equal flags mean that both keys are present or neither is.
        if (hasWindows == hasAt) {
            note(errors, where + QStringLiteral(": an entry has \"windows\" or \"at\", one of them"));
            continue;
        }
        bool ok = true;
        if (hasAt) {
            const QJsonObject at = o.value(QLatin1String("at")).toObject();
            const auto from = instantOf(at.value(QLatin1String("from")));
            const auto to = instantOf(at.value(QLatin1String("to")));
            if (!from || !to || *to <= *from) {
                note(errors, where + QStringLiteral(": \"at\" must hold \"from\" and a later \"to\", each a date and "
                                                    "time with its offset (\"2027-01-04T18:00:00+01:00\")"));
                continue;
            }
            e.at = std::make_pair(*from, *to);
        } else {
            const QJsonValue windows = o.value(QLatin1String("windows"));
            if (!windows.isArray()) {
                note(errors, where + QStringLiteral(": \"windows\" must be an array"));
                continue;
            }
            const QJsonArray list = windows.toArray();
            for (int w = 0; w < list.size(); ++w) {
                auto window = windowOf(withEntryBounds(list.at(w).toObject(), o),
                                       where + QStringLiteral(".windows[%1]").arg(w), errors);
                if (!list.at(w).isObject())
                    window.reset();
                // One bad window discards the entire entry, but the loop goes on so that the
                // errors of its other windows are noted too. A bad power window, further down,
                // costs only itself.
                ok = ok && window;
                if (window)
                    e.windows.append(*window);
            }
            if (!ok)
                continue;
            // all_of is true for an empty list, so an entry with "windows": [] is kept and gets
            // this warning too.
            if (std::all_of(e.windows.begin(), e.windows.end(), neverStarts))
                note(warnings, where + QStringLiteral(": never shows (no window starts on any of its dates)"));
        }
        s.entries_.append(e);
    }
    const QJsonValue power = json.value(QLatin1String("power"));
    if (!power.isUndefined() && !power.isArray())
        note(errors, QStringLiteral("power: not an array"));
    const QJsonArray powerList = power.toArray();
    for (int w = 0; w < powerList.size(); ++w)
        if (auto window = windowOf(powerList.at(w), QStringLiteral("power[%1]").arg(w), errors))
            s.power_.append(*window);

    if (warnings) {
        // Two entries of one priority that apply at once: the first listed wins, which may not
        // be what the author meant. Looked for over the two weeks from today or from the later
        // entry's first date.
        for (int i = 0; i < s.entries_.size(); ++i)
            for (int j = i + 1; j < s.entries_.size(); ++j) {
                const Entry &a = s.entries_[i], &b = s.entries_[j];
                if (a.priority != b.priority)
                    continue;
                // A schedule of just these two entries makes choose step over their edges alone,
                // not those of the other entries or of the power windows.
                Schedule pair;
                pair.zone_ = s.zone_;
                pair.entries_ = {a, b};
                qint64 t = QDateTime::currentMSecsSinceEpoch();
                for (const Entry* e : {&a, &b}) {
                    if (e->at)
                        t = std::max(t, e->at->first);
                    for (const Window& w : e->windows)
                        if (w.firstDate.isValid())
                            t = std::max(t, resolve(s.zone_, w.firstDate, QTime(0, 0)));
                }
                const qint64 end = t + 15 * kDayMs;
                bool both = false;
                for (int guard = 0; !both && t >= 0 && t < end && guard < 10000; ++guard) {
                    // Whether an entry applies changes only at an edge, so testing the starting
                    // instant and then each edge finds an overlap however short. When no edge is
                    // left, `next` is -1 and the condition on `t` ends the loop.
                    both = pair.applies(a, t) && pair.applies(b, t);
                    t = pair.choose(t).next;
                }
                if (both)
                    note(warnings, QStringLiteral("entries \"%1\" and \"%2\" have the same priority and overlap: the "
                                                  "first listed shows")
                                       .arg(a.id, b.id));
            }
    }
    return s;
}

bool Schedule::applies(const Entry& e, qint64 t) const {
    if (e.at)
        return e.at->first <= t && t < e.at->second;
    const QDate today = QDateTime::fromMSecsSinceEpoch(t, zone_).date();
    return std::any_of(e.windows.begin(), e.windows.end(), [&](const Window& w) { return inside(w, t, today); });
}

// Yesterday is tried as well because its occurrence may run past midnight. With 22:00 to 02:00 on
// Fridays, Saturday 01:00 is inside through Friday's occurrence, although Saturday is not among
// the window's days.
bool Schedule::inside(const Window& w, qint64 t, const QDate& today) const {
    for (const QDate& day : {today.addDays(-1), today}) {
        if (!w.startsOn(day))
            continue;
        const qint64 start = resolve(zone_, day, w.from);
        const qint64 end = resolve(zone_, w.to <= w.from ? day.addDays(1) : day, w.to);
        if (start <= t && t < end)
            return true;
    }
    return false;
}

qint64 Schedule::nextEdge(const Window& w, qint64 t, const QDate& today) const {
    qint64 best = -1;
    int stopAfter = kLookaheadDays;
    // Starts with yesterday, whose occurrence may still have its end ahead.
    int i = -1;
    // Skips straight to the day before a later first date. If that lies beyond the lookahead, `i`
    // becomes kLookaheadDays + 1, the loop does not run and the result is -1.
    if (w.firstDate.isValid() && today.daysTo(w.firstDate) > i)
        i = int(std::min<qint64>(today.daysTo(w.firstDate) - 1, kLookaheadDays + 1));
    for (; i <= std::min(stopAfter, kLookaheadDays); ++i) {
        const QDate day = today.addDays(i);
        if (w.lastDate.isValid() && day > w.lastDate)
            break;
        if (!w.startsOn(day))
            continue;
        const qint64 start = resolve(zone_, day, w.from);
        const qint64 end = resolve(zone_, w.to <= w.from ? day.addDays(1) : day, w.to);
        for (qint64 edge : {start, end})
            if (edge > t && (best < 0 || edge < best))
                best = edge;
        // An occurrence lasts at most a day and an hour: two days on, none starts earlier.
        if (best >= 0 && stopAfter == kLookaheadDays)
            stopAfter = i + 2;
    }
    return best;
}

// Looks at all entries and power windows even after a match, because `next` must be the earliest
// edge of them all. That edge may belong to an outranked entry, so what shows need not change
// there.
Choice Schedule::choose(qint64 t) const {
    Choice c;
    const QDate today = QDateTime::fromMSecsSinceEpoch(t, zone_).date();
    auto soonest = [&](qint64 edge) {
        // The strict comparison with `t` also ignores the -1 of a window without an edge, and it
        // makes a caller that steps from `next` to `next` move forward each time.
        if (edge > t && (c.next < 0 || edge < c.next))
            c.next = edge;
    };
    for (int i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        bool applies = false;
        if (e.at) {
            applies = e.at->first <= t && t < e.at->second;
            soonest(e.at->first);
            soonest(e.at->second);
        }
        for (const Window& w : e.windows) {
            applies = applies || inside(w, t, today);
            soonest(nextEdge(w, t, today));
        }
        // Only a strictly higher priority replaces the current pick, so among equals the first
        // listed stays.
        if (applies && (c.entry < 0 || e.priority > entries_[c.entry].priority)) {
            c.entry = i;
            c.entryId = e.id;
        }
    }
    for (const Window& w : power_) {
        c.power = c.power || inside(w, t, today);
        soonest(nextEdge(w, t, today));
    }
    return c;
}

// The first element is the state at `fromMs` itself, present even if nothing changes afterwards.
// The step count is capped, so a very long range can end before `toMs`.
QList<Change> Schedule::changes(qint64 fromMs, qint64 toMs) const {
    QList<Change> out;
    Choice c = choose(fromMs);
    out.append({fromMs, c});
    for (int guard = 0; guard < 100000 && c.next >= 0 && c.next < toMs; ++guard) {
        const qint64 at = c.next;
        const Choice now = choose(at);
        if (!now.sameShow(c))
            out.append({at, now});
        // Taken over even when the show is the same, since `next` has to advance past this edge.
        c = now;
    }
    return out;
}

} // namespace panoply::schedule
