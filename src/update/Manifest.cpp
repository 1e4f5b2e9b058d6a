/*
 * Turns an update endpoint's JSON answer into a checked Release and finds the download for one
 * platform in it. parseManifest stops with a reason at the first bad field, so a caller gets
 * either a manifest that passed every check or an error. Both manifest shapes, one entry or a map
 * of platforms, go through entryOf and so obey the same rules. entryFor then searches the Release
 * with an ordered key list such as platformKeys builds. The signature is only carried along here,
 * not verified.
 */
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

// A scheme is required: "setup.exe" and "//host/setup.exe" are both refused.
bool isUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.isRelative();
}

// `where` is added to each message to name the platform; it is empty for a single-platform
// manifest.
Result<PlatformEntry> entryOf(const QJsonObject& o, const QString& where) {
    const QJsonValue url = o.value(QLatin1String("url"));
    const QJsonValue signature = o.value(QLatin1String("signature"));
    // A JSON null counts as a missing field, not as one of the wrong type.
    if (url.isUndefined() || url.isNull())
        return fail(QStringLiteral("the `url` field was not set on the updater response") + where);
    if (!url.isString() || !isUrl(url.toString()))
        return fail(QStringLiteral("invalid value for `url`: not a URL") + where);
    if (signature.isUndefined() || signature.isNull())
        return fail(QStringLiteral("the `signature` field was not set on the updater response") + where);
    if (!signature.isString())
        return fail(QStringLiteral("invalid type for `signature`: expected a string") + where);
    return PlatformEntry{url.toString(), signature.toString()};
}

} // namespace

Result<Release> parseManifest(const QJsonValue& json) {
    if (!json.isObject())
        return fail(QStringLiteral("the updater response is not a JSON object"));
    const QJsonObject o = json.toObject();
    Release r;
    r.raw = o;
    QJsonValue version = o.value(QLatin1String("version"));
    // Only an absent `version` falls back to `name`; a null or a number there fails below.
    if (version.isUndefined())
        version = o.value(QLatin1String("name"));
    if (!version.isString())
        return fail(QStringLiteral("the `version` field was not set on the updater response"));
    const auto parsed = SemVer::parse(version.toString());
    if (!parsed)
        return fail(QStringLiteral("invalid value for `version`: \"%1\" is not a semantic version")
                        .arg(version.toString()));
    r.version = *parsed;
    if (const QJsonValue notes = o.value(QLatin1String("notes")); notes.isString())
        r.notes = notes.toString();
    else if (!notes.isUndefined() && !notes.isNull())
        return fail(QStringLiteral("invalid type for `notes`: expected a string"));
    if (const QJsonValue date = o.value(QLatin1String("pub_date")); !date.isUndefined() && !date.isNull()) {
        // A date that is no string yields an error text as well, so both cases share the message
        // below.
        const auto error = date.isString() ? rfc3339Error(date.toString()) : QStringLiteral("not a string");
        if (error)
            return fail(QStringLiteral("invalid value for `pub_date`: ") + *error);
        r.pubDate = date.toString();
    }
    const QJsonValue platforms = o.value(QLatin1String("platforms"));
    // Without `platforms`, the url and signature are read from the top level of the manifest.
    if (platforms.isUndefined() || platforms.isNull()) {
        auto entry = entryOf(o, QString());
        if (!entry.ok())
            return fail(entry.error());
        r.single = entry.value();
        return r;
    }
    if (!platforms.isObject())
        return fail(QStringLiteral("invalid type for `platforms`: expected an object"));
    const QJsonObject map = platforms.toObject();
    // One bad entry refuses the whole manifest, whichever platform it is for. An empty object
    // passes, and entryFor then finds nothing.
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
    // The order of `keys` decides, not that of the map, so the more specific key has to come
    // first.
    for (const QString& key : keys)
        if (auto it = release.platforms.find(key); it != release.platforms.end())
            return it->second;
    return fail(QStringLiteral("none of the platforms %1 was found in the response's `platforms` object")
                    .arg(QLatin1String("`") + keys.join(QStringLiteral("`, `")) + QLatin1String("`")));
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
