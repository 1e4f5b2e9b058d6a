#include "Log.h"

#include <QDebug>

namespace panoply::log {

void info(const QString& line) {
    qInfo().noquote() << line;
}
void warn(const QString& line) {
    qWarning().noquote() << line;
}
void error(const QString& line) {
    qCritical().noquote() << line;
}

QString redact(const QString& secret) {
    if (secret.isEmpty())
        return QStringLiteral("(empty)");
    return secret.left(2) + QStringLiteral("…(") + QString::number(secret.size()) + QLatin1Char(')');
}

} // namespace panoply::log
