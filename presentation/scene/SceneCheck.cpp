#include "SceneCheck.h"

#include "Components.h"
#include "Fields.h"
#include "JsonPositions.h"
#include "Registry.h"

#include <QJsonDocument>

#include <algorithm>

namespace panoply::scene {

namespace {

class Checker : public FindingSink {
public:
    Checker(const QByteArray& text, const CheckOptions& options)
        : text_(text), positions_(text), options_(options),
          kinds_(options.kinds ? options.kinds : builtinComponents()) {}
    std::vector<Finding> findings;

    void document(const QJsonValue& doc, const QString& path) {
        const CheckAt at(*this, path);
        if (!doc.isObject())
            at.report(QStringLiteral("the scene document must be an object, not %1").arg(typeName(doc)));
        else
            documentFields().check(doc, at);
    }

    void add(const QString& path, bool atKey, const QString& message, bool warning) override {
        const qsizetype offset = atKey ? positions_.keyAt(path) : positions_.valueAt(path);
        const auto [line, column] = lineColumn(text_, offset);
        findings.push_back({line, column, path, message, warning});
    }
    bool mediaListed(const QJsonValue& id) const override {
        return !options_.hasMedia || options_.hasMedia(id);
    }
    const ComponentRegistry& kinds() const override { return *kinds_; }

private:
    const QByteArray& text_;
    JsonPositions positions_;
    const CheckOptions& options_;
    std::shared_ptr<const ComponentRegistry> kinds_;
};

} // namespace

QJsonObject Finding::toJson() const {
    return QJsonObject{{QStringLiteral("line"), line},
                       {QStringLiteral("column"), column},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("severity"), warning ? QStringLiteral("warning") : QStringLiteral("error")}};
}

QString Finding::toText(const QString& file) const {
    return QStringLiteral("%1:%2:%3: %4%5")
        .arg(file)
        .arg(line)
        .arg(column)
        .arg(path.isEmpty() ? QString() : path + QStringLiteral(": "),
             warning ? QStringLiteral("warning: ") + message : message);
}

std::vector<Finding> checkScene(const QByteArray& json, const CheckOptions& options) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        const auto [line, column] = lineColumn(json, error.offset);
        return {{line, column, QString(), QStringLiteral("not JSON: ") + error.errorString()}};
    }
    Checker checker(json, options);
    // A whole configuration carries the document under "data".
    if (doc.isObject() && doc.object().value(QLatin1String("data")).isObject())
        checker.document(doc.object().value(QLatin1String("data")), QStringLiteral("data"));
    else
        checker.document(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()), QString());
    // In the order of the text, whatever order the object's keys were visited in.
    std::stable_sort(checker.findings.begin(), checker.findings.end(),
                     [](const Finding& a, const Finding& b) {
                         return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                     });
    return checker.findings;
}

} // namespace panoply::scene
