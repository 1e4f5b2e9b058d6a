/*
 * Walks a JSON text once, in the constructor, and notes the byte offset of each value and object
 * key under its path. The methods share one cursor, i_: value() recurses through objects and
 * lists, and each helper leaves the cursor just past what it read. Lookups afterwards touch only
 * the two maps, so the text is needed only during construction.
 */
#include "JsonPositions.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>

namespace panoply::scene {

JsonPositions::JsonPositions(const QByteArray& text) : s_(text) {
    value(QString());
}

qsizetype JsonPositions::find(const std::map<QString, qsizetype>& m, const QString& path) {
    auto it = m.find(path);
    return it == m.end() ? 0 : it->second;
}

void JsonPositions::blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
        ++i_;
}

QString JsonPositions::string() {
    QByteArray raw;
    ++i_; // the opening quote
    while (i_ < s_.size() && s_[i_] != '"') {
        if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
            raw += s_.mid(i_, 2);
            if (s_[i_ + 1] == 'u') {
                raw += s_.mid(i_ + 2, 4);
                i_ += 4;
            }
            i_ += 2;
        } else {
            raw += s_[i_++];
        }
    }
    ++i_;
    // The text was valid JSON: let the real parser decode the escapes.
    return QJsonDocument::fromJson("[\"" + raw + "\"]").array().at(0).toString();
}

void JsonPositions::value(const QString& path) {
    blanks();
    if (i_ >= s_.size())
        return;
    // For {"a":[5]} this stores 0 under the empty path, 5 under "a" and 6 under "a[0]"; the key
    // "a" gets 1. A repeated key overwrites the earlier offset.
    values_[path] = i_;
    const char c = s_[i_];
    if (c == '{') {
        ++i_;
        blanks();
        while (i_ < s_.size() && s_[i_] != '}') {
            const qsizetype keyStart = i_;
            const QString key = string();
            const QString child = path.isEmpty() ? key : path + QLatin1Char('.') + key;
            keys_[child] = keyStart;
            blanks();
            ++i_; // ':'
            value(child);
            blanks();
            if (i_ < s_.size() && s_[i_] == ',')
                ++i_;
            blanks();
        }
        ++i_;
    } else if (c == '[') {
        ++i_;
        blanks();
        int index = 0;
        while (i_ < s_.size() && s_[i_] != ']') {
            value(path + QStringLiteral("[%1]").arg(index++));
            blanks();
            if (i_ < s_.size() && s_[i_] == ',')
                ++i_;
            blanks();
        }
        ++i_;
    } else if (c == '"') {
        string();
    } else {
        // Numbers, true, false and null have no closing mark, so they run up to a delimiter, which
        // is left for the caller.
        while (i_ < s_.size() && !QByteArrayView(",]} \t\r\n").contains(s_[i_]))
            ++i_;
    }
}

std::pair<int, int> lineColumn(const QByteArray& text, qsizetype offset) {
    int line = 1, column = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xc0) != 0x80) { // not a continuation byte
            ++column;
        }
    }
    return {line, column};
}

} // namespace panoply::scene
