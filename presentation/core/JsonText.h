#pragma once
// JSON text in the exact forms this program writes: the settings file layout (two-space
// indent, nested members in byte order, minimal escaping, shortest numbers, no final line break)
// and compact messages whose members keep a given order. Parsing stays with QJsonDocument.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <utility>
#include <vector>

namespace panoply::json {

// The settings file form; top-level members in the object's own order.
QByteArray settingsText(const QJsonObject& object);
// Compact text, nested members in byte order.
QByteArray compact(const QJsonValue& value);
// Compact text of an object whose members stand in the given order.
QByteArray compactOrdered(const std::vector<std::pair<QString, QJsonValue>>& members);

QString quote(const QString& s);
QString number(double d);
// A value as reports and log lines show it, a media id above all: a string as it is, a number as
// written (0.1), true/false/null/undefined, anything else as compact JSON.
QString valueText(const QJsonValue& value);

} // namespace panoply::json
