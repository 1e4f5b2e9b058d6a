/*
 * Reads, writes and orders semantic versions. parse accepts a text only as a whole and splits it
 * into three numbers and two identifier lists, which toString joins again. compare goes through
 * the same parts from the most to the least significant, and the first difference decides. It
 * relies on the form that parse has checked.
 */
#include "SemVer.h"

#include <QRegularExpression>

namespace panoply::update {

namespace {

bool numeric(const QString& id) {
    for (const QChar c : id)
        if (!c.isDigit())
            return false;
    return !id.isEmpty();
}

// Identifiers: numeric ones by value and below alphanumeric ones, which compare as ASCII; a
// shorter list that is a prefix of a longer one comes first.
int compareIds(const QStringList& a, const QStringList& b) {
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool an = numeric(a[i]), bn = numeric(b[i]);
        // Numbers are compared without conversion, so their length cannot overflow: 10 is above 9
        // by its length, 12 above 11 by its text.
        if (an && bn) {
            const qsizetype la = a[i].size(), lb = b[i].size(); // no leading zeros: longer is larger
            if (la != lb)
                return la < lb ? -1 : 1;
        } else if (an != bn) {
            return an ? -1 : 1;
        }
        if (const int c = QString::compare(a[i], b[i], Qt::CaseSensitive); c != 0)
            return c < 0 ? -1 : 1;
    }
    // All shared identifiers are equal here, so "rc" comes before "rc.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

std::optional<SemVer> SemVer::parse(QString text) {
    // Every leading "v" goes, so "vv1.2.3" reads as 1.2.3.
    while (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    static const QRegularExpression re(QStringLiteral(
        "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)"
        "(?:-((?:0|[1-9]\\d*|\\d*[A-Za-z-][0-9A-Za-z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
        "(?:\\+([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    SemVer v;
    bool ok1 = false, ok2 = false, ok3 = false;
    v.major = m.captured(1).toULongLong(&ok1);
    v.minor = m.captured(2).toULongLong(&ok2);
    v.patch = m.captured(3).toULongLong(&ok3);
    // The pattern does not limit the number of digits; a value beyond 64 bits fails here.
    if (!ok1 || !ok2 || !ok3)
        return std::nullopt;
    // "1.2.3-rc.1+b5" gives pre {"rc", "1"} and build {"b5"}.
    if (m.hasCaptured(4) && !m.captured(4).isEmpty())
        v.pre = m.captured(4).split(QLatin1Char('.'));
    if (m.hasCaptured(5) && !m.captured(5).isEmpty())
        v.build = m.captured(5).split(QLatin1Char('.'));
    return v;
}

QString SemVer::toString() const {
    QString s = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (!pre.isEmpty())
        s += QLatin1Char('-') + pre.join(QLatin1Char('.'));
    if (!build.isEmpty())
        s += QLatin1Char('+') + build.join(QLatin1Char('.'));
    return s;
}

int compare(const SemVer& a, const SemVer& b) {
    for (const auto& [x, y] :
         {std::pair(a.major, b.major), std::pair(a.minor, b.minor), std::pair(a.patch, b.patch)})
        if (x != y)
            return x < y ? -1 : 1;
    // A release is above its own pre-releases.
    if (a.pre.isEmpty() != b.pre.isEmpty())
        return a.pre.isEmpty() ? 1 : -1;
    // Both lists are empty or both filled by now; compareIds alone would put a release below its
    // pre-releases.
    if (const int c = compareIds(a.pre, b.pre); c != 0)
        return c;
    // The build decides last, so 1.2.3 is below 1.2.3+1.
    return compareIds(a.build, b.build);
}

} // namespace panoply::update
