/*
 * Passes key material between the encryption service and the bridge: fetched bundles are parsed
 * into typed form, and public keys are encoded as base64 for upload.
 */
#include "services/pre_key_service_base.h"

#include "services/encryption_service_base.h"
#include "services/pre_key_bundle_parser.h"

#include "util/base64.h"

namespace korvelin {
namespace {
QString b64(const signal::Bytes &bytes)
{
    return QString::fromStdString(base64::encode(bytes));
}
} // namespace

QCoro::Task<std::optional<signal::PreKeyBundle>> PreKeyServiceBase::fetchPreKeyBundle(QString username)
{
    std::optional<Json> answer = co_await _bridge.fetchPreKeyBundle(username);
    if (!answer)
        co_return std::nullopt;
    // A malformed bundle throws out of the parser to the awaiting caller, while none means no
    // answer or no identity key.
    co_return PreKeyBundleParser::parse(*answer);
}

void PreKeyServiceBase::uploadPreKeys(const EncryptionServiceBase &service)
{
    _bridge.uploadPreKeys(b64(service.identityPublicKey()), b64(service.identitySigningPublicKey()),
                          service.getPreKeyBundleForUpload(), b64(service.signedPreKeyPublic()),
                          service.signedPreKeyId(), b64(service.signedPreKeySignature()));
}

} // namespace korvelin
