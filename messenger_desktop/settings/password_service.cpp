/*
 * Passes a password change on to the layer and announces it with changed(). The layer's API client
 * takes its tokens from the bridge from construction on, and setServerInfo() binds that client to
 * the bridge. A standard exception from the layer becomes a failed result with NETWORK_ERROR, so
 * callers check the result and need no catch.
 */
#include "settings/password_service.h"

#include "services/service_bindings.h"
#include "services/websocket_bridge_service.h"

#include <QPointer>

namespace korvelin {

Q_LOGGING_CATEGORY(lcPassword, "korvelin.password")

PasswordService::PasswordService(WebSocketBridgeService &bridge, QObject *parent) : QObject(parent), _bridge(bridge)
{
    _layer.apiClient().setTokenProvider(bridgeTokenProvider(_bridge));
}

void PasswordService::setServerInfo() { bindApiClient(_layer.apiClient(), _bridge); }

QCoro::Task<PasswordChangeResult> PasswordService::changePassword(QString oldPassword, QString newPassword)
{
    // The service can be destroyed during the co_await. Then the result is returned without the
    // log line and the second signal, which would touch a dead object.
    QPointer<PasswordService> self(this);
    emit changed();
    PasswordChangeResult result;
    try {
        result = co_await _layer.changePassword(std::move(oldPassword), std::move(newPassword));
    } catch (const std::exception &) {
        result = PasswordChangeResult{QStringLiteral("NETWORK_ERROR"), false};
    }
    if (!self)
        co_return result;
    if (!result.success)
        qCWarning(lcPassword).noquote() << QStringLiteral("Error changing password: ") +
                                               result.error.value_or(QStringLiteral("UNKNOWN"));
    emit changed();
    co_return result;
}

} // namespace korvelin
