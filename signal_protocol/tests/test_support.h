#pragma once
// Small helpers for the protocol tests: hex in and out, so vectors read as in their RFCs.

#include "crypto/secret_bytes.h"

#include <QByteArray>

namespace korvelin::signal::test {

inline Bytes fromHex(const char *hex)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(hex));
    return Bytes(raw.begin(), raw.end());
}

inline QByteArray hex(ByteView bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex();
}

inline Bytes flipped(ByteView bytes, std::size_t index, std::uint8_t mask = 0x01)
{
    Bytes out(bytes.begin(), bytes.end());
    out[index] ^= mask;
    return out;
}

} // namespace korvelin::signal::test

#include "x3dh/x3dh.h"

namespace korvelin::signal::test {

// A responder's key material and the bundle it would publish.
struct Responder {
    ProtocolIdentityKeyPair identity = generateIdentityKeyPair();
    SignedPreKey signedPreKey = generateSignedPreKey(identity);
    KeyPairBytes oneTimePreKey = x25519GenerateKeyPair();
    std::uint32_t oneTimePreKeyId = 5;

    [[nodiscard]] PreKeyBundle bundle(bool withOneTimeKey) const
    {
        PreKeyBundle b{identity.dhKeyPair.publicKey, identity.signingKeyPair.publicKey,
                       signedPreKey.keyPair.publicKey, signedPreKey.signature, std::nullopt, std::nullopt};
        if (withOneTimeKey) {
            b.oneTimePreKeyId = oneTimePreKeyId;
            b.oneTimePreKeyPublic = oneTimePreKey.publicKey;
        }
        return b;
    }
};

} // namespace korvelin::signal::test
