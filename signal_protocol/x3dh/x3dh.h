#pragma once
// X3DH key agreement over X25519, with a separate Ed25519 identity key that signs the signed
// pre-key. Both sides derive 32 bytes:
//   HKDF-SHA-256(ikm = 32 x 0xFF || DH1 || DH2 || DH3 [|| DH4], info = "korvelin-X3DH",
//                salt = 32 zero bytes).
// Plain functions without state; any thread.

#include "crypto/primitives.h"

#include <cstdint>
#include <optional>

namespace korvelin::signal {

// The long-term identity inside the protocol.
struct ProtocolIdentityKeyPair {
    KeyPairBytes dhKeyPair;      // X25519 (IK)
    KeyPairBytes signingKeyPair; // Ed25519; privateKey is the seed

    [[nodiscard]] ProtocolIdentityKeyPair clone() const { return {dhKeyPair.clone(), signingKeyPair.clone()}; }
};

struct SignedPreKey {
    KeyPairBytes keyPair; // X25519
    Bytes signature;      // Ed25519 over the 32 public-key bytes, by the identity's signing seed
};

// A peer's published keys (made by PreKeyBundleParser). A one-time pre-key counts only when both
// its id and its public key are present; either alone is treated as no one-time key.
struct PreKeyBundle {
    Bytes identityKey;
    Bytes identitySigningKey;
    Bytes signedPreKeyPublic;
    Bytes signedPreKeySignature;
    std::optional<std::uint32_t> oneTimePreKeyId;
    std::optional<Bytes> oneTimePreKeyPublic;

    [[nodiscard]] bool hasOneTimePreKey() const { return oneTimePreKeyId && oneTimePreKeyPublic; }
};

// The initiator's part of the agreement, carried in the header of its first messages.
struct InitialMessageKeys {
    Bytes identityKey;  // IK_A
    Bytes ephemeralKey; // EK_A
    std::optional<std::uint32_t> oneTimePreKeyId;

    friend bool operator==(const InitialMessageKeys &, const InitialMessageKeys &) = default;
};

struct X3DHInitiatorResult {
    SecretBytes sharedSecret;
    InitialMessageKeys initialKeys;
};

[[nodiscard]] ProtocolIdentityKeyPair generateIdentityKeyPair();
[[nodiscard]] SignedPreKey generateSignedPreKey(const ProtocolIdentityKeyPair &identity);

// Throws InvalidPreKeyBundleException "Signed pre-key signature invalid" before any ephemeral key
// is made when the signed pre-key's signature does not verify.
[[nodiscard]] X3DHInitiatorResult x3dhInitiate(const ProtocolIdentityKeyPair &identity, const PreKeyBundle &bundle);

// oneTimePreKey: the own pair for the header's id, or null when it is not held. Throws
// InvalidPreKeyBundleException "Missing one-time pre-key for id <id>" when the header names an id
// and no pair is given.
[[nodiscard]] SecretBytes x3dhRespond(const ProtocolIdentityKeyPair &identity, const InitialMessageKeys &initialKeys,
                                      const KeyPairBytes *oneTimePreKey, const KeyPairBytes &signedPreKey);

} // namespace korvelin::signal
