#pragma once
// Changes the account password through PasswordServiceBase. Observable (changed() before and
// after each change, also on failure); never throws. GUI thread; the bridge is not owned.

#include "services/password_service_base.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcPassword)

class WebSocketBridgeService;

class PasswordService : public QObject {
    Q_OBJECT
public:
    explicit PasswordService(WebSocketBridgeService &bridge, QObject *parent = nullptr);

    void setServerInfo();
    [[nodiscard]] PasswordServiceBase &layer() { return _layer; }

    // The layer's answer unchanged; a failure logs its error code, never a password.
    QCoro::Task<PasswordChangeResult> changePassword(QString oldPassword, QString newPassword);

signals:
    void changed();

private:
    WebSocketBridgeService &_bridge;
    PasswordServiceBase _layer;
};

} // namespace korvelin
