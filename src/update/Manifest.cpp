#include "Manifest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include <map>

namespace panoply::update {

namespace {

// Gives the reason for a refusal, nullopt when the text is good. The pattern checks the form and
// Qt the calendar: 2024-02-30T10:00:00Z fits the pattern but is no real date.
std::optional<QString> rfc3339Error(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt ](\\d{2}):(\\d{2}):(\\d{2})(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})$"));
    if (!re.match(text).hasMatch())
        return QStringLiteral("\"%1\" is not an RFC 3339 date and time").arg(text);
    QString iso = text;
    // Qt gets a single spelling, with upper-case T and Z; the pattern lets at most one blank
    // through, so no other character is touched.
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    if (!QDateTime::fromString(iso.toUpper(), Qt::ISODateWithMs).isValid())
        return QStringLiteral("\"%1\" is not a valid date and time").arg(text);
    return std::nullopt;
}

std::optional<QString> urlError(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.isRelative())
        return std::nullopt;
    return QStringLiteral("not a URL");
}

std::optional<QString> semVerError(const QString& text) {
    if (SemVer::parse(text))
        return std::nullopt;
    return QStringLiteral("\"%1\" is not a semantic version").arg(text);
}

// A text field of the manifest, declared once: its name (and the other it may go by), whether it
// must be there, and what its value must be. One reading words every refusal alike.
struct TextField {
    const char* name;
    const char* alias = nullptr;
    bool required = false;
    std::optional<QString> (*invalid)(const QString&) = nullptr;
};
const TextField kVersion{"version", "name", true, semVerError};
const TextField kNotes{"notes"};
const TextField kPubDate{"pub_date", nullptr, false, rfc3339Error};
const TextField kUrl{"url", nullptr, true, urlError};
const TextField kSignature{"signature", nullptr, true};
// The object of the platform entries, by platform key.
const char* const kPlatforms = "platforms";

// The field's text; none when an optional field is absent or null. `where` ends each refusal.
Result<std::optional<QString>> read(const QJsonObject& o, const TextField& f, const QString& where = {}) {
    QJsonValue v = o.value(QLatin1String(f.name));
    if (v.isUndefined() && f.alias)
        v = o.value(QLatin1String(f.alias));
    const QString name = QLatin1String(f.name);
    if (v.isUndefined() || v.isNull()) {
        if (f.required)
            return fail(QStringLiteral("the `%1` field was not set on the updater response").arg(name) +
                        where);
        return std::optional<QString>();
    }
    if (!v.isString())
        return fail(QStringLiteral("invalid type for `%1`: expected a string").arg(name) + where);
    if (f.invalid)
        if (const auto error = f.invalid(v.toString()))
            return fail(QStringLiteral("invalid value for `%1`: ").arg(name) + *error + where);
    return std::optional<QString>(v.toString());
}

Result<PlatformEntry> entryOf(const QJsonObject& o, const QString& where) {
    const auto url = read(o, kUrl, where);
    if (!url.ok())
        return fail(url.error());
    const auto signature = read(o, kSignature, where);
    if (!signature.ok())
        return fail(signature.error());
    return PlatformEntry{*url.value(), *signature.value()};
}

} // namespace

Result<Release> parseManifest(const QJsonValue& json) {
    if (!json.isObject())
        return fail(QStringLiteral("the updater response is not a JSON object"));
    const QJsonObject o = json.toObject();
    Release r;
    r.raw = o;
    const auto version = read(o, kVersion);
    if (!version.ok())
        return fail(version.error());
    r.version = *SemVer::parse(*version.value());
    const auto notes = read(o, kNotes);
    if (!notes.ok())
        return fail(notes.error());
    r.notes = notes.value().value_or(QString());
    const auto date = read(o, kPubDate);
    if (!date.ok())
        return fail(date.error());
    r.pubDate = date.value().value_or(QString());
    const QJsonValue platforms = o.value(QLatin1String(kPlatforms));
    if (platforms.isUndefined() || platforms.isNull()) {
        auto entry = entryOf(o, QString());
        if (!entry.ok())
            return fail(entry.error());
        r.single = entry.value();
        return r;
    }
    if (!platforms.isObject())
        return fail(
            QStringLiteral("invalid type for `%1`: expected an object").arg(QLatin1String(kPlatforms)));
    const QJsonObject map = platforms.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isObject())
            return fail(
                QStringLiteral("invalid type for the platform `%1`: expected an object").arg(it.key()));
        auto entry = entryOf(it.value().toObject(), QStringLiteral(" (platform `%1`)").arg(it.key()));
        if (!entry.ok())
            return fail(entry.error());
        r.platforms[it.key()] = entry.value();
    }
    return r;
}

Result<PlatformEntry> entryFor(const Release& release, const QStringList& keys) {
    if (release.single)
        return *release.single;
    for (const QString& key : keys)
        if (auto it = release.platforms.find(key); it != release.platforms.end())
            return it->second;
    return fail(QStringLiteral("none of the platforms %1 was found in the response's `%2` object")
                    .arg(QLatin1String("`") + keys.join(QStringLiteral("`, `")) + QLatin1String("`"),
                         QLatin1String(kPlatforms)));
}

QStringList platformKeys(const QString& target, const QString& arch, const QString& bundleType) {
    QStringList keys;
    // "windows", "x86_64" and "msi" give "windows-x86_64-msi", then "windows-x86_64"; an empty or
    // "unknown" kind leaves just the second.
    if (!bundleType.isEmpty() && bundleType != QLatin1String("unknown"))
        keys << target + QLatin1Char('-') + arch + QLatin1Char('-') + bundleType;
    keys << target + QLatin1Char('-') + arch;
    return keys;
}

} // namespace panoply::update
