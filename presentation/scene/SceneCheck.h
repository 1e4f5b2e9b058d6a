#pragma once
// Checks a scene document as an author wrote it: every component kind and field the player
// knows, with their types and ranges, and the media ids against the media list. The player
// itself is lenient (a wrong field takes its default); this says where the document and the
// author's intent part ways, with the line and column in the JSON text.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace panoply::scene {

struct Finding {
    int line = 0;   // 1-based
    int column = 0; // 1-based, in characters
    QString path;   // where in the document: "components[2].font_size"
    QString message;

    QJsonObject toJson() const;
    // "file:line:column: path: message", as compilers write them.
    QString toText(const QString& file) const;
};

struct CheckOptions {
    // Whether a media id is in the media list; none: media ids are not checked.
    std::function<bool(const QJsonValue& id)> hasMedia;
};

// Checks the JSON text of a scene document, or of a whole configuration with the document
// under "data". Not JSON at all: one finding at the error's position.
std::vector<Finding> checkScene(const QByteArray& json, const CheckOptions& options = {});

// The component kinds the checker knows, for documentation and suggestions.
QStringList checkedKinds();

} // namespace panoply::scene
