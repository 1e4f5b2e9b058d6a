#include "SceneTypes.h"

#include <QJsonDocument>

#include <map>

namespace panoply::scene {

QString mediaKey(const QJsonValue& id) {
    switch (id.type()) {
    case QJsonValue::String:
        return QLatin1String("s:") + id.toString();
    case QJsonValue::Double:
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
    switch (v.type()) {
    case QJsonValue::Undefined:
        return QStringLiteral("undefined");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', 17);
    default: {
        const QByteArray json = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    }
}

std::optional<QString> SrcMap::find(const QJsonValue& id) const {
    if (id.isUndefined() || id.isNull())
        return std::nullopt;
    auto it = map_.find(mediaKey(id));
    if (it == map_.end())
        return std::nullopt;
    return it->second;
}

} // namespace panoply::scene
