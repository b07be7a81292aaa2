#include "services/service_bindings.h"

#include "services/websocket_bridge_service.h"

#include <QPointer>

namespace korvelin {

ApiClient::TokenProvider bridgeTokenProvider(const WebSocketBridgeService &bridge)
{
    QPointer<const WebSocketBridgeService> guard(&bridge);
    return [guard]() -> std::optional<QString> {
        if (!guard)
            return std::nullopt;
        return guard->token();
    };
}

void bindApiClient(ApiClient &api, const WebSocketBridgeService &bridge)
{
    api.setServerInfo(bridge.endpoint().host(), 443);
    api.setSslConfiguration(bridge.endpoint().sslConfiguration());
    api.setTokenProvider(bridgeTokenProvider(bridge));
}

void FileUploadService::setServerInfo(const WebSocketBridgeService &bridge)
{
    FileUploadServiceBase::setServerInfo(bridge.endpoint().host());
    setSslConfiguration(bridge.endpoint().sslConfiguration());
}

void FileUploadService::takeSessionToken(const WebSocketBridgeService &bridge)
{
    const auto token = bridge.token();
    if (token && !token->isEmpty())
        setToken(token);
}

PreKeyService::PreKeyService(WebSocketBridgeService &bridge) : PreKeyServiceBase(bridge) {}

} // namespace korvelin
