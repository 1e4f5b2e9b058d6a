/*
 * Checks the text of a scene document and lists what does not fit, each finding with its line,
 * column and path. checkScene() parses the text with QJsonDocument, and Checker then walks the
 * parsed values against tables of fields, one set for each component kind. The parsed values carry
 * no offsets, so Positions scans the same text once more and stores where each path starts; both
 * sides must therefore spell paths alike, as in "components[2].box.w". The findings are sorted by
 * their place in the text at the end. A wrong value does not stop the check.
 */
#include "SceneCheck.h"

#include "Colour.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace panoply::scene {

namespace {

// Stands for "no bound". NaN compares unequal even to itself, so rangeText() has to test for it
// with std::isnan and not with ==.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// --- where each value and key starts in the text -----------------------------------------------

// Records the offset of every value and every object key by its path, so that a finding about
// a parsed value can point into the text. Runs only on text that QJsonDocument accepted.
class Positions {
public:
    // The whole scan happens here, from the root value with an empty path. Only a reference to
    // `text` is kept, so the text has to outlive this object.
    explicit Positions(const QByteArray& text) : s_(text) { value(QString()); }
    qsizetype valueAt(const QString& path) const { return find(values_, path); }
    qsizetype keyAt(const QString& path) const { return find(keys_, path); }

private:
    static qsizetype find(const std::map<QString, qsizetype>& m, const QString& path) {
        auto it = m.find(path);
        return it == m.end() ? 0 : it->second;
    }
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    QString string() {
        QByteArray raw;
        ++i_; // the opening quote
        while (i_ < s_.size() && s_[i_] != '"') {
            // A backslash is taken together with the character after it, so an escaped quote does
            // not end the string.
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
    // Records where the value at `path` starts and moves i_ past it, calling itself for members
    // and entries. The text {"a":[1]} gives the root at 0, the key "a" at 1, its value at 5 and
    // "a[0]" at 6.
    void value(const QString& path) {
        blanks();
        if (i_ >= s_.size())
            return;
        values_[path] = i_;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            blanks();
            while (i_ < s_.size() && s_[i_] != '}') {
                const qsizetype keyStart = i_;
                const QString key = string();
                // Must match Checker::join(), as the list paths below must match Checker's "[%1]",
                // or findings lose their places.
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
            // A number, true, false or null runs up to the next separator, bracket or blank.
            while (i_ < s_.size() && !QByteArrayView(",]} \t\r\n").contains(s_[i_]))
                ++i_;
        }
    }

    const QByteArray& s_;
    qsizetype i_ = 0;
    std::map<QString, qsizetype> values_, keys_;
};

// Line and column (1-based; columns count characters, not bytes) of a byte offset.
std::pair<int, int> lineColumn(const QByteArray& text, qsizetype offset) {
    int line = 1, column = 1;
    // An offset beyond the end stops at the end of the text. In UTF-8 "é" is two bytes, C3 A9; the
    // second gives 0x80 under the mask 0xC0 and adds no column.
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

// --- what the player reads ---------------------------------------------------------------------

enum class Type {
    Number,
    String,
    Bool,
    Colour,
    BoxColour, // an empty string or the number 0 counts as absent
    StrictColour,
    Scalar,
    MediaId,
    MediaIds,   // a null entry is reported by the components that read the list
    PictureIds, // null entries are skipped
    Strings,
    Pair,
    Object,
    Objects,
    Weight
};

// One allowed field of an object: its name, the kind of value it takes and, where they apply,
// bounds, choices or the fields of the object inside.
struct Field {
    const char* name;
    Type type;
    // Inclusive bounds; kNone on either side leaves that side open.
    double min = kNone;
    double max = kNone;
    std::vector<const char*> choices = {};
    // Not owned. Must be set for Object and Objects, because Checker::value() dereferences it
    // without a test; the tables it points to are namespace constants.
    const std::vector<Field>* fields = nullptr;
};

Field num(const char* name, double min = kNone, double max = kNone) {
    return {name, Type::Number, min, max};
}
Field str(const char* name, std::vector<const char*> choices = {}) {
    return {name, Type::String, kNone, kNone, std::move(choices)};
}
Field of(const char* name, Type type) {
    return {name, type};
}
Field obj(const char* name, const std::vector<Field>* fields) {
    return {name, Type::Object, kNone, kNone, {}, fields};
}
Field objs(const char* name, const std::vector<Field>* fields) {
    return {name, Type::Objects, kNone, kNone, {}, fields};
}

// Copies the parts one after another; the `fields` pointers inside are copied as they are and go
// on pointing to the shared tables.
std::vector<Field> join(std::initializer_list<const std::vector<Field>*> parts) {
    std::vector<Field> out;
    for (const auto* p : parts)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

const std::vector<Field> kXY = {num("x"), num("y")};
// coverFit() clamps a focus to 0 to 1, so a value outside would be moved without notice; here it
// is reported.
const std::vector<Field> kFocus = {num("x", 0, 1), num("y", 0, 1)};
const std::vector<Field> kStroke = {of("color", Type::Colour), num("width", 0)};
const std::vector<Field> kGlyphShadow = {of("color", Type::Colour), num("x"), num("y"), num("blur", 0)};
const std::vector<Field> kBoxBorder = {of("color", Type::Colour), num("width", 0), num("opacity", 0, 1)};
const std::vector<Field> kBorder = {of("color", Type::Colour), num("width", 0)};
// `image_ids` is PictureIds where the carousel and the video use MediaIds, so a null entry passes
// here and is reported there.
const std::vector<Field> kPopup = {str("kind", {"image", "video"}), of("media_id", Type::MediaId),
                                   str("title"), str("desc"), of("image_ids", Type::PictureIds)};
const std::vector<Field> kMotion = {str("mode", {"static", "floating"}), num("amplitude", 0.001, 0.02),
                                    num("period", 2, 20), num("swing", 0, 5)};
const std::vector<Field> kBar = {of("color", Type::Colour), num("opacity", 0, 1)};
const std::vector<Field> kZone = {num("x"), num("y"), num("w", 0), num("h", 0)};
const std::vector<Field> kItem = {of("media_id", Type::MediaId), obj("popup", &kPopup)};
// Gradient stops go through readColourStrict(), so a number, list or object that may pass as a
// colour elsewhere is reported here.
const std::vector<Field> kGradient = {of("from", Type::StrictColour), of("to", Type::StrictColour),
                                      num("angle")};
const std::vector<Field> kImageBackground = {of("media_id", Type::MediaId), obj("focus", &kFocus)};
const std::vector<Field> kSlideshow = {of("media_ids", Type::MediaIds), num("interval", 2)};
const std::vector<Field> kBackground = {str("type", {"color", "gradient", "image", "slideshow"}),
                                        of("color", Type::Colour), obj("gradient", &kGradient),
                                        obj("image", &kImageBackground), obj("slideshow", &kSlideshow)};
// Where any other value falls back to a meaning of its own, the documented name for it is
// listed; a box's type names its look freely (any other value is a frame without fill).
const std::vector<Field> kBox = {str("type"),
                                 obj("padding", &kXY),
                                 str("size_mode", {"fixed", "hug"}),
                                 num("w", 0),
                                 num("h", 0),
                                 num("radius"),
                                 of("color", Type::BoxColour),
                                 of("media_id", Type::MediaId),
                                 str("fill", {"stretch", "cover"}),
                                 obj("border", &kBoxBorder)};

// Part of each kind's table. For an unknown kind these are the only fields checked, so a field
// that just one kind reads does not belong here.
const std::vector<Field> kCommon = {
    of("id", Type::Scalar), str("type"),         num("z"), of("visible", Type::Bool), num("x"), num("y"),
    num("rotation"),        num("opacity", 0, 1)};
const std::vector<Field> kTextStyle = {num("font_size", 0),
                                       str("font_family"),
                                       of("color", Type::Colour),
                                       of("weight", Type::Weight),
                                       str("align", {"left", "center", "right", "justify"}),
                                       num("line_height", 0),
                                       obj("stroke", &kStroke),
                                       obj("shadow", &kGlyphShadow)};
const std::vector<Field> kTextOwn = {obj("box", &kBox), str("content")};
const std::vector<Field> kDateTimeOwn = {obj("box", &kBox), str("mode", {"time", "date"}), str("format"),
                                         of("hour12", Type::Bool)};
const std::vector<Field> kImageOwn = {of("media_id", Type::MediaId),
                                      num("w"),
                                      num("h"),
                                      num("radius"),
                                      obj("shadow", &kGlyphShadow),
                                      obj("border", &kBorder),
                                      of("popup_enabled", Type::Bool),
                                      obj("popup", &kPopup),
                                      obj("motion", &kMotion)};
const std::vector<Field> kMarqueeOwn = {of("texts", Type::Strings), num("gap", 0), num("speed"),
                                        str("direction", {"left", "right"}), obj("bar", &kBar)};
const std::vector<Field> kCarouselOwn = {of("media_ids", Type::MediaIds),
                                         num("w", 0),
                                         num("h", 0),
                                         num("radius"),
                                         num("interval", 2),
                                         str("mode", {"slide", "fade"}),
                                         of("popup_enabled", Type::Bool),
                                         obj("popup", &kPopup)};
// `speed` is a pair here but a single number in kMarqueeOwn; each kind has its own table, so the
// same name may have different types.
const std::vector<Field> kFloatingOwn = {
    objs("items", &kItem),   obj("zone", &kZone),     num("count", 1),
    of("scale", Type::Pair), of("speed", Type::Pair), str("motion_mode", {"random", "drift", "straight"}),
    of("bounce", Type::Bool)};
const std::vector<Field> kVideoOwn = {of("media_ids", Type::MediaIds),
                                      num("w", 0),
                                      num("h", 0),
                                      num("radius"),
                                      str("fit", {"cover", "contain"}),
                                      str("mode", {"loop", "random"}),
                                      of("muted", Type::Bool)};

// Built on the first call and then kept, so the iterator that component() takes stays valid. The
// map sorts the names, which gives checkedKinds() its order: carousel first, video last. A new
// kind goes here, with kCommon among its parts.
const std::map<QString, std::vector<Field>>& kinds() {
    static const std::map<QString, std::vector<Field>> k = {
        {"text", join({&kCommon, &kTextStyle, &kTextOwn})},
        {"datetime", join({&kCommon, &kTextStyle, &kDateTimeOwn})},
        {"image", join({&kCommon, &kImageOwn})},
        {"marquee", join({&kCommon, &kTextStyle, &kMarqueeOwn})},
        {"carousel", join({&kCommon, &kCarouselOwn})},
        {"floating_images", join({&kCommon, &kFloatingOwn})},
        {"video", join({&kCommon, &kVideoOwn})},
    };
    return k;
}

// --- the check ---------------------------------------------------------------------------------

int distance(const QString& a, const QString& b) {
    // Edit distance (insert, delete, replace) with a single row of the usual table, ignoring case.
    // "colour" against "color" gives 1, "Type" against "type" gives 0.
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Keeps the value that stood up and to the left, which the next write to the row would
        // overwrite.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + 1, row[size_t(j - 1)] + 1,
                                       diagonal + (a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

// "; did you mean "x"?" for the nearest known name close enough to be a slip, else nothing.
QString suggestion(const QString& typed, const QStringList& known) {
    QString best;
    // The bound is exclusive: 5 letters give max(2, 1) + 1 = 3, so up to 2 edits count as a slip;
    // 12 letters give 5, so up to 4. On a tie the earlier name in `known` stays.
    int bestDistance = std::max<int>(2, int(typed.size()) / 3) + 1;
    for (const QString& k : known) {
        const int d = distance(typed, k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best.isEmpty() ? QString() : QStringLiteral("; did you mean \"%1\"?").arg(best);
}

QString typeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

// Strings are quoted, so the text "5" and the number 5 look different in a message.
// QString::number() gives six significant digits: 1234567 appears as 1.23457e+06.
QString shown(const QJsonValue& v) {
    if (v.isString())
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    if (v.isDouble())
        return QString::number(v.toDouble());
    return typeName(v);
}

// Needs at least one bound; value() calls it only after a bound was broken, which kNone cannot be.
QString rangeText(double min, double max) {
    if (std::isnan(max))
        return QStringLiteral("at least %1").arg(min);
    if (std::isnan(min))
        return QStringLiteral("at most %1").arg(max);
    return QStringLiteral("from %1 to %2").arg(min).arg(max);
}

// Walks the parsed document and collects findings. It keeps references to the text and the
// options, so both must outlive it.
class Checker {
public:
    Checker(const QByteArray& text, const CheckOptions& options)
        : text_(text), positions_(text), opt_(options) {}
    std::vector<Finding> findings;

    // `path` is where the document sits in the text: empty, or "data" inside a configuration. It
    // has to be right, as Positions records paths from the root of the whole text.
    void document(const QJsonValue& doc, const QString& path) {
        if (!doc.isObject()) {
            add(path, false,
                QStringLiteral("the scene document must be an object, not %1").arg(typeName(doc)));
            return;
        }
        const QJsonObject o = doc.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString at = join(path, it.key());
            if (it.key() == QLatin1String("background")) {
                if (!it.value().isNull())
                    object(it.value(), at, kBackground);
            } else if (it.key() == QLatin1String("components")) {
                components(it.value(), at);
            } else {
                add(at, true,
                    QStringLiteral("unknown field \"%1\"").arg(it.key()) +
                        suggestion(it.key(), {QStringLiteral("background"), QStringLiteral("components")}));
            }
        }
    }

private:
    static QString join(const QString& path, const QString& key) {
        return path.isEmpty() ? key : path + QLatin1Char('.') + key;
    }
    void add(const QString& path, bool atKey, const QString& message) {
        // A finding about a name points at the key, one about a value at the value: in {"zz":1}
        // that is column 2 against column 7.
        const qsizetype offset = atKey ? positions_.keyAt(path) : positions_.valueAt(path);
        const auto [line, column] = lineColumn(text_, offset);
        findings.push_back({line, column, path, message});
    }

    void components(const QJsonValue& v, const QString& path) {
        if (v.isNull())
            return;
        if (!v.isArray()) {
            add(path, false, QStringLiteral("expected a list of components, got %1").arg(typeName(v)));
            return;
        }
        const QJsonArray list = v.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            component(list[i], path + QStringLiteral("[%1]").arg(i));
    }

    void component(const QJsonValue& v, const QString& path) {
        if (!v.isObject()) {
            add(path, false, QStringLiteral("a component must be an object, not %1").arg(typeName(v)));
            return;
        }
        const QJsonObject o = v.toObject();
        const QJsonValue type = o.value(QLatin1String("type"));
        // toString() gives an empty string for a type that is missing or not a string, so those
        // cases land in the branch below as well.
        auto kind = kinds().find(type.toString());
        if (kind == kinds().end()) {
            // Points at the component itself, since there may be no "type" value to point at.
            if (!type.isString())
                add(path, false,
                    QStringLiteral("a component needs a \"type\": one of ") + checkedKinds().join(", "));
            else
                add(join(path, QStringLiteral("type")), false,
                    QStringLiteral("unknown component type %1").arg(shown(type)) +
                        suggestion(type.toString(), checkedKinds()));
            // The shared fields are still checked. Without `lenient`, one misspelt type would add
            // a finding for each field that belongs to the intended kind.
            object(v, path, kCommon, true);
            return;
        }
        object(v, path, kind->second);
    }

    // `lenient`: unknown fields pass (the kind is unknown, so its fields are too).
    void object(const QJsonValue& v, const QString& path, const std::vector<Field>& fields,
                bool lenient = false) {
        if (!v.isObject()) {
            add(path, false, QStringLiteral("expected an object, got %1").arg(typeName(v)));
            return;
        }
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString at = join(path, it.key());
            const Field* field = nullptr;
            for (const Field& f : fields)
                if (it.key() == QLatin1String(f.name))
                    field = &f;
            if (!field) {
                if (!lenient) {
                    QStringList names;
                    for (const Field& f : fields)
                        names << QLatin1String(f.name);
                    add(at, true,
                        QStringLiteral("unknown field \"%1\"").arg(it.key()) + suggestion(it.key(), names));
                }
                continue;
            }
            if (!it.value().isNull()) // null reads as absent
                value(it.value(), at, *field);
        }
    }

    // Without a `hasMedia` callback only the shape is checked, so a document can be checked
    // without its media list.
    void mediaId(const QJsonValue& v, const QString& path) {
        if (v.isArray() || v.isObject()) {
            add(path, false,
                QStringLiteral("expected a media id (a string or a number), got %1").arg(typeName(v)));
            return;
        }
        if (opt_.hasMedia && !opt_.hasMedia(v))
            add(path, false, QStringLiteral("media id %1 is not in the media list").arg(shown(v)));
    }

    // Judges one value by its field's type. A null field does not come here, for object() skips
    // it; the list cases look at their entries themselves and decide about null there.
    void value(const QJsonValue& v, const QString& path, const Field& f) {
        auto expected = [&](const QString& what) {
            add(path, false, QStringLiteral("expected %1, got %2").arg(what, typeName(v)));
        };
        switch (f.type) {
        case Type::Number: {
            if (!v.isDouble())
                return expected(QStringLiteral("a number"));
            const double n = v.toDouble();
            // Both bounds are inclusive: an opacity of 1 passes, 1.2 gives "1.2 is out of range:
            // from 0 to 1".
            if ((!std::isnan(f.min) && n < f.min) || (!std::isnan(f.max) && n > f.max))
                add(path, false,
                    QStringLiteral("%1 is out of range: %2").arg(shown(v), rangeText(f.min, f.max)));
            return;
        }
        case Type::String: {
            if (!v.isString())
                return expected(QStringLiteral("a string"));
            if (f.choices.empty())
                return;
            QStringList names;
            for (const char* c : f.choices)
                names << QLatin1String(c);
            if (!names.contains(v.toString()))
                add(path, false,
                    QStringLiteral("%1 is not one of \"%2\"")
                            .arg(shown(v), names.join(QStringLiteral("\", \""))) +
                        suggestion(v.toString(), names));
            return;
        }
        case Type::Bool:
            if (!v.isBool())
                expected(QStringLiteral("true or false"));
            return;
        case Type::BoxColour:
            // These two must be let through before the general colour rule gets to see them.
            // Another number, such as 5, is left to readColour().
            if (v == QJsonValue(QString()) || v == QJsonValue(0))
                return;
            [[fallthrough]];
        case Type::Colour:
            if (!readColour(v))
                add(path, false, QStringLiteral("%1 is not a colour").arg(shown(v)));
            return;
        case Type::StrictColour:
            if (!readColourStrict(v))
                add(path, false,
                    QStringLiteral("%1 is not a colour here (a \"#\" hex, rgb(), hsl() or a name)")
                        .arg(shown(v)));
            return;
        case Type::Scalar:
            if (v.isArray() || v.isObject())
                expected(QStringLiteral("a string or a number"));
            return;
        case Type::MediaId:
            return mediaId(v, path);
        case Type::MediaIds:
        case Type::PictureIds: {
            if (!v.isArray())
                return expected(QStringLiteral("a list of media ids"));
            const QJsonArray list = v.toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                const QString at = path + QStringLiteral("[%1]").arg(i);
                if (!list[i].isNull())
                    mediaId(list[i], at);
                else if (f.type == Type::MediaIds)
                    add(at, false, QStringLiteral("null is not a media id"));
            }
            return;
        }
        case Type::Strings: {
            if (!v.isArray())
                return expected(QStringLiteral("a list of strings"));
            const QJsonArray list = v.toArray();
            // Unlike a null field, a null entry is reported, as "got null".
            for (qsizetype i = 0; i < list.size(); ++i)
                if (!list[i].isString())
                    add(path + QStringLiteral("[%1]").arg(i), false,
                        QStringLiteral("expected a string, got %1").arg(typeName(list[i])));
            return;
        }
        case Type::Pair: {
            // toArray() gives an empty list for anything else, and the size is tested before
            // entries 0 and 1 are read.
            const QJsonArray list = v.toArray();
            if (!v.isArray() || list.size() != 2 || !list[0].isDouble() || !list[1].isDouble())
                return expected(QStringLiteral("a list of two numbers [smallest, largest]"));
            // Equal numbers pass: [1, 1] is a range of one value, while [2, 1] is reported.
            if (list[0].toDouble() > list[1].toDouble())
                add(path, false, QStringLiteral("the smaller number comes first"));
            return;
        }
        case Type::Object:
            return object(v, path, *f.fields);
        case Type::Objects: {
            if (!v.isArray())
                return expected(QStringLiteral("a list of objects"));
            const QJsonArray list = v.toArray();
            // Each entry is held to the full object rule, so a null entry is reported here, though
            // a null field is skipped.
            for (qsizetype i = 0; i < list.size(); ++i)
                object(list[i], path + QStringLiteral("[%1]").arg(i), *f.fields);
            return;
        }
        case Type::Weight: {
            bool numeric = v.isDouble();
            double n = v.toDouble();
            if (v.isString()) {
                if (v.toString() == QLatin1String("normal") || v.toString() == QLatin1String("bold"))
                    return;
                n = v.toString().toDouble(&numeric);
            }
            if (!numeric)
                add(path, false,
                    QStringLiteral("%1 is not a weight: \"normal\", \"bold\" or 100 to 900").arg(shown(v)));
            else if (n < 100 || n > 900)
                add(path, false, QStringLiteral("%1 is out of range: from 100 to 900").arg(shown(v)));
            return;
        }
        }
    }

    const QByteArray& text_;
    Positions positions_;
    const CheckOptions& opt_;
};

} // namespace

QJsonObject Finding::toJson() const {
    return QJsonObject{{QStringLiteral("line"), line},
                       {QStringLiteral("column"), column},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("message"), message}};
}

// Gives for example "a.json:3:7: data.background: " and the message; an empty path drops out with
// its colon. Path and message go in with one arg() call, so a "%5" in the path is not taken for
// the message's placeholder.
QString Finding::toText(const QString& file) const {
    return QStringLiteral("%1:%2:%3: %4%5")
        .arg(file)
        .arg(line)
        .arg(column)
        .arg(path.isEmpty() ? QString() : path + QStringLiteral(": "), message);
}

QStringList checkedKinds() {
    QStringList names;
    for (const auto& [name, fields] : kinds())
        names << name;
    return names;
}

// Text that is not JSON gives one finding and nothing else is checked, since Positions relies on
// valid JSON. Fields beside "data" in a whole configuration are not looked at. A list at the top
// is passed on too, so that document() can report that it is not an object.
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
                         // Findings at the same place keep the order in which they were made.
                         return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                     });
    return checker.findings;
}

} // namespace panoply::scene
