#pragma once
// How the pre-key service reaches the key directory of the service. Implemented by the
// WebSocket bridge; called on the GUI thread.

#include "util/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin {

class PreKeyBridge {
public:
    virtual ~PreKeyBridge() = default;

    // Sends the bundle request for the user and answers the bundle object that arrives within
    // 5 s (the payload of "keys_bundle_response"), none otherwise.
    virtual QCoro::Task<std::optional<Json>> fetchPreKeyBundle(QString username) = 0;

    // Publishes the account's public keys ("keys_upload": "identityKey", "identitySigningKey",
    // "signedPreKey" {"keyId","publicKey","signature"}, "oneTimePreKeys" [{"keyId","publicKey"}]).
    // Keys are base64 texts; oneTimePreKeys is a JSON array of {"keyId","publicKey"}. Only public
    // material crosses this interface. Does not wait for an answer.
    virtual void uploadPreKeys(const QString &identityKey, const QString &identitySigningKey,
                               const Json &oneTimePreKeys, const QString &signedPreKeyPublic,
                               std::int64_t signedPreKeyId, const QString &signedPreKeySignature) = 0;
};

} // namespace korvelin
