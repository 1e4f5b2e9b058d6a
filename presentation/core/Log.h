#pragma once
// The local diagnostic log. Every line starts with a bracketed area tag such as "[scene]";
// the host routes them to the standard error stream.

#include <QLoggingCategory>
#include <QString>

namespace panoply::log {

void info(const QString& line);
void warn(const QString& line);
void error(const QString& line);

// The areas of the log: each gives its lines their bracketed tag ("[scene] …") and a logging
// category of its own ("panoply.scene"), by which QT_LOGGING_RULES can single an area out or
// quiet it.
enum class Area {
    App,
    Autostart,
    Http,
    Image,
    Main,
    Media,
    MediaFs,
    Scene,
    Secrets,
    Supervisor,
    Updater,
    Video,
    Ws
};
void info(Area area, const QString& line);
void warn(Area area, const QString& line);
void error(Area area, const QString& line);

// The text with line breaks and other control characters escaped (\n, \u001b, …), so nothing
// it contains can start a line of its own.
QString oneLine(const QString& text);

// The errors logged through error() in the last hour: their count, and the last one's text and
// wall-clock time (ms since the epoch; 0: none). Thread-safe.
struct RecentErrors {
    int lastHour = 0;
    QString lastText;
    qint64 lastAt = 0;
};
RecentErrors recentErrors();

// A short, non-reversible form of a secret for log lines ("ab…(12)").
QString redact(const QString& secret);

// The timing trace, off unless QT_LOGGING_RULES=panoply.timing=true: how long the process has
// run when each step of the start is done ("start <step> ms=<age>"), and when a scene goes live.
const QLoggingCategory& timing();
void startStep(const char* step, qint64 processAgeMs);

} // namespace panoply::log
