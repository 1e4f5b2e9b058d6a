/*
 * Decides whether a downloaded file carries a good minisign signature, and whether the signed
 * comment names the expected release. verifyMinisign unpacks the key and the signature file,
 * compares their key ids, then checks the signature over the data and the global one over the
 * comment. The comment it returns is what checkReleaseComment expects, so verification has to come
 * first: checkReleaseComment does no cryptography itself. Key parsing is shared with
 * checkPublicKey, so a key refused there is refused in verification too.
 */
#include "Minisign.h"

#include "SemVer.h"

#include <QList>
#include <QStringDecoder>
#include <QUrl>

#include <sodium.h>

namespace panoply::update {

namespace {

constexpr qsizetype kKeyIdBytes = 8;

// Blanks and line ends around the text are trimmed first, because strict decoding refuses
// characters outside the alphabet.
std::optional<QByteArray> base64(const QByteArray& text) {
    auto r = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return *r;
}

// The lines of a decoded key or signature file, without line ends.
QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
    }
    // A final line end would leave an empty last line, and keyOf takes the last line as the key.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The key file: an untrusted comment, then "Ed", the key id and the Ed25519 key.
std::optional<QByteArray> keyOf(const QByteArray& publicKeyBase64) {
    const auto keyFile = base64(publicKeyBase64);
    if (!keyFile)
        return std::nullopt;
    const QList<QByteArray> keyLines = linesOf(*keyFile);
    const auto key = keyLines.isEmpty() ? std::nullopt : base64(keyLines.last());
    // 2 algorithm bytes, 8 of key id and 32 of key make 42. The comment line is not looked at.
    if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !key->startsWith("Ed"))
        return std::nullopt;
    return key;
}

} // namespace

Result<Done> checkPublicKey(const QByteArray& publicKeyBase64) {
    if (!keyOf(publicKeyBase64))
        return fail(minisign::kBadPublicKey);
    return Done{};
}

Result<QString> verifyMinisign(const QByteArray& publicKeyBase64, const QByteArray& signatureBase64,
                               const QByteArray& data) {
    // sodium_init gives 1 when the library is already running, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium could not start"));

    const auto key = keyOf(publicKeyBase64);
    if (!key)
        return fail(minisign::kInvalidEncoding);

    const auto sigFile = base64(signatureBase64);
    if (!sigFile)
        return fail(minisign::kInvalidEncoding);
    // The decoded text is thrown away; the conversion to QString is what runs the decoder, and
    // hasError() has nothing to report before that.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(*sigFile));
    if (utf8.hasError())
        return fail(QStringLiteral("The signature %1 is not valid UTF-8: it must be the contents of the "
                                   "release tooling's .sig file, encoded as base64 text")
                        .arg(QString::fromLatin1(signatureBase64.left(40))));
    const QList<QByteArray> lines = linesOf(*sigFile);
    static const QByteArray kTrusted = "trusted comment: ";
    // The four lines are an untrusted comment, the signature, the trusted comment and the global
    // signature. The count is checked first, so the indexing below stays in range.
    if (lines.size() < 4 || !lines[2].startsWith(kTrusted))
        return fail(minisign::kInvalidEncoding);
    const auto sig = base64(lines[1]);
    const auto global = base64(lines[3]);
    // The signature line holds 2 + 8 + 64 = 74 bytes, the global signature just 64. The lengths
    // must be settled before the raw pointers below are formed.
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return fail(minisign::kInvalidEncoding);
    const QByteArray algorithm = sig->left(2);
    if (algorithm != "Ed" && algorithm != "ED")
        return fail(minisign::kInvalidEncoding);
    // The id only tells a wrong key from a damaged file; the proof is in the signature checks
    // below.
    if (sig->mid(2, kKeyIdBytes) != key->mid(2, kKeyIdBytes))
        return fail(minisign::kWrongKey);

    // Both pointers skip the 10 bytes of algorithm and key id, and point into `key` and `sig`,
    // which must stay unchanged while they are used.
    const auto* pk = reinterpret_cast<const unsigned char*>(key->constData() + 2 + kKeyIdBytes);
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->constData() + 2 + kKeyIdBytes);
    // Resizing `message` detaches it from `data`, so the hash still reads the whole original file
    // while writing its 64 bytes here.
    QByteArray message = data;
    if (algorithm == "ED") { // prehashed
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), crypto_generichash_BYTES_MAX,
                           reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                           nullptr, 0);
    }
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.constData()),
                                    quint64(message.size()), pk) != 0)
        return fail(minisign::kFailed);
    // The trusted comment is bound to the signature by the global signature.
    const QByteArray signed_ = sig->mid(2 + kKeyIdBytes) + lines[2].mid(kTrusted.size());
    // The signed bytes are the 64 of the first signature followed by the comment without its
    // prefix, so a comment moved over from another signature fails.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->constData()),
                                    reinterpret_cast<const unsigned char*>(signed_.constData()),
                                    quint64(signed_.size()), pk) != 0)
        return fail(minisign::kFailed);
    return QString::fromUtf8(lines[2].mid(kTrusted.size()));
}

Result<Done> checkReleaseComment(const QString& comment, const QString& version, const QString& url) {
    // Splitting at each blank means that a doubled blank, or a blank in the file name, gives more
    // than three parts and is refused.
    const QStringList parts = comment.split(QLatin1Char(' '));
    const QString file = QUrl(url).fileName();
    const auto signedVersion = parts.size() == 3 ? SemVer::parse(parts[1]) : std::nullopt;
    const auto announced = SemVer::parse(version);
    // The count is tested first, so parts[0] and parts[2] are not read from a shorter list.
    if (parts.size() != 3 || parts[0] != QLatin1String("panoply") || !signedVersion || !announced ||
        compare(*signedVersion, *announced) != 0 || parts[2] != file)
        return fail(QStringLiteral("the installer is signed as \"%1\", not as panoply %2 %3")
                        .arg(comment.left(200), version, file));
    return Done{};
}

} // namespace panoply::update
