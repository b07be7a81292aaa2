#pragma once
// Binds the shared core's layers to this client: the session token of the bridge for every
// HTTPS layer, the upload layer as the client uses it, and the pre-key layer over the bridge.
//
// GUI thread. The bridge is not owned and must outlive what is bound to it.

#include "api/api_client.h"
#include "services/file_upload_service_base.h"
#include "services/pre_key_service_base.h"

#include <QString>

namespace korvelin {

class WebSocketBridgeService;

// Answers the session token of the bridge's current client, read at every request: none
// without a client or before "auth_ok", so requests follow sign-in, reconnection and sign-out.
[[nodiscard]] ApiClient::TokenProvider bridgeTokenProvider(const WebSocketBridgeService &bridge);

// The TLS trust of the bridge's endpoint, worked out at the first request (the process's default
// once the bridge is gone: verification always stays on).
[[nodiscard]] SslConfigurationSource bridgeSslSource(const WebSocketBridgeService &bridge);

// Points an API client at the bridge's service host (port 443 in the wire rules) with its TLS
// trust, and installs the bridge's token provider.
void bindApiClient(ApiClient &api, const WebSocketBridgeService &bridge);

// The upload layer as the client uses it.
class FileUploadService : public FileUploadServiceBase {
public:
    FileUploadService() = default;
    // Base address "https://" + host, and the TLS trust of the bridge's endpoint.
    void setServerInfo(const WebSocketBridgeService &bridge);
    // After a sign-in: takes the bridge's session token when it has a non-empty one.
    void takeSessionToken(const WebSocketBridgeService &bridge);
};

// The pre-key layer over the bridge's key frames.
class PreKeyService : public PreKeyServiceBase {
public:
    explicit PreKeyService(WebSocketBridgeService &bridge);
};

} // namespace korvelin
