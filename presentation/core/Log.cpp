#include "Log.h"

#include <QDebug>

namespace panoply::log {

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
void error(const QString& line) {
    qCritical().noquote() << oneLine(line);
}

QString redact(const QString& secret) {
    if (secret.isEmpty())
        return QStringLiteral("(empty)");
    return secret.left(2) + QStringLiteral("…(") + QString::number(secret.size()) + QLatin1Char(')');
}

} // namespace panoply::log
