#pragma once
// The cryptographic primitives of the end-to-end protocol and of the history backup, on
// OpenSSL 3 (EVP). Keys are 32-byte strings, AES-256-GCM output is the cipher text with the
// 16-byte tag appended.
//
// Every function is synchronous, keeps no state between calls besides per-thread OpenSSL
// contexts that are reused for speed, and may be called from any thread. Failures throw:
// CryptoException for wrong sizes and library errors, InvalidArgumentException and
// AuthenticationException from aesGcmDecrypt (errors/signal_errors.h).

#include "crypto/secret_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvelin::signal {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// One key pair as raw bytes. X25519: privateKey is the private scalar as generated;
// Ed25519: privateKey is the 32-byte seed.
struct KeyPairBytes {
    SecretBytes privateKey;
    Bytes publicKey;

    [[nodiscard]] KeyPairBytes clone() const { return {privateKey.clone(), publicKey}; }
};

// Secure random bytes (RAND_bytes).
void secureRandom(std::span<std::uint8_t> out);
[[nodiscard]] Bytes randomBytes(std::size_t count);

// X25519 (RFC 7748).
[[nodiscard]] KeyPairBytes x25519GenerateKeyPair();
// The public key of a 32-byte private key.
[[nodiscard]] Bytes x25519PublicKey(ByteView privateKey);
// Fails when the result is all zero (a peer key of small order), so that no caller ever keys a
// chain from a value an attacker can predict. The library computes the public key of a private
// key it imports alone, a scalar multiplication as dear as the agreement itself: where the own
// key pair is at hand, X25519PrivateKey::fromPair(pair).agree(publicKey) spares it.
[[nodiscard]] SecretBytes x25519SharedSecret(ByteView privateKey, ByteView publicKey);

// An X25519 private key parsed once for repeated agreements (the ratchet's own key pair).
// Immutable; copies share the parsed key and may agree from different threads.
class X25519PrivateKey {
public:
    X25519PrivateKey() = default;
    // The private key alone: its public key is computed on the way in (see x25519SharedSecret).
    [[nodiscard]] static X25519PrivateKey fromBytes(ByteView privateKey);
    // The private key of a pair as generated or stored, with its public key taken as it is
    // rather than computed again. Agreements use the private key alone, so the secrets are those
    // of fromBytes(pair.privateKey) whatever the pair's public key says; one of another size than
    // a key's is computed again.
    [[nodiscard]] static X25519PrivateKey fromPair(const KeyPairBytes &pair);
    // A fresh key pair; pair receives its raw bytes.
    [[nodiscard]] static X25519PrivateKey generate(KeyPairBytes &pair);

    [[nodiscard]] bool isNull() const { return !_key; }
    // Same contract as x25519SharedSecret.
    [[nodiscard]] SecretBytes agree(ByteView publicKey) const;

private:
    struct Key;
    std::shared_ptr<Key> _key;
};

// Ed25519 (RFC 8032).
[[nodiscard]] KeyPairBytes ed25519GenerateKeyPair();
[[nodiscard]] KeyPairBytes ed25519KeyPairFromSeed(ByteView seed);
[[nodiscard]] Bytes ed25519Sign(ByteView message, ByteView seed);
// False for a signature that does not match; throws for a key or signature of the wrong size.
[[nodiscard]] bool ed25519Verify(ByteView message, ByteView signature, ByteView publicKey);

// AES-256-GCM with a 32-byte key and a 12-byte nonce; aad may be empty.
// Result: ciphertext (as long as the plaintext) followed by the 16-byte tag.
[[nodiscard]] Bytes aesGcmEncrypt(ByteView key, ByteView plaintext, ByteView nonce, ByteView aad = {});
// Input: ciphertext followed by the tag. Fewer than 16 bytes fail at once with
// InvalidArgumentException "cipherText too short for GCM tag"; a tag that does not verify fails
// with AuthenticationException and releases no plaintext.
[[nodiscard]] Bytes aesGcmDecrypt(ByteView key, ByteView cipherText, ByteView nonce, ByteView aad = {});

// HKDF (RFC 5869) with HMAC-SHA-256; an empty salt means 32 zero bytes. length <= 255 * 32.
[[nodiscard]] SecretBytes hkdfSha256(ByteView ikm, ByteView info, std::size_t length, ByteView salt);

// The two HKDF outputs of one input key material under the same salt, computed with one
// extract step: exactly hkdfSha256(ikm, infoA, 32, salt) and hkdfSha256(ikm, infoB, 32, salt).
void hkdfSha256Pair(ByteView ikm, ByteView salt, ByteView infoA, ByteView infoB, SecretBytes &outA,
                    SecretBytes &outB);

[[nodiscard]] SecretBytes hmacSha256(ByteView key, ByteView data);
[[nodiscard]] std::array<std::uint8_t, 32> sha256(ByteView data);

} // namespace korvelin::signal
