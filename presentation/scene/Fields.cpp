/*
 * Turns JSON records into typed values and checks documents against the same field declarations.
 * Each field registers itself with its `Fields` set on construction, and lookups then go through
 * that set. Factories call a field's `value` or one of its variants, which replace missing or odd
 * input with defaults. The checker enters at `Fields::check`, which drops nulls, finds the field
 * for each member and calls its `check`; object and list fields recurse from there, lengthening
 * the `CheckAt` path. Findings end in the sink. The reading and checking halves of a field must
 * change together, or the findings no longer describe the screen.
 */
#include "Fields.h"

#include "JsonText.h"
#include "Registry.h"
#include "Rules.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace panoply::scene {

namespace {

// Covers both a missing key, which `QJsonObject::value` returns as undefined, and an explicit
// null.
bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

// The separator closes one quote and opens the next, so the outer pair completes the list: a and b
// become "a", "b".
QString quoted(const QStringList& names) {
    return QLatin1Char('"') + names.join(QStringLiteral("\", \"")) + QLatin1Char('"');
}

// An open end is left out of the text, since it would print as "inf". A range open at both ends
// needs no wording: no finite number falls outside it.
QString rangeText(Range r) {
    if (r.max == std::numeric_limits<double>::infinity())
        return QStringLiteral("at least %1").arg(r.min);
    if (r.min == -std::numeric_limits<double>::infinity())
        return QStringLiteral("at most %1").arg(r.max);
    return QStringLiteral("from %1 to %2").arg(r.min).arg(r.max);
}

// Levenshtein distance, ignoring case, in a single row: after pass i, `row[j]` is the cost of
// turning the first i characters of `a` into the first j of `b`. "colr" against "color" gives 1,
// and "Color" against "color" gives 0.
int editDistance(const QString& a, const QString& b) {
    // One entry more than `b` has characters, for the empty prefix. This also keeps `back()` valid
    // when `b` is empty; the result is then the length of `a`.
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // The old `row[j]` is saved before it is overwritten, because the next column needs it
            // as its diagonal.
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + 1, row[size_t(j - 1)] + 1,
                                       diagonal + (a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

void checkMediaId(const QJsonValue& v, const CheckAt& at) {
    // Lists and objects are refused as a type error before the sink is asked, so they are not
    // reported as ids missing from the list.
    if (v.isArray() || v.isObject()) {
        at.expected(QStringLiteral("a media id (a string or a number)"), v);
        return;
    }
    if (!at.sink().mediaListed(v))
        at.report(QStringLiteral("media id %1 is not in %2").arg(shownValue(v), at.sink().mediaListName()));
}

} // namespace

// --- places and findings --------------------------------------------------------------------------

CheckAt CheckAt::key(const QString& name) const {
    // At the document's root the path is empty and no dot is written. Steps chain into paths such
    // as components[2].type.
    return {*sink_, path_.isEmpty() ? name : path_ + QLatin1Char('.') + name};
}

CheckAt CheckAt::index(qsizetype i) const {
    return {*sink_, path_ + QStringLiteral("[%1]").arg(i)};
}

void CheckAt::expected(const QString& what, const QJsonValue& got) const {
    // Both texts go in through one `arg` call, so a "%1" inside the first is not taken for a
    // placeholder.
    report(QStringLiteral("expected %1, got %2").arg(what, typeName(got)));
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
    // Null and undefined both end here.
    default:
        return QStringLiteral("null");
    }
}

QString shownValue(const QJsonValue& v) {
    if (v.isString())
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    if (v.isDouble())
        return QString::number(v.toDouble());
    return typeName(v);
}

QString suggestion(const QString& typed, const QStringList& known) {
    QString best;
    // One more than the largest distance accepted, as the test below is strict. Up to 2 edits pass
    // for names of up to 8 characters; a 12-character name allows 12 / 3 = 4.
    int bestDistance = std::max<int>(2, int(typed.size()) / 3) + 1;
    for (const QString& k : known) {
        const int d = editDistance(typed, k);
        // On a tie the earlier name in `known` stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best.isEmpty() ? QString() : QStringLiteral("; did you mean \"%1\"?").arg(best);
}

// --- sets of fields -------------------------------------------------------------------------------

Field::Field(Fields& owner, const char* name) : name_(QString::fromLatin1(name)) {
    // The set keeps a bare pointer to a field that is still being built, so nothing here may call
    // the field's virtual methods. The pointer stays good because neither fields nor sets can be
    // copied. The `Fields` base is built before the members of a derived struct, so the list
    // already exists.
    owner.fields_.push_back(this);
}

// Copies the pointers and not the fields, so the shared sets must outlive this one. Names declared
// twice both stay in the list; `find` and `all` settle which one counts.
Fields::Fields(std::initializer_list<const Fields*> shared) {
    for (const Fields* f : shared)
        fields_.insert(fields_.end(), f->fields_.begin(), f->fields_.end());
}

const Field* Fields::find(const QString& name) const {
    // Searching from the back lets a kind's own field win over a shared one, which was entered
    // earlier.
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if ((*it)->name() == name)
            return *it;
    return nullptr;
}

std::vector<const Field*> Fields::all() const {
    // The first entry of a name fixes the position and `find` supplies the field. Shared id, z
    // followed by own z, w gives id, the own z, w.
    std::vector<const Field*> out;
    for (const Field* f : fields_)
        if (std::none_of(out.begin(), out.end(), [f](const Field* o) { return o->name() == f->name(); }))
            out.push_back(find(f->name()));
    return out;
}

QStringList Fields::names() const {
    QStringList out;
    for (const Field* f : all())
        out << f->name();
    return out;
}

void Fields::check(const QJsonValue& value, const CheckAt& at, bool lenient) const {
    if (!value.isObject()) {
        at.expected(QStringLiteral("an object"), value);
        return;
    }
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const CheckAt member = at.key(it.key());
        const Field* field = find(it.key());
        // The name is looked up before the null test, so an unknown member is reported even when
        // its value is null.
        if (!field) {
            if (!lenient)
                member.reportKey(QStringLiteral("unknown field \"%1\"").arg(it.key()) +
                                 suggestion(it.key(), names()));
            continue;
        }
        if (!absent(it.value())) // null reads as absent
            field->check(it.value(), member);
    }
}

const CommonFields& commonFields() {
    // Built on first use and kept until the program ends, as other sets hold pointers to its
    // members.
    static const CommonFields fields;
    return fields;
}

// --- Number ----------------------------------------------------------------------------------------

Number::Number(Fields& owner, const char* name, Unit unit, std::optional<double> fallback, Range range)
    : Field(owner, name), unit_(unit), fallback_(fallback), range_(range) {}

std::optional<double> Number::given(const QJsonObject& record) const {
    const QJsonValue v = record.value(name());
    // A number written as a string, such as "5", counts as not given.
    if (!v.isDouble())
        return std::nullopt;
    // With the slideshow's interval range of 2 to 86400, a written 1 becomes 2 and 90000 becomes
    // 86400.
    return std::clamp(v.toDouble(), range_.min, range_.max);
}

double Number::value(const QJsonObject& record) const {
    // The default is not clamped, so a declaration must give one that lies inside its range.
    return given(record).value_or(fallback_.value_or(0));
}

namespace {
// A number in logical pixels (or pixels per second): times the window's side its unit names.
double inPixels(Unit unit, double v, const Metrics& m) {
    switch (unit) {
    case Unit::Width:
    case Unit::Speed:
        return v * m.w;
    case Unit::Height:
        return v * m.h;
    case Unit::Short:
        return v * m.s;
    // Degrees, seconds, fractions and plain numbers have no side to scale by. Font-size multiples
    // also come back unscaled, since `Metrics` is used here for window sides alone.
    default:
        return v;
    }
}
} // namespace

double Number::px(const QJsonObject& record, const Metrics& m) const {
    // Clamping happens inside `value`, before scaling, so a range is stated in the field's own
    // unit and not in pixels. An x of 0.25 in a window 1920 wide gives 480.
    return inPixels(unit_, value(record), m);
}

void Number::check(const QJsonValue& v, const CheckAt& at) const {
    if (!v.isDouble()) {
        at.expected(QStringLiteral("a number"), v);
        return;
    }
    const double n = v.toDouble();
    // Both ends of the range are allowed, matching the clamp in `given`: a value is reported
    // exactly when reading would move it.
    if (n < range_.min || n > range_.max)
        at.report(QStringLiteral("%1 is out of range: %2").arg(shownValue(v), rangeText(range_)));
}

// --- Flag ------------------------------------------------------------------------------------------

Flag::Flag(Fields& owner, const char* name, bool fallback, Reading reading)
    : Field(owner, name), fallback_(fallback), reading_(reading) {}

bool Flag::value(const QJsonObject& record) const {
    const QJsonValue v = record.value(name());
    if (v.isBool())
        return v.toBool();
    // Null is left out here so that it takes the default instead of counting as false. Under the
    // Boolean reading a 0 takes the default as well, so a `visible` of 0 still reads as true.
    if (reading_ == Reading::Truthy && !absent(v))
        return truthy(v);
    return fallback_;
}

void Flag::check(const QJsonValue& v, const CheckAt& at) const {
    if (v.isBool())
        return;
    // A Truthy field does use the odd value, so the finding names the result; otherwise the value
    // is ignored and a plain type error is enough.
    if (reading_ == Reading::Truthy)
        at.report(QStringLiteral("expected true or false, got %1; read as %2")
                      .arg(typeName(v), truthy(v) ? QStringLiteral("true") : QStringLiteral("false")));
    else
        at.expected(QStringLiteral("true or false"), v);
}

// --- Text and Choice -------------------------------------------------------------------------------

Text::Text(Fields& owner, const char* name, QString fallback, Reading reading)
    : Field(owner, name), fallback_(std::move(fallback)), reading_(reading) {}

QString Text::value(const QJsonObject& record) const {
    const QJsonValue v = record.value(name());
    if (v.isString())
        return v.toString();
    if (reading_ == Reading::Shown && (v.isDouble() || v.isBool()))
        return json::valueText(v);
    return fallback_;
}

void Text::check(const QJsonValue& v, const CheckAt& at) const {
    // The same test as in `Text::value`: whatever passes here is text that is read and not
    // replaced by the default.
    if (v.isString() || (reading_ == Reading::Shown && (v.isDouble() || v.isBool())))
        return;
    at.expected(QStringLiteral("a string"), v);
}

Choice::Choice(Fields& owner, const char* name, QStringList choices, QString fallback,
               std::optional<QString> other)
    : Field(owner, name), choices_(std::move(choices)), fallback_(std::move(fallback)),
      other_(std::move(other)) {}

QString Choice::value(const QJsonObject& record) const {
    const QJsonValue v = record.value(name());
    // A value of the wrong type takes the default; `other_` is for strings that match no choice.
    if (!v.isString())
        return fallback_;
    const QString s = v.toString();
    if (choices_.contains(s))
        return s;
    return other_.value_or(fallback_);
}

void Choice::check(const QJsonValue& v, const CheckAt& at) const {
    if (!v.isString()) {
        at.expected(QStringLiteral("a string"), v);
        return;
    }
    if (choices_.contains(v.toString()))
        return;
    const QString notOne = QStringLiteral("%1 is not one of %2").arg(shownValue(v), quoted(choices_));
    const QString read = other_.value_or(fallback_);
    // The word is not an exact choice, yet apart from case and outer blanks it names what the
    // field falls back to. The screen therefore shows what was meant, and a warning is enough.
    if (v.toString().trimmed().compare(read, Qt::CaseInsensitive) == 0) {
        at.warn(notOne + QStringLiteral("; read as \"%1\", which it names").arg(read));
        return;
    }
    // The suggestion ignores case: a background type of "Gradient" is not matched, but at distance
    // 0 it brings up "gradient".
    QString message = notOne + suggestion(v.toString(), choices_);
    // The reading is spelled out when it differs from the default, because a finding without such
    // a note means the default stands.
    if (other_ && *other_ != fallback_)
        message += QStringLiteral(" (read as \"%1\")").arg(*other_);
    at.report(message);
}

void Choice::words(QStringList& out) const {
    Field::words(out);
    out << choices_;
}

// --- ColourField -----------------------------------------------------------------------------------

ColourField::ColourField(Fields& owner, const char* name, const char* fallback, Reading reading,
                         const char* label)
    : Field(owner, name), fallback_(QString::fromLatin1(fallback)), reading_(reading),
      label_(QString::fromLatin1(label ? label : name)) {}

Colour ColourField::fallback() const {
    // The null value makes `parseColour` take its fallback argument, so the declared text goes
    // through the same parser as a written colour.
    return parseColour(QJsonValue(), fallback_);
}

Colour ColourField::value(const QJsonObject& record) const {
    QJsonValue v = record.value(name());
    // Numbers are a colour notation too, so a 0 would otherwise go to the colour reader. Turning
    // it, or an empty string, into null selects the fallback.
    if (reading_ == Reading::BoxFill && (v == QJsonValue(QString()) || v == QJsonValue(0)))
        v = QJsonValue();
    return parseColour(v, fallback_);
}

Result<Colour> ColourField::required(const QJsonObject& record) const {
    const QJsonValue v = record.value(name());
    // A missing colour is fine and takes the fallback, whereas one that is written but unreadable
    // fails below.
    if (absent(v))
        return fallback();
    if (const auto c = readColour(v))
        return *c;
    // Strings are quoted as typed; other values go through `json::valueText`, as `shownValue`
    // would reduce a list or an object to its type.
    const QString written =
        v.isString() ? QLatin1Char('"') + v.toString() + QLatin1Char('"') : json::valueText(v);
    return fail(QStringLiteral("invalid %1: %2").arg(label_, written));
}

std::optional<Colour> ColourField::stop(const QJsonObject& record) const {
    // Absent and rejected both give nothing, and the declared fallback is not applied. The caller
    // needs to see this, because `gradientTexture` replaces both stops when either one is
    // rejected.
    return readColourStrict(record.value(name()));
}

void ColourField::check(const QJsonValue& v, const CheckAt& at) const {
    switch (reading_) {
    case Reading::BoxFill:
        // The two values that `value` treats as absent pass without a finding; everything else is
        // judged like a lenient colour.
        if (v == QJsonValue(QString()) || v == QJsonValue(0))
            return;
        [[fallthrough]];
    case Reading::Lenient:
    case Reading::Required:
        if (!readColour(v))
            at.report(QStringLiteral("%1 is not a colour").arg(shownValue(v)));
        return;
    case Reading::Stops:
        // Uses the strict reader that `stop` uses, so a number or a list is reported here even
        // where other colour fields accept it.
        if (!readColourStrict(v))
            at.report(QStringLiteral("%1 is not a colour here (a \"#\" hex, rgb(), hsl() or a name)")
                          .arg(shownValue(v)));
        return;
    }
}

void ColourField::words(QStringList& out) const {
    Field::words(out);
    // These are openings of the notation, not whole colours, for the fuzzer to build on.
    out << QStringLiteral("#") << QStringLiteral("0x") << QStringLiteral("rgb(") << QStringLiteral("rgba(")
        << QStringLiteral("hsl(") << QStringLiteral("hsla(") << QStringLiteral("transparent");
}

// --- media ids -------------------------------------------------------------------------------------

MediaId::MediaId(Fields& owner, const char* name) : Field(owner, name) {}

QJsonValue MediaId::value(const QJsonObject& record) const {
    // Returned without conversion because the type is part of an id: 7 and "7" are different ids.
    return record.value(name());
}

void MediaId::check(const QJsonValue& v, const CheckAt& at) const {
    checkMediaId(v, at);
}

MediaIdList::MediaIdList(Fields& owner, const char* name, Nulls nulls) : Field(owner, name), nulls_(nulls) {}

QJsonArray MediaIdList::value(const QJsonObject& record) const {
    // Null entries are still in the list whatever `nulls_` says, so the caller has to deal with
    // them.
    return record.value(name()).toArray();
}

void MediaIdList::check(const QJsonValue& v, const CheckAt& at) const {
    if (!v.isArray()) {
        at.expected(QStringLiteral("a list of media ids"), v);
        return;
    }
    const QJsonArray list = v.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // `Fields::check` filters null members of objects but not null entries of lists, so they
        // are handled here. The index in the path counts skipped nulls too.
        if (!list[i].isNull())
            checkMediaId(list[i], at.index(i));
        else if (nulls_ == Nulls::Missing)
            at.index(i).report(QStringLiteral("null is not a media id"));
    }
}

// --- lists and pairs -------------------------------------------------------------------------------

TextList::TextList(Fields& owner, const char* name) : Field(owner, name) {}

QStringList TextList::value(const QJsonObject& record) const {
    // Dropping entries shifts the ones behind them: "a", 3, "b" gives "a", "b", while `check`
    // reports the 3 at its original index 1.
    QStringList out;
    for (const QJsonValue& v : record.value(name()).toArray())
        if (v.isString())
            out << v.toString();
    return out;
}

void TextList::check(const QJsonValue& v, const CheckAt& at) const {
    if (!v.isArray()) {
        at.expected(QStringLiteral("a list of strings"), v);
        return;
    }
    const QJsonArray list = v.toArray();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!list[i].isString())
            at.index(i).expected(QStringLiteral("a string"), list[i]);
}

NumberPair::NumberPair(Fields& owner, const char* name, Unit unit, std::pair<double, double> fallback)
    : Field(owner, name), unit_(unit), fallback_(fallback) {}

namespace {
std::optional<std::pair<double, double>> pairOf(const QJsonValue& v) {
    const QJsonArray a = v.toArray();
    // The size test comes before the entries are touched. One bad entry rejects the whole pair, so
    // a written number is never combined with half of the default.
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble())
        return std::nullopt;
    const double one = a[0].toDouble(), two = a[1].toDouble();
    if (!std::isfinite(one) || !std::isfinite(two))
        return std::nullopt;
    // Puts the smaller first: [0.8, 0.2] is read as 0.2 and 0.8.
    return std::pair(std::min(one, two), std::max(one, two));
}
} // namespace

double NumberPair::px(double v, const Metrics& m) const {
    return inPixels(unit_, v, m);
}

std::pair<double, double> NumberPair::value(const QJsonObject& record) const {
    // The default is returned as declared, without sorting, so declarations must give the low
    // number first.
    return pairOf(record.value(name())).value_or(fallback_);
}

void NumberPair::check(const QJsonValue& v, const CheckAt& at) const {
    if (!pairOf(v))
        at.expected(QStringLiteral("a list of two numbers [smallest, largest]"), v);
}

// --- Weight ----------------------------------------------------------------------------------------

Weight::Weight(Fields& owner, const char* name) : Field(owner, name) {}

namespace {
// The weight written, held to 100..900; nothing when it is none.
std::optional<double> weightOf(const QJsonValue& v) {
    if (v.isDouble())
        return v.toDouble();
    if (!v.isString())
        return std::nullopt;
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("normal"))
        return 400;
    if (s == QLatin1String("bold"))
        return 700;
    bool ok = false;
    const double n = s.toDouble(&ok);
    return ok && std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}
} // namespace

int Weight::value(const QJsonObject& record) const {
    const auto w = weightOf(record.value(name()));
    // Clamping before the conversion keeps huge numbers within what an int can hold. The fraction
    // is cut off: 450.9 gives 450, and "1000" gives 900.
    return w ? int(std::clamp(*w, 100.0, 900.0)) : 400;
}

void Weight::check(const QJsonValue& v, const CheckAt& at) const {
    // Works on the unclamped number, which separates text that is no weight from a weight that
    // reading moves to 100 or 900.
    const auto w = weightOf(v);
    if (!w)
        at.report(
            QStringLiteral("%1 is not a weight: \"normal\", \"bold\" or 100 to 900").arg(shownValue(v)));
    else if (*w < 100 || *w > 900)
        at.report(QStringLiteral("%1 is out of range: from 100 to 900").arg(shownValue(v)));
}

void Weight::words(QStringList& out) const {
    Field::words(out);
    out << choices();
}

// --- Scalar, objects, components ---------------------------------------------------------------------

Scalar::Scalar(Fields& owner, const char* name) : Field(owner, name) {}

void Scalar::check(const QJsonValue& v, const CheckAt& at) const {
    if (v.isArray() || v.isObject())
        at.expected(QStringLiteral("a string or a number"), v);
}

Object::Object(Fields& owner, const char* name, const Fields& fields)
    : Field(owner, name), fields_(&fields) {}

QJsonObject Object::value(const QJsonObject& record) const {
    // The empty object for a missing record lets the nested fields be read as usual, each giving
    // its own default.
    return record.value(name()).toObject();
}

void Object::check(const QJsonValue& v, const CheckAt& at) const {
    // `at` already points to this member, so the nested set extends its path, as in
    // background.gradient.angle.
    fields_->check(v, at);
}

ObjectList::ObjectList(Fields& owner, const char* name, const Fields& fields)
    : Field(owner, name), fields_(&fields) {}

QJsonArray ObjectList::value(const QJsonObject& record) const {
    // Entries that are not objects stay in the list; `check` reports them but nothing is filtered
    // here.
    return record.value(name()).toArray();
}

void ObjectList::check(const QJsonValue& v, const CheckAt& at) const {
    if (!v.isArray()) {
        at.expected(QStringLiteral("a list of objects"), v);
        return;
    }
    const QJsonArray list = v.toArray();
    // A null entry reaches the nested set and is reported there as not being an object.
    for (qsizetype i = 0; i < list.size(); ++i)
        fields_->check(list[i], at.index(i));
}

ComponentList::ComponentList(Fields& owner, const char* name) : Field(owner, name) {}

QJsonArray ComponentList::value(const QJsonObject& record) const {
    return record.value(name()).toArray();
}

void ComponentList::check(const QJsonValue& v, const CheckAt& at) const {
    if (!v.isArray()) {
        at.report(QStringLiteral("expected a list of components, got %1").arg(typeName(v)));
        return;
    }
    const ComponentRegistry& kinds = at.sink().kinds();
    const QJsonArray list = v.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const CheckAt item = at.index(i);
        if (!list[i].isObject()) {
            item.report(QStringLiteral("a component must be an object, not %1").arg(typeName(list[i])));
            continue;
        }
        const QJsonValue type = list[i].toObject().value(QLatin1String("type"));
        // A missing type comes back undefined and is no string, so it leads to a null kind just as
        // an unknown name does.
        const ComponentKind* kind = type.isString() ? kinds.find(type.toString()) : nullptr;
        // A missing type is reported at the component, an unknown one at its "type" member.
        // Neither ends the check: the common fields are still examined below, so a bad opacity is
        // found in the same run.
        if (!kind) {
            if (!type.isString())
                item.report(QStringLiteral("a component needs a \"type\": one of ") +
                            kinds.names().join(QStringLiteral(", ")));
            else
                item.key(QStringLiteral("type"))
                    .report(QStringLiteral("unknown component type %1").arg(shownValue(type)) +
                            suggestion(type.toString(), kinds.names()));
        }
        // A kind without fields of its own (or none at all) is checked for the common ones only.
        const bool known = kind && kind->fields;
        (known ? *kind->fields : commonFields()).check(list[i], item, !known);
    }
}

// --- the fuzzer's dictionary -----------------------------------------------------------------------

namespace {
void collectWords(const Fields& fields, QStringList& out, QSet<const Fields*>& seen) {
    if (seen.contains(&fields))
        return;
    // Marked before descending, so a set that contains itself through its nested fields cannot
    // recurse forever. Sets are told apart by address.
    seen.insert(&fields);
    for (const Field* f : fields.all()) {
        f->words(out);
        if (const Fields* inner = f->nested())
            collectWords(*inner, out, seen);
    }
}
} // namespace

QByteArray fuzzDictionary(const ComponentRegistry& kinds) {
    QStringList words;
    QSet<const Fields*> seen;
    // This does not reach the kinds, because `ComponentList` reports no nested fields; the loop
    // below adds them.
    collectWords(documentFields(), words, seen);
    for (const QString& name : kinds.names()) {
        words << name;
        // A kind without fields still contributes its name.
        if (const ComponentKind* kind = kinds.find(name); kind && kind->fields)
            collectWords(*kind->fields, words, seen);
    }
    QByteArray out;
    QSet<QString> written;
    for (const QString& w : words) {
        // Shared fields turn up again in every kind that includes them, so repeats are dropped by
        // text here. The first occurrence keeps its place, and the output follows the order of
        // collection.
        if (written.contains(w))
            continue;
        written.insert(w);
        out += json::quote(w).toUtf8() + '\n';
    }
    return out;
}

} // namespace panoply::scene
