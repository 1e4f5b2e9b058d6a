#pragma once
// Where each value and each object key of a JSON text starts, by its path in the document
// ("components[2].font_size"), so that a finding about a parsed value can point into the text.

#include <QByteArray>
#include <QString>

#include <map>
#include <utility>

namespace panoply::scene {

class JsonPositions {
public:
    // Reads only text that QJsonDocument accepted.
    explicit JsonPositions(const QByteArray& text);
    // Byte offsets; 0 for a path the text does not hold.
    qsizetype valueAt(const QString& path) const { return find(values_, path); }
    qsizetype keyAt(const QString& path) const { return find(keys_, path); }

private:
    static qsizetype find(const std::map<QString, qsizetype>& m, const QString& path);
    void blanks();
    QString string();
    void value(const QString& path);

    const QByteArray& s_;
    qsizetype i_ = 0;
    std::map<QString, qsizetype> values_, keys_;
};

// Line and column (1-based; columns count characters, not bytes) of a byte offset.
std::pair<int, int> lineColumn(const QByteArray& text, qsizetype offset);

} // namespace panoply::scene
