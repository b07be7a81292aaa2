/*
 * Derives a backup key from password and user name with HKDF-SHA256 and encrypts bodies under it
 * with AES-GCM. No state is kept: the caller holds the key and passes the nonce from encryptBody()
 * back to decryptBody().
 */
#include "services/history_backup_crypto.h"

#include "crypto/secret_bytes.h"

#include <QByteArray>

namespace korvelin {

namespace {
// The password's UTF-8 form as a secret; the temporary QByteArray is wiped before it is freed.
signal::SecretBytes utf8Secret(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    signal::SecretBytes secret(signal::asBytes(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
    signal::secureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}
} // namespace

signal::SecretBytes HistoryBackupCrypto::deriveBackupKey(const QString &password, const QString &username)
{
    const signal::SecretBytes ikm = utf8Secret(password);
    const QByteArray info = username.toUtf8();
    // The user name enters byte for byte as the info, so one password gives "Ann" and "ann"
    // different keys.
    return signal::hkdfSha256(ikm.view(),
                              signal::asBytes(std::string_view(info.constData(), static_cast<std::size_t>(info.size()))),
                              signal::kKeySize, signal::asBytes(kHistoryBackupSalt));
}

EncryptedBody HistoryBackupCrypto::encryptBody(signal::ByteView key, signal::ByteView plaintext)
{
    EncryptedBody out;
    // A nonce repeated under one key breaks GCM, so each body draws a fresh one.
    out.nonce = signal::randomBytes(signal::kGcmNonceSize);
    out.ciphertext = signal::aesGcmEncrypt(key, plaintext, out.nonce);
    return out;
}

signal::Bytes HistoryBackupCrypto::decryptBody(signal::ByteView key, signal::ByteView nonce,
                                               signal::ByteView ciphertext)
{
    // The callee takes the ciphertext before the nonce; both are ByteViews, so a swap would still
    // compile.
    return signal::aesGcmDecrypt(key, ciphertext, nonce);
}

} // namespace korvelin
