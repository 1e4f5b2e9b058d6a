/*
 * Seals secrets as text: a prefix, then base64 of a random nonce followed by the authenticated
 * ciphertext. One key, kept in a file and cached in the object after its first use, serves both
 * directions. Sealing may create that key, while opening only reads it, since a new key could open
 * nothing sealed before.
 */
#include "SodiumSecretProtector.h"

#include "DurableWrite.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

namespace panoply::host {

namespace {
const QString kSealedPrefix = QStringLiteral("sealed:v1:");
}

Result<QByteArray> SodiumSecretProtector::key(bool create) {
    if (!key_.isEmpty())
        return key_;
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium unavailable"));
    QFile f(keyPath_);
    if (f.exists()) {
        // A key that exists but cannot be read is an error even when creating is allowed, so it is
        // not replaced while it may still be good.
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the secret key: ") + f.errorString());
        const QByteArray k = f.readAll();
        // Only the length is checked; a wrong key of the right length shows up later, when a value
        // does not open.
        if (k.size() == crypto_secretbox_KEYBYTES)
            return key_ = k;
        if (!create)
            return fail(QStringLiteral("the secret key is damaged"));
        // Values sealed with it are lost either way; a new key lets the next save succeed.
        log::warn(log::Area::Secrets,
                  QStringLiteral("the secret key is damaged (%1 bytes); making a new one, "
                                 "stored secrets must be entered again")
                      .arg(k.size()));
    } else if (!create) {
        return fail(QStringLiteral("no secret key on this account"));
    }
    QDir().mkpath(QFileInfo(keyPath_).absolutePath());
    QByteArray k(crypto_secretbox_KEYBYTES, 0);
    randombytes_buf(k.data(), size_t(k.size()));
    // Private from the first byte on, and whole or not at all.
    auto written = writeFileAtomically(keyPath_, k, true);
    if (!written.ok())
        return fail(QStringLiteral("cannot write the secret key: ") + written.error());
    // Cached only after the write succeeded, so no value is sealed with a key that was not stored.
    return key_ = k;
}

bool SodiumSecretProtector::isProtected(const QString& stored) const {
    return stored.startsWith(kSealedPrefix);
}

Result<QString> SodiumSecretProtector::protect(const QString& plain) {
    auto k = key(true);
    if (!k.ok())
        return Error{k.error()};
    const QByteArray msg = plain.toUtf8();
    // Nonce and tag add 24 and 16 bytes: a 5-byte text gives 45 bytes, or 60 base64 characters
    // after the prefix.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), 0);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // Drawn anew for each value, because a nonce must not repeat under one key; sealing the same
    // text twice therefore gives different results.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()), nonce,
                          reinterpret_cast<const unsigned char*>(k.value().constData()));
    return kSealedPrefix + QString::fromLatin1(out.toBase64());
}

Result<QString> SodiumSecretProtector::unprotect(const QString& stored) {
    if (!isProtected(stored))
        return fail(QStringLiteral("not a protected value"));
    auto k = key(false);
    if (!k.ok())
        return Error{k.error()};
    const QByteArray box = QByteArray::fromBase64(stored.mid(kSealedPrefix.size()).toLatin1());
    // Keeps the size computed below from going negative; exactly 40 bytes is a sealed empty text.
    if (box.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return fail(QStringLiteral("protected value is damaged"));
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray plain(box.size() - int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES), 0);
    // Fails when the tag does not match, through altered bytes or another key, and no plain text
    // is returned then.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(box.size()) - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(k.value().constData())) != 0)
        return fail(QStringLiteral("protected value does not open with this account's key"));
    return QString::fromUtf8(plain);
}

} // namespace panoply::host
