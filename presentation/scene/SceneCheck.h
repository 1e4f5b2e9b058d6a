#pragma once
// Checks a scene document as an author wrote it against the fields every kind declares (the
// same declarations the player reads through), and the media ids against the media list. The
// player itself is lenient (a wrong field takes its default); this says where the document and
// the author's intent part ways, with the line and column in the JSON text.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace panoply::scene {

struct Finding {
    int line = 0;   // 1-based
    int column = 0; // 1-based, in characters
    QString path;   // where in the document: "components[2].font_size"
    QString message;
    // The screen shows what the value says all the same: reported, but no failure.
    bool warning = false;

    QJsonObject toJson() const;
    // "file:line:column: path: message", as compilers write them ("warning: " before the
    // message of a warning).
    QString toText(const QString& file) const;
};

class ComponentRegistry;

struct CheckOptions {
    // Whether a media id is in the media list; none: media ids are not checked.
    std::function<bool(const QJsonValue& id)> hasMedia;
    // What hasMedia looks in, for the finding ("the media list" when empty).
    QString mediaListName;
    // The kinds a component may be; none: the built-in ones.
    std::shared_ptr<const ComponentRegistry> kinds;
};

// Checks the JSON text of a scene document, or of a whole configuration with the document
// under "data". Not JSON at all: one finding at the error's position.
std::vector<Finding> checkScene(const QByteArray& json, const CheckOptions& options = {});

} // namespace panoply::scene
