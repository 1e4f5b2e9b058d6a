// The schedule on its own: which entry shows at an instant, in the schedule's zone, across the
// changes of the clocks, and when the next change comes.

#include "Schedule.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace panoply::schedule;

namespace {

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

qint64 instant(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

QString iso(qint64 ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// The id shown at an instant ("" for the document's own data), "off" in a power window.
QString shown(const Schedule& s, qint64 t) {
    const Choice c = s.choose(t);
    if (c.power)
        return QStringLiteral("off");
    return c.entry < 0 ? QString() : s.entries().at(c.entry).id;
}

const char* kWeek = R"({"time_zone": "Europe/Berlin", "entries": [
    {"id": "lunch", "data": {}, "windows": [{"days": [1,2,3,4,5], "from": "11:00", "to": "14:30"}],
     "dates": {"from": "2027-01-01", "to": "2027-12-31"}, "except": ["2027-05-03"]},
    {"id": "night", "data": {}, "windows": [{"from": "22:00", "to": "02:00"}]},
    {"id": "notice", "priority": 100, "data": {},
     "at": {"from": "2027-01-04T12:00:00+01:00", "to": "2027-01-04T12:30:00+01:00"}},
    {"id": "tie", "data": {}, "windows": [{"days": [1], "from": "13:00", "to": "15:00"}]}],
  "power": [{"from": "03:00", "to": "06:00"}]})";

} // namespace

class ScheduleTest : public QObject {
    Q_OBJECT
private slots:
    // What shows at an instant: windows by weekday and date, a window across midnight (it
    // belongs to the day it starts on), exceptions, a one-off notice above all, a tie to the
    // first listed, a power window.
    void whatShows_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("id");
        QTest::newRow("Monday before lunch") << "2027-01-04T10:59:59+01:00" << "";
        QTest::newRow("lunch starts") << "2027-01-04T11:00:00+01:00" << "lunch";
        QTest::newRow("the notice above lunch") << "2027-01-04T12:10:00+01:00" << "notice";
        QTest::newRow("the notice ended: lunch again") << "2027-01-04T12:30:00+01:00" << "lunch";
        QTest::newRow("a tie: the first listed") << "2027-01-04T13:30:00+01:00" << "lunch";
        QTest::newRow("lunch ends, to exclusive; the tie's entry on") << "2027-01-04T14:30:00+01:00" << "tie";
        QTest::newRow("Saturday: no lunch") << "2027-01-09T12:00:00+01:00" << "";
        QTest::newRow("an exception: no lunch") << "2027-05-03T12:00:00+02:00" << "";
        QTest::newRow("before the dates") << "2026-12-31T12:00:00+01:00" << "";
        QTest::newRow("after the dates") << "2028-01-03T12:00:00+01:00" << "";
        QTest::newRow("night, before midnight") << "2027-01-04T23:00:00+01:00" << "night";
        QTest::newRow("night, after midnight") << "2027-01-05T01:59:59+01:00" << "night";
        QTest::newRow("night over") << "2027-01-05T02:00:00+01:00" << "";
        QTest::newRow("power off") << "2027-01-05T04:00:00+01:00" << "off";
        QTest::newRow("power back") << "2027-01-05T06:00:00+01:00" << "";
        QTest::newRow("the zone's, not the machine's: 11:00 UTC is 12:00 there") << "2027-01-04T10:00:00Z"
                                                                                 << "lunch";
    }
    void whatShows() {
        QFETCH(QString, at);
        QFETCH(QString, id);
        QStringList errors;
        const Schedule s = Schedule::parse(json(kWeek), &errors);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown(s, instant(at.toLatin1())), id);
    }

    // The next change from an instant: the soonest start or end of anything, days ahead when
    // nothing comes sooner (no 48-hour horizon).
    void nextChange_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("next");
        QTest::newRow("lunch's start") << "2027-01-04T10:00:00+01:00" << "2027-01-04T11:00:00+01:00";
        QTest::newRow("the notice") << "2027-01-04T11:30:00+01:00" << "2027-01-04T12:00:00+01:00";
        QTest::newRow("the power window's end") << "2027-01-05T03:00:00+01:00" << "2027-01-05T06:00:00+01:00";
    }
    void nextChange() {
        QFETCH(QString, from);
        QFETCH(QString, next);
        const Schedule s = Schedule::parse(json(kWeek));
        QCOMPARE(s.choose(instant(from.toLatin1())).next, instant(next.toLatin1()));
        // Far ahead: a window whose dates begin in five months is found from today.
        const Schedule later = Schedule::parse(json(R"({"time_zone": "UTC", "entries": [{"id": "summer", "data": {},
            "windows": [{"from": "09:00", "to": "10:00"}], "dates": {"from": "2027-06-01", "to": "2027-06-30"}}]})"));
        QCOMPARE(later.choose(instant("2027-01-04T12:00:00Z")).next, instant("2027-06-01T09:00:00Z"));
    }

    // The changes of the clocks: a local time the spring gap skips means the first instant
    // after the gap; one the autumn overlap repeats means its first occurrence.
    void clockChanges_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("instant");
        QTest::newRow("Berlin, spring gap") << "Europe/Berlin" << QDate(2027, 3, 28) << QTime(2, 30)
                                            << "2027-03-28T01:00:00Z"; // 03:00 CEST
        QTest::newRow("Berlin, after the gap") << "Europe/Berlin" << QDate(2027, 3, 28) << QTime(3, 30)
                                               << "2027-03-28T01:30:00Z";
        QTest::newRow("Berlin, autumn overlap: the first") << "Europe/Berlin" << QDate(2027, 10, 31) << QTime(2, 30)
                                                           << "2027-10-31T00:30:00Z"; // 02:30 CEST
        QTest::newRow("New York, spring gap") << "America/New_York" << QDate(2027, 3, 14) << QTime(2, 15)
                                              << "2027-03-14T07:00:00Z"; // 03:00 EDT
        QTest::newRow("New York, autumn overlap: the first")
            << "America/New_York" << QDate(2027, 11, 7) << QTime(1, 30) << "2027-11-07T05:30:00Z"; // EDT
        QTest::newRow("New York, an ordinary day") << "America/New_York" << QDate(2027, 1, 4) << QTime(9, 0)
                                                   << "2027-01-04T14:00:00Z";
    }
    void clockChanges() {
        QFETCH(QString, zone);
        QFETCH(QDate, day);
        QFETCH(QTime, time);
        QFETCH(QString, instant);
        QCOMPARE(Schedule::resolve(QTimeZone(zone.toLatin1()), day, time), ::instant(instant.toLatin1()));
    }

    // A window keeps its local times on the days the clocks change: breakfast at 08:00 is at
    // 08:00 after the change too, and a night window across the change is an hour shorter or
    // longer, not shifted.
    void windowsAcrossAChangeOfTheClocks() {
        const Schedule s = Schedule::parse(json(R"({"time_zone": "Europe/Berlin", "entries": [
            {"id": "breakfast", "data": {}, "windows": [{"from": "08:00", "to": "10:00"}]},
            {"id": "night", "data": {}, "windows": [{"from": "01:00", "to": "04:00"}]},
            {"id": "day", "data": {}, "windows": [{"days": [7], "from": "00:00", "to": "00:00"}]}]})"));
        QCOMPARE(shown(s, instant("2027-03-28T07:59:00+02:00")), QString("day")); // Sunday, whole day
        const QList<Change> sunday = s.changes(instant("2027-03-28T00:30:00+01:00"), instant("2027-03-29T00:30:00+02:00"));
        QStringList seen;
        for (const Change& c : sunday)
            seen << iso(c.at, s.zone()) + " " + (c.choice.entry < 0 ? "-" : s.entries()[c.choice.entry].id);
        // The night, listed before the whole day, wins their tie; it is two hours long here.
        QCOMPARE(seen, QStringList({"2027-03-28T00:30:00 day", "2027-03-28T01:00:00 night", "2027-03-28T04:00:00 day",
                                    "2027-03-28T08:00:00 breakfast", "2027-03-28T10:00:00 day",
                                    "2027-03-29T00:00:00 -"}));
        // Monday: breakfast at 08:00 local, after the change as before it.
        QCOMPARE(iso(s.choose(instant("2027-03-29T06:00:00+02:00")).next, s.zone()), QString("2027-03-29T08:00:00"));
        QCOMPARE(iso(s.choose(instant("2027-03-26T06:00:00+01:00")).next, s.zone()), QString("2027-03-26T08:00:00"));
        // The night of the autumn change: 01:00 to 04:00 lasts four hours.
        const qint64 start = instant("2027-10-31T01:00:00+02:00");
        const Choice atStart = s.choose(start);
        QCOMPARE(shown(s, start), QString("night"));
        QCOMPARE(atStart.next - start, qint64(4 * 3600 * 1000));
    }

    // A document whose parts are wrong: each error named, the rest kept; an unknown zone falls
    // back to the machine's; warnings for entries that never show and for ties that overlap.
    void errorsAndWarnings() {
        QStringList errors, warnings;
        const Schedule s = Schedule::parse(json(R"({"time_zone": "Mars/Olympus", "entries": [
            {"id": "a", "data": {}, "windows": [{"from": "25:00", "to": "10:00"}]},
            {"id": "b", "data": {}, "windows": [{"days": [0, 8], "from": "09:00", "to": "10:00"}]},
            {"id": "c", "data": {}, "at": {"from": "2027-01-04T18:00:00", "to": "2027-01-04T19:00:00"}},
            {"id": "d", "data": {}},
            {"id": "e", "data": {}, "windows": [{"days": [6], "from": "09:00", "to": "10:00"}],
             "dates": {"from": "2027-01-04", "to": "2027-01-08"}},
            {"id": "f", "data": {}, "windows": [{"from": "09:00", "to": "12:00"}]},
            {"id": "g", "data": {}, "windows": [{"from": "11:00", "to": "13:00"}]}],
          "power": [{"from": "23:00", "to": "6:00"}]})"),
                                           &errors, &warnings);
        const QString all = errors.join('\n');
        for (const char* part : {"unknown time zone \"Mars/Olympus\"", "entries[0] (\"a\").windows[0]: \"from\" and \"to\"",
                                 "entries[1] (\"b\")", "entries[2] (\"c\"): \"at\"", "entries[3] (\"d\")", "power[0]"})
            QVERIFY2(all.contains(QLatin1String(part)), qPrintable(part + QString("\n") + all));
        QCOMPARE(errors.size(), 6);
        QCOMPARE(s.zone(), QTimeZone::systemTimeZone());
        QCOMPARE(s.entries().size(), 3);
        QVERIFY2(warnings.join('\n').contains("entries[4] (\"e\"): never shows"), qPrintable(warnings.join('\n')));
        QVERIFY2(warnings.join('\n').contains("entries \"f\" and \"g\" have the same priority and overlap"),
                 qPrintable(warnings.join('\n')));
        QCOMPARE(warnings.size(), 2);
    }
};

QTEST_GUILESS_MAIN(ScheduleTest)
#include "test_schedule.moc"
