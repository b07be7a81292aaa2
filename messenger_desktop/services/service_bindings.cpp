/*
 * Hands the bridge's session token and TLS settings to the HTTPS layers. The API client gets
 * callables that ask the bridge again on each call, whereas host names, and the upload layer's
 * token, are read once when the binding function runs. Those must be bound again if the bridge's
 * values change.
 */
#include "services/service_bindings.h"

#include "services/websocket_bridge_service.h"

#include <QPointer>

namespace korvelin {

ApiClient::TokenProvider bridgeTokenProvider(const WebSocketBridgeService &bridge)
{
    // Captured by value, so the callable can outlive the bridge: it then answers none instead of
    // following a dangling reference.
    QPointer<const WebSocketBridgeService> guard(&bridge);
    return [guard]() -> std::optional<QString> {
        if (!guard)
            return std::nullopt;
        return guard->token();
    };
}

SslConfigurationSource bridgeSslSource(const WebSocketBridgeService &bridge)
{
    QPointer<const WebSocketBridgeService> guard(&bridge);
    // Defers the endpoint's TLS work until the callable is invoked; binding alone costs nothing.
    return [guard]() {
        return guard ? guard->endpoint().sslConfiguration() : QSslConfiguration::defaultConfiguration();
    };
}

void bindApiClient(ApiClient &api, const WebSocketBridgeService &bridge)
{
    api.setServerInfo(bridge.endpoint().host(), 443);
    api.setSslConfigurationSource(bridgeSslSource(bridge));
    api.setTokenProvider(bridgeTokenProvider(bridge));
}

void FileUploadService::setServerInfo(const WebSocketBridgeService &bridge)
{
    FileUploadServiceBase::setServerInfo(bridge.endpoint().host());
    setSslConfigurationSource(bridgeSslSource(bridge));
}

void FileUploadService::takeSessionToken(const WebSocketBridgeService &bridge)
{
    // Taken once, unlike the provider above. An absent or empty token leaves the one set earlier
    // in place, so call this again after each sign-in.
    const auto token = bridge.token();
    if (token && !token->isEmpty())
        setToken(token);
}

PreKeyService::PreKeyService(WebSocketBridgeService &bridge) : PreKeyServiceBase(bridge) {}

} // namespace korvelin
