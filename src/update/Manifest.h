#pragma once
// The release manifest an update endpoint answers with: its rules, and the choice of the entry
// for this platform.

#include "Result.h"
#include "SemVer.h"

#include <QJsonObject>
#include <QStringList>

#include <map>
#include <optional>

namespace panoply::update {

struct PlatformEntry {
    QString url;
    QString signature;
};

struct Release {
    SemVer version;
    QString notes;
    QString pubDate;                            // as written; checked to be RFC 3339
    std::optional<PlatformEntry> single;        // a single-platform manifest's url and signature
    std::map<QString, PlatformEntry> platforms; // a multi-platform manifest's entries
    QJsonObject raw;
};

// An invalid manifest gives the reason (the next endpoint is then tried).
Result<Release> parseManifest(const QJsonValue& json);

// The entry for this platform: the single one, or the first of `keys` in `platforms`.
Result<PlatformEntry> entryFor(const Release& release, const QStringList& keys);

// The keys looked up, in order: target-arch-kind (when the kind is known), then target-arch.
QStringList platformKeys(const QString& target, const QString& arch, const QString& bundleType);

} // namespace panoply::update
