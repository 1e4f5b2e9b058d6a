// The "datetime" kind: a text box showing the date or the time in a format, kept current.

#include "DateTime.h"
#include "Registry.h"
#include "TextBox.h"

#include <algorithm>

namespace panoply::scene {

namespace {

struct DateTimeFields : Fields {
    DateTimeFields() : Fields({&boxedTextFields()}) {}
    Choice mode{*this, "mode", {"time", "date"}, "time"}; // chooses the default format
    Text format{*this, "format"};                         // empty: by mode
    Flag hour12{*this, "hour12", false};
};

const DateTimeFields& datetimeFields() {
    static const DateTimeFields f;
    return f;
}

// Returns a reference to the one stored function, so that `setDateTimeSource` can replace it and
// later calls read the new one.
std::function<QDateTime()>& clock() {
    static std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    return now;
}

constexpr double kRefreshSeconds = 0.2;

} // namespace

// Replaces each token wherever it occurs and leaves other text alone. Case matters: MM is the
// month, mm the minute. At 14:07, "hh:mm A" gives "02:07 下午".
QString formatDateTime(const QDateTime& when, const QString& format, bool hour12) {
    static const QString weekdays[] = {QStringLiteral("日"), QStringLiteral("一"), QStringLiteral("二"),
                                       QStringLiteral("三"), QStringLiteral("四"), QStringLiteral("五"),
                                       QStringLiteral("六")};
    const QDate d = when.date();
    const QTime t = when.time();
    const int H = t.hour();
    // Hours 0 and 12 both become 12, and 13 becomes 1.
    const int h12 = H % 12 == 0 ? 12 : H % 12;
    auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // Sunday's 7 wraps to 0, the first entry. Qt gives 0 for an invalid date, which stays within
    // the array as well.
    const QString weekday = weekdays[d.dayOfWeek() % 7]; // Qt: Monday 1 .. Sunday 7
    QString s = format;
    s.replace(QLatin1String("YYYY"), QString::number(d.year()));
    s.replace(QLatin1String("MM"), two(d.month()));
    s.replace(QLatin1String("DD"), two(d.day()));
    // HH follows the `hour12` setting, while hh below is the 12-hour form either way.
    s.replace(QLatin1String("HH"), two(hour12 ? h12 : H));
    s.replace(QLatin1String("hh"), two(h12));
    s.replace(QLatin1String("mm"), two(t.minute()));
    s.replace(QLatin1String("ss"), two(t.second()));
    s.replace(QStringLiteral("星期X"), QStringLiteral("星期") + weekday);
    s.replace(QStringLiteral("周X"), QStringLiteral("周") + weekday);
    s.replace(QLatin1Char('A'), H < 12 ? QStringLiteral("上午") : QStringLiteral("下午"));
    return s;
}

void setDateTimeSource(std::function<QDateTime()> now) {
    // An empty function brings the system clock back, so the stored clock can be called at any
    // time.
    clock() = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}

namespace {

void datetimeComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const DateTimeFields& f = datetimeFields();
    // A format in the record wins; the mode matters only when there is none.
    QString format = f.format.value(rec);
    if (format.isEmpty())
        format = f.mode.is(rec, QLatin1String("date")) ? QStringLiteral("YYYY年MM月DD日")
                                                       : QStringLiteral("HH:mm:ss");
    const bool hour12 = f.hour12.value(rec);
    // The first string is made right here, so the box has its text before the first refresh.
    mountTextBox(rec, formatDateTime(clock()(), format, hour12), ctx, std::move(done),
                 [format, hour12](MountedComponent& mc, const std::shared_ptr<TextBox>& tb) {
                     // Asks for the string every 0.2 s; the box redraws only when it changed.
                     // Between times the component sleeps: a clock never needs every frame.
                     auto acc = std::make_shared<double>(0);
                     // The elapsed time is shared with `wakeIn` below, which works out the
                     // remaining sleep from it.
                     mc.update = [tb, acc, format, hour12](double dt, double) {
                         *acc += dt;
                         // The small allowance absorbs rounding: twelve steps of 1/60 s may add up
                         // to a hair under 0.2, and the refresh would then slip by a frame.
                         if (*acc + 1e-6 < kRefreshSeconds)
                             return;
                         *acc = 0;
                         // The time comes from the clock and not from the summed steps, so a late
                         // refresh never makes the display drift.
                         tb->setText(formatDateTime(clock()(), format, hour12));
                     };
                     // With 0.05 s gone by, it asks to be woken in 0.15 s.
                     mc.wakeIn = [acc] { return std::max(0.0, kRefreshSeconds - *acc); };
                 });
}

} // namespace

const ComponentKind& datetimeKind() {
    static const ComponentKind kind{QStringLiteral("datetime"), datetimeComponent, &datetimeFields()};
    return kind;
}

} // namespace panoply::scene
