#pragma once
// The key and body encryption shared by the history backup and the draft synchronisation.
//
// Every device of an account derives the same key from the account's password and user name,
// so the derivation, its salt and info, the nonce size and the byte form of the output are a
// format that other devices read: none of it may change. Stateless; any thread.

#include "crypto/primitives.h"
#include "crypto/secret_bytes.h"

#include <QString>

#include <string_view>

namespace korvelin {

// The fixed HKDF salt, the same on every device and for every account.
inline constexpr std::string_view kHistoryBackupSalt = "quillon-tapestry-fernow-w2";

struct EncryptedBody {
    signal::Bytes ciphertext; // AES-256-GCM cipher text followed by the 16-byte tag
    signal::Bytes nonce;      // 12 random bytes
};

class HistoryBackupCrypto {
public:
    // HKDF-SHA-256 over the UTF-8 password, info = the UTF-8 user name exactly as given (not
    // normalised: "Anna" and "anna" give different keys), 32 bytes, the fixed salt.
    [[nodiscard]] static signal::SecretBytes deriveBackupKey(const QString &password, const QString &username);

    // Encrypts under a fresh random nonce, without associated data.
    [[nodiscard]] static EncryptedBody encryptBody(signal::ByteView key, signal::ByteView plaintext);

    // Throws (signal::CryptoException and its kinds) for a wrong size, a wrong key or a tampered
    // nonce, cipher text or tag; releases no plaintext then.
    [[nodiscard]] static signal::Bytes decryptBody(signal::ByteView key, signal::ByteView nonce,
                                                   signal::ByteView ciphertext);
};

} // namespace korvelin
