/*
 * Serialises Qt JSON values through one recursive writer, write(), which appends to a string that
 * the entry points settingsText(), compact() and compactOrdered() turn into UTF-8 at the end.
 * Object keys are sorted on the way, so the text does not depend on insertion order;
 * compactOrdered() keeps its caller's order, but for the outermost members only. valueText() gives
 * plain text instead of JSON and falls back on compact() for arrays and objects.
 */
#include "JsonText.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace panoply::json {

namespace {
// Whether the surrogate at `i` is half of a proper pair.
bool pairedSurrogate(const QString& s, qsizetype i) {
    // Expects a surrogate at `i`: whatever is not a high one is taken as low and looks back. In
    // high, high, low the first is unpaired and the other two form the pair.
    if (s[i].isHighSurrogate())
        return i + 1 < s.size() && s[i + 1].isLowSurrogate();
    return i > 0 && s[i - 1].isHighSurrogate();
}
} // namespace

QString quote(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else if (c.isSurrogate() && !pairedSurrogate(s, i))
                // UTF-8 cannot hold half a pair: escaped, it reads back as it was.
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString number(double d) {
    // JSON has no NaN or infinity. Further down, the test against 0 also catches negative zero,
    // which would otherwise print as "-0".
    if (!std::isfinite(d))
        return QStringLiteral("null");
    // Whole numbers in digits, as JSON writers do up to 1e21; the rest in their shortest form
    // that reads back to the same value.
    if (d == std::trunc(d) && std::abs(d) < 1e21)
        return d == 0 ? QStringLiteral("0") : QString::number(d, 'f', 0);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString valueText(const QJsonValue& v) {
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
        return number(v.toDouble());
    // Strings inside a container keep their quotes, while a bare string is returned without them.
    default:
        return QString::fromUtf8(compact(v));
    }
}

namespace {

// This order differs from QString's own UTF-16 order beyond U+FFFF: U+1F600 sorts after U+FF5E
// here, but its surrogate 0xD83D would put it before.
std::vector<QString> sortedKeys(const QJsonObject& o) {
    std::vector<QString> keys;
    for (auto it = o.begin(); it != o.end(); ++it)
        keys.push_back(it.key());
    // Byte order of the UTF-8 form.
    std::sort(keys.begin(), keys.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    return keys;
}

// `indent` counts nesting levels, not spaces. Recursion goes as deep as the value is nested, with
// no limit here.
void write(QString& out, const QJsonValue& v, int indent, bool pretty) {
    const auto pad = [&](int level) {
        if (pretty)
            out += QLatin1Char('\n') + QString(level * 2, QLatin1Char(' '));
    };
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += QLatin1String("null");
        break;
    case QJsonValue::Bool:
        out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
        break;
    case QJsonValue::Double: {
        // Qt keeps integers up to 2^63 exactly; a double would round those above 2^53.
        const double d = v.toDouble();
        // The bound stays just below 2^63, so toInteger() is in range. For 9007199254740993 `d`
        // rounds to ...992 but serves only this test; the exact digits are written. Infinity fails
        // the bound and ends as null in number().
        if (d == std::trunc(d) && std::abs(d) < 9.2e18)
            out += QString::number(v.toInteger());
        else
            out += number(d);
        break;
    }
    case QJsonValue::String:
        out += quote(v.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        // Leaves early, as the padding below would split the brackets over two lines in pretty
        // form.
        if (a.isEmpty()) {
            out += QLatin1String("[]");
            break;
        }
        out += QLatin1Char('[');
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            pad(indent + 1);
            write(out, a[i], indent + 1, pretty);
        }
        pad(indent);
        out += QLatin1Char(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) {
            out += QLatin1String("{}");
            break;
        }
        out += QLatin1Char('{');
        bool first = true;
        for (const QString& k : sortedKeys(o)) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            pad(indent + 1);
            out += quote(k) + (pretty ? QLatin1String(": ") : QLatin1String(":"));
            write(out, o.value(k), indent + 1, pretty);
        }
        pad(indent);
        out += QLatin1Char('}');
        break;
    }
    }
}

} // namespace

QByteArray settingsText(const QJsonObject& object) {
    QString out;
    write(out, object, 0, true);
    return out.toUtf8();
}

QByteArray compact(const QJsonValue& value) {
    QString out;
    write(out, value, 0, false);
    return out.toUtf8();
}

// Nested objects are still sorted, a repeated name is written each time, and no members give {}.
QByteArray compactOrdered(const std::vector<std::pair<QString, QJsonValue>>& members) {
    QString out = QStringLiteral("{");
    for (size_t i = 0; i < members.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += quote(members[i].first) + QLatin1Char(':');
        write(out, members[i].second, 0, false);
    }
    out += QLatin1Char('}');
    return out.toUtf8();
}

} // namespace panoply::json
