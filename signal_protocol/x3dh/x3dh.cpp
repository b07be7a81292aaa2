/*
 * Derives the same 32-byte secret on both sides by feeding three or four X25519 outputs through
 * one HKDF step. The initiator checks the bundle's signature, makes an ephemeral key and returns
 * the secret with a header; the responder rebuilds the same outputs from that header and its own
 * private keys. Both list them to kdf in the same order, and the one-time id in the header settles
 * whether the fourth takes part.
 */
#include "x3dh/x3dh.h"

#include "errors/signal_errors.h"

#include <cstring>
#include <string>

namespace korvelin::signal {
namespace {

constexpr std::size_t kPrefixSize = 32;
const char kInfo[] = "korvelin-X3DH";

SecretBytes kdf(std::initializer_list<const SecretBytes *> dhs)
{
    // With three outputs the input is 32 + 3 * 32 = 128 bytes, with four 160.
    SecretBytes ikm(kPrefixSize + dhs.size() * kKeySize);
    std::memset(ikm.data(), 0xFF, kPrefixSize);
    std::size_t offset = kPrefixSize;
    for (const SecretBytes *dh : dhs) {
        // Copies exactly kKeySize bytes, so each output must hold at least that many.
        std::memcpy(ikm.data() + offset, dh->data(), kKeySize);
        offset += kKeySize;
    }
    static const std::uint8_t salt[32] = {};
    // The info string goes in without its terminating zero: sizeof is 14, the text 13 bytes.
    // Counting the zero would change every secret.
    return hkdfSha256(ikm, asBytes(std::string_view(kInfo, sizeof kInfo - 1)), 32, salt);
}

} // namespace

ProtocolIdentityKeyPair generateIdentityKeyPair()
{
    KeyPairBytes dh = x25519GenerateKeyPair();
    KeyPairBytes signing = ed25519GenerateKeyPair();
    return {std::move(dh), std::move(signing)};
}

SignedPreKey generateSignedPreKey(const ProtocolIdentityKeyPair &identity)
{
    KeyPairBytes pair = x25519GenerateKeyPair();
    // Signed before the pair is moved into the result, while its keys are still in place.
    Bytes signature = ed25519Sign(pair.publicKey, identity.signingKeyPair.privateKey);
    return {std::move(pair), std::move(signature)};
}

X3DHInitiatorResult x3dhInitiate(const ProtocolIdentityKeyPair &identity, const PreKeyBundle &bundle)
{
    if (!ed25519Verify(bundle.signedPreKeyPublic, bundle.signedPreKeySignature, bundle.identitySigningKey))
        throw InvalidPreKeyBundleException("Signed pre-key signature invalid");

    KeyPairBytes ephemeralPair;
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate(ephemeralPair);
    const SecretBytes dh1 = X25519PrivateKey::fromPair(identity.dhKeyPair).agree(bundle.signedPreKeyPublic);
    const SecretBytes dh2 = ephemeral.agree(bundle.identityKey);
    const SecretBytes dh3 = ephemeral.agree(bundle.signedPreKeyPublic);

    InitialMessageKeys initial{identity.dhKeyPair.publicKey, ephemeralPair.publicKey, std::nullopt};
    if (bundle.hasOneTimePreKey()) {
        const SecretBytes dh4 = ephemeral.agree(*bundle.oneTimePreKeyPublic);
        initial.oneTimePreKeyId = bundle.oneTimePreKeyId;
        return {kdf({&dh1, &dh2, &dh3, &dh4}), std::move(initial)};
    }
    // An id without its key (or a key without its id) is no one-time pre-key: the header then
    // names none, so the responder also leaves DH4 out and both secrets agree.
    return {kdf({&dh1, &dh2, &dh3}), std::move(initial)};
}

SecretBytes x3dhRespond(const ProtocolIdentityKeyPair &identity, const InitialMessageKeys &initialKeys,
                        const KeyPairBytes *oneTimePreKey, const KeyPairBytes &signedPreKey)
{
    const X25519PrivateKey spk = X25519PrivateKey::fromPair(signedPreKey);
    // Each output matches the initiator's of the same number with private and public halves
    // swapped: here the own signed pre-key meets the peer's identity key.
    const SecretBytes dh1 = spk.agree(initialKeys.identityKey);
    const SecretBytes dh2 = X25519PrivateKey::fromPair(identity.dhKeyPair).agree(initialKeys.ephemeralKey);
    const SecretBytes dh3 = spk.agree(initialKeys.ephemeralKey);
    // The header decides, not the pointer: a pair passed along with a header that names no id is
    // ignored.
    if (!initialKeys.oneTimePreKeyId)
        return kdf({&dh1, &dh2, &dh3});
    if (!oneTimePreKey)
        throw InvalidPreKeyBundleException("Missing one-time pre-key for id " +
                                           std::to_string(*initialKeys.oneTimePreKeyId));
    const SecretBytes dh4 = X25519PrivateKey::fromPair(*oneTimePreKey).agree(initialKeys.ephemeralKey);
    return kdf({&dh1, &dh2, &dh3, &dh4});
}

} // namespace korvelin::signal
