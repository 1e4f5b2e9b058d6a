#pragma once
// The fields of scene documents, each declared once: its name, type and unit, its default, its
// range or choices, and how an odd value is read. A factory reads its record through its kind's
// fields and the checker checks a document against the same fields with the same reading, so
// what the screen shows and what the checker says cannot part ways.
//
// A kind's fields are the members of a struct derived from `Fields`; each member registers itself
// with the struct as it is made, after the shared sets the struct starts with:
//
//     struct CarouselFields : Fields {
//         CarouselFields() : Fields({&commonFields()}) {}
//         Number w{*this, "w", Unit::Short, 0.4, atLeast(0)};
//     };
//
// and the factory reads `fields.w.px(record, metrics)`. What the checker says about a value
// tells how the screen reads it: a value of the wrong type, an unknown field and a word that is
// not among the choices are ignored (the default stands), unless the finding names what it is
// read as; a number out of its range is taken as the nearest end of the range.

#include "Colour.h"
#include "Result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace panoply::scene {

struct Metrics;
class ComponentRegistry;
class Fields;

// What a number is a fraction or a count of: what `Number::px` multiplies it by.
enum class Unit {
    None,      // a plain number (a stacking order, a count)
    Width,     // of the window's width
    Height,    // of the window's height
    Short,     // of the window's shorter side
    Speed,     // of the window's width per second
    FontSizes, // a multiple of the font size
    Degrees,
    Seconds,
    Fraction // 0 to 1, of nothing
};

struct Range {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
};
inline Range atLeast(double min) {
    return {min};
}
inline Range between(double min, double max) {
    return {min, max};
}
// The longest a rotation holds one picture (a day): longer is no rotation a screen shows.
inline constexpr double kLongestHoldSeconds = 86400;

// Where the checker hears about the values it walks: a finding at a place, and what it needs to
// know of the outside (the media list, the kinds).
class FindingSink {
public:
    virtual ~FindingSink() = default;
    // `atKey`: the finding points at the member's name rather than its value. `warning`: the
    // screen shows what the value says all the same.
    virtual void add(const QString& path, bool atKey, const QString& message, bool warning = false) = 0;
    // Whether a media id is in the media list (true when the list is not checked).
    virtual bool mediaListed(const QJsonValue& id) const = 0;
    // What a missing id is missing from ("the media list", a folder).
    virtual QString mediaListName() const { return QStringLiteral("the media list"); }
    virtual const ComponentRegistry& kinds() const = 0;
};

// One place in the document being checked.
class CheckAt {
public:
    CheckAt(FindingSink& sink, QString path) : sink_(&sink), path_(std::move(path)) {}
    void report(const QString& message) const { sink_->add(path_, false, message); }
    // A finding that does not change what the screen shows (a choice written in other capitals
    // or with blanks around it, read as the choice it names).
    void warn(const QString& message) const { sink_->add(path_, false, message, true); }
    void reportKey(const QString& message) const { sink_->add(path_, true, message); }
    CheckAt key(const QString& name) const;
    CheckAt index(qsizetype i) const;
    const QString& path() const { return path_; }
    FindingSink& sink() const { return *sink_; }
    // Reports "expected <what>, got <the value's type>".
    void expected(const QString& what, const QJsonValue& got) const;

private:
    FindingSink* sink_;
    QString path_;
};

class Field {
public:
    virtual ~Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const QString& name() const { return name_; }
    // Checks a value that is there (neither absent nor null, which always read as absent).
    virtual void check(const QJsonValue& value, const CheckAt& at) const = 0;
    // The words an author writes for this field (its name, its choices), for the fuzzer.
    virtual void words(QStringList& out) const { out << name_; }
    // The fields of an object (or of each object of a list) this field holds, if any.
    virtual const Fields* nested() const { return nullptr; }
    // The names an author may write for the value, for the guide's tables.
    virtual QStringList choices() const { return {}; }

protected:
    Field(Fields& owner, const char* name);

private:
    QString name_;
};

// A set of fields: a kind's, or those of an object inside a record.
class Fields {
public:
    virtual ~Fields() = default;
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    // The named field (the one declared last, when a kind declares its own under a shared name).
    const Field* find(const QString& name) const;
    // Every field once, in the order first declared.
    std::vector<const Field*> all() const;
    QStringList names() const;
    // Checks an object: each member against its field, an unknown member with a "did you mean";
    // with `lenient`, unknown members pass (a kind the checker does not know the fields of).
    void check(const QJsonValue& value, const CheckAt& at, bool lenient = false) const;

protected:
    Fields() = default;
    // Starts with every field of the shared sets (the common fields, the text style); a field
    // declared later under the same name stands instead of the shared one.
    explicit Fields(std::initializer_list<const Fields*> shared);

private:
    friend class Field;
    std::vector<const Field*> fields_;
};

// The fields every component record has: `id`, `type`, `z`, `visible`, `x`, `y`, `rotation`,
// `opacity`.
struct CommonFields;
const CommonFields& commonFields();
// The document's fields: `background` and `components`.
const Fields& documentFields();

// --- the kinds of field -------------------------------------------------------------------------

// A number. Absent, null or not a number: the default (nothing when there is none). Out of its
// range: the nearest end of the range.
class Number : public Field {
public:
    Number(Fields& owner, const char* name, Unit unit, std::optional<double> fallback = std::nullopt,
           Range range = {});
    // The number as written (held to the range), or nothing.
    std::optional<double> given(const QJsonObject& record) const;
    // The number, or the default (0 when there is none).
    double value(const QJsonObject& record) const;
    // The value in logical pixels (or pixels per second): times the window's side its unit names.
    double px(const QJsonObject& record, const Metrics& m) const;
    std::optional<double> fallback() const { return fallback_; }
    Range range() const { return range_; }
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    Unit unit_;
    std::optional<double> fallback_;
    Range range_;
};

// true or false.
class Flag : public Field {
public:
    enum class Reading {
        Boolean, // only true and false count; anything else is the default
        Truthy   // any true value (a non-zero number, a non-empty text, a list, an object) is true
    };
    Flag(Fields& owner, const char* name, bool fallback, Reading reading = Reading::Boolean);
    bool value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    bool fallback_;
    Reading reading_;
};

// Free text.
class Text : public Field {
public:
    enum class Reading {
        Strings, // only strings; anything else is the default
        Shown    // a number, true or false is read as it is written (a text to show)
    };
    Text(Fields& owner, const char* name, QString fallback = {}, Reading reading = Reading::Strings);
    QString value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    QString fallback_;
    Reading reading_;
};

// One of a few words, matched exactly (case and blanks count). Any other word is read as `other`
// when the field gives one, else as the default.
class Choice : public Field {
public:
    Choice(Fields& owner, const char* name, QStringList choices, QString fallback,
           std::optional<QString> other = std::nullopt);
    QString value(const QJsonObject& record) const;
    bool is(const QJsonObject& record, QLatin1String choice) const { return value(record) == choice; }
    void check(const QJsonValue& value, const CheckAt& at) const override;
    void words(QStringList& out) const override;
    QStringList choices() const override { return choices_; }
    const QString& fallback() const { return fallback_; }

private:
    QStringList choices_;
    QString fallback_;
    std::optional<QString> other_;
};

// A colour in the notation of scene documents.
class ColourField : public Field {
public:
    enum class Reading {
        Lenient,  // a colour that cannot be read: the fallback
        Required, // a colour that cannot be read fails the component (`required`)
        BoxFill,  // as Lenient, and an empty string or the number 0 counts as absent
        Stops     // only "#" hex, rgb(), hsl() and names, as strings (`stop`)
    };
    // `label` names the field in a failure's text ("stroke color"); none: its name.
    ColourField(Fields& owner, const char* name, const char* fallback, Reading reading = Reading::Lenient,
                const char* label = nullptr);
    Colour fallback() const;
    // Lenient and BoxFill.
    Colour value(const QJsonObject& record) const;
    // Required: the colour, or "invalid <label>: <the value>".
    Result<Colour> required(const QJsonObject& record) const;
    // Stops: the colour, or nothing when absent or not one.
    std::optional<Colour> stop(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;
    void words(QStringList& out) const override;

private:
    QString fallback_;
    Reading reading_;
    QString label_;
};

// One media id: any JSON scalar, matched by value and type.
class MediaId : public Field {
public:
    MediaId(Fields& owner, const char* name);
    // As written; undefined when absent.
    QJsonValue value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;
};

// A list of media ids.
class MediaIdList : public Field {
public:
    enum class Nulls {
        Missing, // a null entry is an id the media list lacks (reported as missing, or skipped)
        Skipped  // null entries are skipped without a word
    };
    MediaIdList(Fields& owner, const char* name, Nulls nulls);
    // The list; empty when absent or not a list.
    QJsonArray value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    Nulls nulls_;
};

// A list of texts; entries that are not strings are dropped.
class TextList : public Field {
public:
    TextList(Fields& owner, const char* name);
    QStringList value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;
};

// A [low, high] pair of numbers; the two may come in either order.
class NumberPair : public Field {
public:
    NumberPair(Fields& owner, const char* name, Unit unit, std::pair<double, double> fallback);
    // Low first.
    std::pair<double, double> value(const QJsonObject& record) const;
    std::pair<double, double> fallback() const { return fallback_; }
    // One number of the pair (or one drawn between them) in logical pixels, by the pair's unit.
    double px(double v, const Metrics& m) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    Unit unit_;
    std::pair<double, double> fallback_;
};

// A font weight: "normal" (400), "bold" (700) or 100 to 900, as a number or as a string, read
// without regard to case or surrounding blanks.
class Weight : public Field {
public:
    Weight(Fields& owner, const char* name);
    int value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;
    void words(QStringList& out) const override;
    QStringList choices() const override { return {QStringLiteral("normal"), QStringLiteral("bold")}; }
};

// A string or a number that names something in reports (a component's `id`).
class Scalar : public Field {
public:
    Scalar(Fields& owner, const char* name);
    QJsonValue value(const QJsonObject& record) const { return record.value(name()); }
    void check(const QJsonValue& value, const CheckAt& at) const override;
};

// An object with fields of its own.
class Object : public Field {
public:
    Object(Fields& owner, const char* name, const Fields& fields);
    // The object; empty when absent or not an object.
    QJsonObject value(const QJsonObject& record) const;
    // Whether an object is there.
    bool given(const QJsonObject& record) const { return record.value(name()).isObject(); }
    const Fields* nested() const override { return fields_; }
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    const Fields* fields_;
};

// A list of objects with fields of their own.
class ObjectList : public Field {
public:
    ObjectList(Fields& owner, const char* name, const Fields& fields);
    // The list; empty when absent or not a list.
    QJsonArray value(const QJsonObject& record) const;
    const Fields* nested() const override { return fields_; }
    void check(const QJsonValue& value, const CheckAt& at) const override;

private:
    const Fields* fields_;
};

// The document's list of component records, each checked against the fields of its kind.
class ComponentList : public Field {
public:
    ComponentList(Fields& owner, const char* name);
    QJsonArray value(const QJsonObject& record) const;
    void check(const QJsonValue& value, const CheckAt& at) const override;
};

struct CommonFields : Fields {
    Scalar id{*this, "id"};
    Text type{*this, "type"};
    Number z{*this, "z", Unit::None, 0};
    Flag visible{*this, "visible", true}; // only false hides
    Number x{*this, "x", Unit::Width, 0};
    Number y{*this, "y", Unit::Height, 0};
    Number rotation{*this, "rotation", Unit::Degrees, 0};
    Number opacity{*this, "opacity", Unit::Fraction, 1, between(0, 1)};
};

// The words of every field the given kinds, the background and the document know, with the
// notation's own ("rgb(", "#"), one a line in libFuzzer's dictionary form.
QByteArray fuzzDictionary(const ComponentRegistry& kinds);

// How a value is named in findings: a string in quotes, a number as written, else its type.
QString shownValue(const QJsonValue& v);
// "a string", "a number", …
QString typeName(const QJsonValue& v);
// "; did you mean "x"?" for the nearest known name close enough to be a slip, else nothing.
QString suggestion(const QString& typed, const QStringList& known);

} // namespace panoply::scene
