/*
 * Turns a scene's JSON text into a list of findings with line and column. checkScene parses the
 * text, decides whether it is a bare scene document or a configuration, and passes each document
 * in it to one Checker. The declared fields report back to that Checker by path, and it looks up
 * the path's place in the text. What the schedule parser says goes into the same list, which is
 * sorted at the end.
 */
#include "SceneCheck.h"

#include "Components.h"
#include "Fields.h"
#include "JsonPositions.h"
#include "Registry.h"
#include "Schedule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace panoply::scene {

namespace {

// One instance serves every document in the text, so each path given to it starts at the root of
// the whole text: "data" or "schedule.entries[0].data", and empty when the text itself is the
// document.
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

    // With atKey the finding points at the member's name, otherwise at its value.
    void add(const QString& path, bool atKey, const QString& message, bool warning) override {
        const qsizetype offset = atKey ? positions_.keyAt(path) : positions_.valueAt(path);
        const auto [line, column] = lineColumn(text_, offset);
        findings.push_back({line, column, path, message, warning});
    }
    bool mediaListed(const QJsonValue& id) const override {
        return !options_.hasMedia || options_.hasMedia(id);
    }
    QString mediaListName() const override {
        return options_.mediaListName.isEmpty() ? FindingSink::mediaListName() : options_.mediaListName;
    }
    const ComponentRegistry& kinds() const override { return *kinds_; }

private:
    // This and options_ are references, so both must outlive the checker; checkScene passes its
    // own argument and a local declared before the checker.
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

// Path and message go in through a single arg call, so a "%5" inside the path stays as written
// instead of being filled with the message.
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
    const QJsonObject whole = doc.object();
    // An array gives an empty object here, so it is never a configuration; it goes to the checker
    // whole, which reports that it is not an object.
    const bool configuration = doc.isObject() && whole.value(QLatin1String("data")).isObject();
    // A whole configuration names its media: every id its scenes use is to be among them,
    // unless the caller has its own list.
    CheckOptions own = options;
    // The caller's own test wins. Without one, and without a "media" array, ids stay unchecked.
    if (configuration && !own.hasMedia && whole.value(QLatin1String("media")).isArray()) {
        QList<QJsonValue> ids;
        for (const QJsonValue& m : whole.value(QLatin1String("media")).toArray())
            ids.append(m.toObject().value(QLatin1String("id")));
        // The list is captured by value because it goes out of scope before the checker first
        // asks.
        own.hasMedia = [ids](const QJsonValue& id) { return ids.contains(id); };
    }
    Checker checker(json, own);
    // A whole configuration carries the document under "data", and its schedule's entries each
    // a document of their own.
    if (configuration)
        checker.document(whole.value(QLatin1String("data")), QStringLiteral("data"));
    else
        checker.document(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()), QString());
    if (configuration && whole.contains(QLatin1String("schedule"))) {
        const QJsonValue schedule = whole.value(QLatin1String("schedule"));
        if (!schedule.isObject()) {
            checker.add(QStringLiteral("schedule"), false, QStringLiteral("the schedule must be an object"), false);
        } else {
            // Missing or malformed entries give an empty array and the loop does nothing; the
            // parser below still sees the schedule as written.
            const QJsonArray entries = schedule.toObject().value(QLatin1String("entries")).toArray();
            for (int i = 0; i < entries.size(); ++i) {
                const QJsonValue data = entries.at(i).toObject().value(QLatin1String("data"));
                if (data.isObject())
                    checker.document(data, QStringLiteral("schedule.entries[%1].data").arg(i));
            }
            // Only the messages are wanted; the parsed schedule is dropped.
            QStringList errors, warnings;
            schedule::Schedule::parse(schedule.toObject(), &errors, &warnings);
            // "entries[2] (\"lunch\").windows[0]: message": the path without the id, for its place.
            static const QRegularExpression form(QStringLiteral("^([a-z_]+(?:\\[\\d+\\])?)(?: \\(\"[^\"]*\"\\))?"
                                                                 "((?:\\.[a-z_]+(?:\\[\\d+\\])?)*): (.*)$"));
            // For the example above the captures are "entries[2]", ".windows[0]" and "message", so
            // the finding's path is "schedule.entries[2].windows[0]". A text of another form is
            // kept whole and placed at the schedule itself.
            auto report = [&](const QString& text, bool warning) {
                const auto m = form.match(text);
                if (m.hasMatch())
                    checker.add(QStringLiteral("schedule.") + m.captured(1) + m.captured(2), false, m.captured(3),
                                warning);
                else
                    checker.add(QStringLiteral("schedule"), false, text, warning);
            };
            for (const QString& e : errors)
                report(e, false);
            for (const QString& w : warnings)
                report(w, true);
        }
    }
    // In the order of the text, whatever order the object's keys were visited in.
    std::stable_sort(checker.findings.begin(), checker.findings.end(),
                     [](const Finding& a, const Finding& b) {
                         // Line first, then column: (3, 9) comes before (4, 1). Findings at the
                         // same place keep the order they were made in.
                         return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                     });
    return checker.findings;
}

} // namespace panoply::scene
