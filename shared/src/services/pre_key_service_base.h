#pragma once
// Publishes the account's public keys and fetches peers' bundles through a PreKeyBridge.
// GUI thread; the bridge is not owned and must outlive the service.

#include "services/pre_key_bridge.h"

#include "x3dh/x3dh.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvelin {

class EncryptionServiceBase;

class PreKeyServiceBase {
public:
    explicit PreKeyServiceBase(PreKeyBridge &bridge) : _bridge(bridge) {}
    virtual ~PreKeyServiceBase() = default;

    // None when the bridge answers none or the answer has no "identityKey"; a malformed bundle
    // throws (PreKeyBundleParser).
    QCoro::Task<std::optional<signal::PreKeyBundle>> fetchPreKeyBundle(QString username);

    // Hands the bridge the identity and signing public keys, the one-time public keys, the
    // signed pre-key's public key, id and signature (absent keys as empty texts). No private
    // key ever reaches the bridge. Does not wait for an answer.
    void uploadPreKeys(const EncryptionServiceBase &encryptionService);

protected:
    [[nodiscard]] PreKeyBridge &bridge() { return _bridge; }

private:
    PreKeyBridge &_bridge;
};

} // namespace korvelin
