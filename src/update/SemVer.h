#pragma once
// Semantic Versioning 2.0.0: parsing (leading "v" removed) and precedence, with the build
// metadata as the last tie-break.

#include <QString>
#include <QStringList>

#include <optional>

namespace panoply::update {

struct SemVer {
    quint64 major = 0, minor = 0, patch = 0;
    QStringList pre;   // pre-release identifiers; empty: a release
    QStringList build; // build metadata identifiers

    static std::optional<SemVer> parse(QString text);
    QString toString() const;
};

// <0, 0 or >0 as a is older than, the same as or newer than b.
int compare(const SemVer& a, const SemVer& b);

} // namespace panoply::update
