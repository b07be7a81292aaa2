#pragma once
// The Double Ratchet over X25519, HKDF-SHA-256 and AES-256-GCM.
//
//   KDF_RK(rk, dh)  = HKDF(ikm = dh, info = "korvelin-rk", 64 bytes, salt = rk) -> (rk', ck)
//   KDF_CK(ck)      = HKDF(ck, info 0x01, salt 0^32) -> message key,
//                     HKDF(ck, info 0x02, salt 0^32) -> next chain key
//   message         = dh (32) || pn (4, BE) || n (4, BE) || nonce (12) || ciphertext || tag (16),
//                     the first 40 bytes being the associated data of the encryption.
//
// A DoubleRatchet is a value owned by its session; it is not thread-safe. decrypt() is
// all-or-nothing: any failure (too short, too many skipped keys, a forged or repeated message)
// leaves every field exactly as it was, so a bad message never disturbs later ones.

#include "crypto/primitives.h"

#include "util/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvelin::signal {

struct RatchetMessage {
    static constexpr std::size_t kHeaderSize = 40;
    static constexpr std::size_t kMinPayloadSize = kGcmNonceSize + kGcmTagSize;

    Bytes dh;
    std::uint32_t pn = 0;
    std::uint32_t n = 0;
    Bytes payload; // nonce || ciphertext || tag

    [[nodiscard]] Bytes header() const;
    [[nodiscard]] Bytes serialize() const;
    // Throws SignalException "RatchetMessage too short" below 40 bytes.
    [[nodiscard]] static RatchetMessage deserialize(ByteView bytes);
};

class DoubleRatchet {
public:
    // Message keys skipped within one chain step.
    static constexpr std::int64_t kMaxSkipPerStep = 1000;
    // Skipped keys kept in total; beyond it the oldest are dropped, so a peer (or an attacker
    // replaying headers) cannot grow a session's stored state without bound.
    static constexpr std::size_t kMaxSkippedTotal = 2000;

    DoubleRatchet(DoubleRatchet &&) noexcept = default;
    DoubleRatchet &operator=(DoubleRatchet &&) noexcept = default;

    // The initiator, after x3dhInitiate.
    [[nodiscard]] static DoubleRatchet initAlice(ByteView sharedSecret, ByteView peerSignedPreKeyPublic);
    // The responder, after x3dhRespond; it has no sending chain until it decrypted a message.
    [[nodiscard]] static DoubleRatchet initBob(ByteView sharedSecret, const KeyPairBytes &signedPreKeyPair);

    // A deliberate, independent copy (secrets included).
    [[nodiscard]] DoubleRatchet clone() const;

    // Throws SignalException "No sending chain established yet" without a sending chain.
    [[nodiscard]] RatchetMessage encrypt(ByteView plaintext);
    [[nodiscard]] Bytes decrypt(const RatchetMessage &message);

    // The stored form: {"dhsPriv","dhsPub","dhr","rk","cks","ckr","ns","nr","pn","skipped"}.
    [[nodiscard]] Json toJson() const;
    // Throws SignalException for a stored form that cannot be a ratchet.
    [[nodiscard]] static DoubleRatchet fromJson(const Json &object);

    // Skip id: the ratchet key as 64 lower-case hex digits, ":", the message number in decimal.
    [[nodiscard]] static std::string skipId(ByteView dh, std::uint32_t n);

    [[nodiscard]] bool hasSendingChain() const { return !_cks.empty(); }
    [[nodiscard]] std::size_t skippedCount() const { return _skipped.size(); }
    [[nodiscard]] bool hasSkipped(const std::string &id) const { return _skipped.contains(id); }
    [[nodiscard]] std::uint32_t sendCount() const { return _ns; }
    [[nodiscard]] std::uint32_t receiveCount() const { return _nr; }
    [[nodiscard]] std::uint32_t previousCount() const { return _pn; }
    [[nodiscard]] const Bytes &ratchetPublicKey() const { return _dhs.publicKey; }

private:
    DoubleRatchet() = default;

    struct Skipped {
        SecretBytes key;
        std::uint64_t order = 0;
    };

    const X25519PrivateKey &dhsKey() const;
    void addSkipped(std::string id, SecretBytes key);

    KeyPairBytes _dhs;
    mutable X25519PrivateKey _dhsKey; // parsed from _dhs on first use
    std::optional<Bytes> _dhr;
    SecretBytes _rk;
    SecretBytes _cks; // empty: none
    SecretBytes _ckr; // empty: none
    std::uint32_t _ns = 0;
    std::uint32_t _nr = 0;
    std::uint32_t _pn = 0;
    std::map<std::string, Skipped> _skipped;
    std::map<std::uint64_t, std::string> _skippedOrder; // oldest first
    std::uint64_t _nextOrder = 0;
};

} // namespace korvelin::signal
