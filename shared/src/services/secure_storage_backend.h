#pragma once
// Key material of one account, and the storage interface that keeps it.
//
// EncryptionServiceBase is the only caller of SecureStorageBackend; the desktop client
// implements it over SQLite (DesktopSecureStorageBackend). All operations are coroutines that
// are called and resumed on the thread that owns the encryption service (the GUI thread);
// implementations may do their work elsewhere but must take their own copy of every argument
// before they first suspend (arguments are passed by value for that reason). Failures are
// thrown and reach the caller.

#include "crypto/secret_bytes.h"
#include "x3dh/x3dh.h"

#include "util/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvelin {

// The stored identity record. Private members are secrets (wiped when freed, never copied
// implicitly).
struct IdentityKeyPair {
    signal::Bytes publicKey;             // X25519
    signal::SecretBytes privateKey;      // X25519
    signal::Bytes signingPublicKey;      // Ed25519
    signal::SecretBytes signingPrivateKey; // Ed25519 seed

    [[nodiscard]] IdentityKeyPair clone() const;
    [[nodiscard]] signal::ProtocolIdentityKeyPair toProtocol() const;
    [[nodiscard]] static IdentityKeyPair fromProtocol(const signal::ProtocolIdentityKeyPair &identity);
    // {"dhPublicKey","dhPrivateKey","signingPublicKey","signingPrivateKey"}, base64. Never sent.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static IdentityKeyPair fromJson(const Json &object);
};

// One one-time pre-key.
struct PreKey {
    std::uint32_t id = 0;
    signal::Bytes publicKey;
    signal::SecretBytes privateKey;

    [[nodiscard]] PreKey clone() const { return {id, publicKey, privateKey.clone()}; }
    // {"id","publicKey","privateKey"}, keys base64. Never sent.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static PreKey fromJson(const Json &object);
};

[[nodiscard]] std::vector<PreKey> clonePreKeys(const std::vector<PreKey> &keys);

struct SignedPreKeyRecord {
    std::int64_t id = 0;
    signal::SecretBytes privateKey;
    signal::Bytes publicKey;
    signal::Bytes signature;

    [[nodiscard]] SignedPreKeyRecord clone() const { return {id, privateKey.clone(), publicKey, signature}; }
};

// Stored sessions of one account: peer id -> session record (the index entry included).
using StoredSessions = std::map<std::string, Json>;

class SecureStorageBackend {
public:
    virtual ~SecureStorageBackend() = default;

    virtual QCoro::Task<void> saveIdentityKeyPair(QString username, IdentityKeyPair identity) = 0;
    virtual QCoro::Task<std::optional<IdentityKeyPair>> getIdentityKeyPair(QString username) = 0;
    // Replaces the account's signed pre-key.
    virtual QCoro::Task<void> saveSignedPreKey(QString username, SignedPreKeyRecord record) = 0;
    virtual QCoro::Task<std::optional<SignedPreKeyRecord>> getSignedPreKey(QString username) = 0;
    // Replaces the account's whole set of one-time pre-keys, all or nothing.
    virtual QCoro::Task<void> saveOneTimePreKeys(QString username, std::vector<PreKey> keys) = 0;
    virtual QCoro::Task<std::vector<PreKey>> getOneTimePreKeys(QString username) = 0;
    // Replaces the entry of that peer id.
    virtual QCoro::Task<void> saveSession(QString username, QString peerId, Json session) = 0;
    virtual QCoro::Task<StoredSessions> getSessions(QString username) = 0;
    virtual QCoro::Task<void> deleteSession(QString username, QString peerId) = 0;

    // Replaces the entries of these peer ids and, when given, the account's whole set of one-time
    // pre-keys, all in one write: a failure or an interruption leaves none of it stored. A
    // backend that cannot write atomically keeps this default, which writes them one by one.
    virtual QCoro::Task<void> saveSessions(QString username, std::vector<std::pair<QString, Json>> sessions,
                                           std::optional<std::vector<PreKey>> oneTimePreKeys);

    // Closes what the backend holds open (a file); the next operation opens it again. Nothing by
    // default.
    virtual QCoro::Task<void> close() { co_return; }
};

} // namespace korvelin
