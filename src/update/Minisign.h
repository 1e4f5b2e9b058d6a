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
inline const QString kBadPublicKey = QStringLiteral(
    "the updater's public key is not a minisign public key file encoded as base64 text");
} // namespace minisign

// Whether a build's public key setting is a minisign public key file (base64 of its two lines),
// so that a broken one is reported at start, not after a whole download.
Result<Done> checkPublicKey(const QByteArray& publicKeyBase64);

// The verified trusted comment.
Result<QString> verifyMinisign(const QByteArray& publicKeyBase64, const QByteArray& signatureBase64,
                               const QByteArray& data);

// A release's trusted comment, "panoply <version> <file>" as the release tooling signs it, must
// name the release the manifest announces and the file its address names: only the installer's
// bytes are signed, so an old signed installer under a newer manifest would otherwise go back to
// that release. The version is compared by its precedence ("v1.2.3" is "1.2.3").
Result<Done> checkReleaseComment(const QString& comment, const QString& version, const QString& url);

} // namespace panoply::update
