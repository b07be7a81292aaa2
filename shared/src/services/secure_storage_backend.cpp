/*
 * Converts key records between JSON, the stored structs and the protocol's key pairs, and supplies
 * the default batch write for sessions. Reading passes through bytesMember, for private keys by
 * way of secretMember; a missing or undecodable field throws, so no half-filled record comes back.
 * Private keys are duplicated only through explicit clone() calls.
 */
#include "services/secure_storage_backend.h"

#include "crypto/secret_bytes.h"
#include "errors/signal_errors.h"

#include "util/base64.h"

namespace korvelin {
namespace {

signal::Bytes bytesMember(const Json &object, const char *key)
{
    auto text = json::stringMember(object, key);
    if (!text)
        throw signal::SignalException(std::string("Invalid key record: ") + key + " is not a text");
    auto bytes = base64::decode(*text);
    if (!bytes)
        throw signal::SignalException(std::string("Invalid key record: ") + key + " is not base64");
    // Moving hands on the decoded buffer itself; a copy would leave further key bytes that
    // secretMember could not wipe.
    return std::move(*bytes);
}

signal::SecretBytes secretMember(const Json &object, const char *key)
{
    signal::Bytes bytes = bytesMember(object, key);
    signal::SecretBytes secret(bytes);
    // The wipe must follow the construction of secret, which still reads these bytes.
    signal::secureWipe(bytes.data(), bytes.size());
    return secret;
}

} // namespace

IdentityKeyPair IdentityKeyPair::clone() const
{
    return {publicKey, privateKey.clone(), signingPublicKey, signingPrivateKey.clone()};
}

// The X25519 pair goes first and the Ed25519 pair second. Both have the same member types, so
// swapping them would still compile.
signal::ProtocolIdentityKeyPair IdentityKeyPair::toProtocol() const
{
    return {{privateKey.clone(), publicKey}, {signingPrivateKey.clone(), signingPublicKey}};
}

IdentityKeyPair IdentityKeyPair::fromProtocol(const signal::ProtocolIdentityKeyPair &identity)
{
    return {identity.dhKeyPair.publicKey, identity.dhKeyPair.privateKey.clone(), identity.signingKeyPair.publicKey,
            identity.signingKeyPair.privateKey.clone()};
}

// The member names must match those in fromJson, or stored identities can no longer be read.
Json IdentityKeyPair::toJson() const
{
    return Json{{"dhPublicKey", base64::encode(publicKey)},
                {"dhPrivateKey", base64::encode(privateKey.view())},
                {"signingPublicKey", base64::encode(signingPublicKey)},
                {"signingPrivateKey", base64::encode(signingPrivateKey.view())}};
}

IdentityKeyPair IdentityKeyPair::fromJson(const Json &object)
{
    return {bytesMember(object, "dhPublicKey"), secretMember(object, "dhPrivateKey"),
            bytesMember(object, "signingPublicKey"), secretMember(object, "signingPrivateKey")};
}

Json PreKey::toJson() const
{
    return Json{{"id", id}, {"publicKey", base64::encode(publicKey)}, {"privateKey", base64::encode(privateKey.view())}};
}

PreKey PreKey::fromJson(const Json &object)
{
    auto id = json::intMember(object, "id");
    // The id must fit 32 bits: 4294967296 would be cast to 0 and could pass for another key's id.
    if (!id || *id < 0 || *id > 0xFFFFFFFFll)
        throw signal::SignalException("Invalid key record: id is not a pre-key id");
    return {static_cast<std::uint32_t>(*id), bytesMember(object, "publicKey"), secretMember(object, "privateKey")};
}

std::vector<PreKey> clonePreKeys(const std::vector<PreKey> &keys)
{
    std::vector<PreKey> out;
    out.reserve(keys.size());
    for (const PreKey &k : keys)
        out.push_back(k.clone());
    return out;
}

// Sessions are written before the pre-keys. If one write throws, the earlier ones stay stored, the
// later ones do not happen and the old pre-key set remains.
QCoro::Task<void> SecureStorageBackend::saveSessions(QString username,
                                                   std::vector<std::pair<QString, Json>> sessions,
                                                   std::optional<std::vector<PreKey>> oneTimePreKeys)
{
    for (auto &[peerId, session] : sessions)
        co_await saveSession(username, peerId, std::move(session));
    // None leaves the stored pre-keys alone, while an empty list replaces them with an empty set.
    if (oneTimePreKeys)
        co_await saveOneTimePreKeys(username, std::move(*oneTimePreKeys));
}

} // namespace korvelin
