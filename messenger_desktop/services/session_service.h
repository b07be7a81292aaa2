#pragma once
// Signs the user in and out over the real-time connection and tells the application whether a
// user is signed in and who. Also holds the in-memory undo-send and ghost-mode settings.
//
// GUI thread. The bridge is not owned and must outlive the service (or be detached by
// dispose()). login() may be abandoned: a service destroyed while login() waits makes it answer
// false without touching anything.

#include "connection_state.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcSession)

class WebSocketBridgeService;

class SessionService : public QObject {
    Q_OBJECT
public:
    explicit SessionService(QObject *parent = nullptr);
    ~SessionService() override;

    // Attaches the bridge and forwards its states; the same bridge again changes nothing.
    void setWebSocketBridge(WebSocketBridgeService *bridge);
    [[nodiscard]] WebSocketBridgeService *webSocketBridge() const;

    // True when signed in. Without a bridge the task fails with std::logic_error and nothing is
    // published. A failed sign-in leaves "Authentication failed" in lastError() only when the
    // service refused the credentials; a connection that could not be made or kept leaves
    // "Connection error" with the reason.
    QCoro::Task<bool> login(QString username, QString password);
    QCoro::Task<void> logout();
    // No stored session is ever restored: publishes disconnected and answers false.
    QCoro::Task<bool> restoreSession();
    // Detaches from the bridge; nothing is published afterwards.
    void dispose();

    [[nodiscard]] const std::optional<QString> &currentUsername() const { return _currentUsername; }
    [[nodiscard]] const std::optional<QString> &lastError() const { return _lastError; }

    [[nodiscard]] bool ghostModeEnabled() const { return _ghostModeEnabled; }
    void setGhostModeEnabled(bool on);
    [[nodiscard]] bool undoSendEnabled() const { return _undoSendEnabled; }
    void setUndoSendEnabled(bool on);
    // The undo-send window: what the bubbles count down and what the recall service allows.
    [[nodiscard]] int undoSendSeconds() const { return _undoSendSeconds; }
    void setUndoSendSeconds(int seconds);

    // How long login() waits for the outcome after the bridge's connect() returned (20 s).
    void setLoginOutcomeWait(std::chrono::milliseconds wait) { _loginOutcomeWait = wait; }
    [[nodiscard]] std::chrono::milliseconds loginOutcomeWait() const { return _loginOutcomeWait; }

signals:
    // A sign-out begins; the connection is still up.
    void signingOut();
    void isLoggedIn(bool loggedIn);
    void currentUser(const std::optional<QString> &username);
    void connectionStatus(korvelin::ConnectionState state);
    void error(const std::optional<QString> &text);
    void changed();

private:
    void _setError(std::optional<QString> text);
    void _publishStatus(ConnectionState state);
    void _onBridgeState(ConnectionState state);

    std::optional<QString> _currentUsername;
    std::optional<QString> _lastError;
    bool _ghostModeEnabled = false;
    bool _undoSendEnabled = true;
    int _undoSendSeconds = 30;
    QPointer<WebSocketBridgeService> _bridge;
    QMetaObject::Connection _bridgeSubscription;
    bool _disposed = false;
    std::chrono::milliseconds _loginOutcomeWait{std::chrono::seconds(20)};
};

} // namespace korvelin
