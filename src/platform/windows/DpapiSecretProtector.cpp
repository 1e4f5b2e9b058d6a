/*
 * Makes storable text out of the byte sealing that platform::protectForUser offers. protect goes
 * from UTF-8 through sealing and base64 to a prefixed string, and unprotect takes the same steps
 * backwards; a refusal by the platform becomes an error result.
 */
#include "DpapiSecretProtector.h"

#include "SecretProtection.h"

namespace panoply::host {

namespace {
const QString kDpapiPrefix = QStringLiteral("dpapi:v1:");
}

Result<QString> DpapiSecretProtector::protect(const QString& plain) {
    const QByteArray bytes = plain.toUtf8();
    auto sealed = platform::protectForUser(std::string(bytes.constData(), size_t(bytes.size())));
    if (!sealed)
        return fail(QStringLiteral("the data protection service refused"));
    return kDpapiPrefix +
           QString::fromLatin1(QByteArray(sealed->data(), qsizetype(sealed->size())).toBase64());
}

bool DpapiSecretProtector::isProtected(const QString& stored) const {
    return stored.startsWith(kDpapiPrefix);
}

Result<QString> DpapiSecretProtector::unprotect(const QString& stored) {
    const QByteArray box = QByteArray::fromBase64(stored.mid(kDpapiPrefix.size()).toLatin1());
    // Sealed bytes may contain zeros, so the length goes along with the pointer.
    auto plain = platform::unprotectForUser(std::string(box.constData(), size_t(box.size())));
    if (!plain)
        return fail(QStringLiteral("protected value does not open for this account"));
    return QString::fromUtf8(plain->data(), qsizetype(plain->size()));
}

} // namespace panoply::host
