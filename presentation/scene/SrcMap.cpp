/*
 * Builds the typed text keys under which media sources are stored and looked up.
 */
#include "SceneTypes.h"

#include "JsonText.h"

#include <QJsonDocument>

#include <map>

namespace panoply::scene {

QString mediaKey(const QJsonValue& id) {
    switch (id.type()) {
    case QJsonValue::String:
        return QLatin1String("s:") + id.toString();
    case QJsonValue::Double:
        // Seventeen significant digits tell any two different doubles apart; the number 1 gives
        // "n:1", the string "1" gives "s:1".
        return QLatin1String("n:") + QString::number(id.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return id.toBool() ? QStringLiteral("b:1") : QStringLiteral("b:0");
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        return QStringLiteral("?") +
               QString::fromUtf8(QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact));
    }
}

QString describe(const QJsonValue& v) {
    return json::valueText(v); // the same text as the downloads' and the viewer's reports
}

std::optional<QString> SrcMap::find(const QJsonValue& id) const {
    // An absent or null id never finds a source, even if one was inserted under it.
    if (id.isUndefined() || id.isNull())
        return std::nullopt;
    auto it = map_.find(mediaKey(id));
    if (it == map_.end())
        return std::nullopt;
    return it->second;
}

} // namespace panoply::scene
