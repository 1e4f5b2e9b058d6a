#pragma once
// Checks a minisign signature over a whole file with libsodium: the public key file and the
// signature file each given as their base64 text, as release manifests and build settings
// carry them. "Ed" signatures cover the file itself, "ED" ones its BLAKE2b-512 hash; the global
// signature covers the signature and the trusted comment.

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace panoply::update {

namespace minisign {
inline const QString kInvalidEncoding = QStringLiteral("Invalid encoding in minisign data");
inline const QString kWrongKey =
    QStringLiteral("The signature was created with a different key than the one provided");
inline const QString kFailed = QStringLiteral("The signature verification failed");
} // namespace minisign

Result<Done> verifyMinisign(const QByteArray& publicKeyBase64, const QByteArray& signatureBase64,
                            const QByteArray& data);

} // namespace panoply::update
