/*
 * Turns the bridge's stream of connection states into a single yes or no for a sign-in, and into
 * signals about status, user and error. A bridge must be attached before login(), which subscribes
 * to the states, connects, and waits for the first final state or the end of a timer.
 * Independently of that, a standing subscription forwards every bridge state to the listeners.
 * Disposal sets a flag that the sign-in, sign-out and status paths test before they emit.
 */
#include "services/session_service.h"

#include "services/websocket_bridge_service.h"
#include "websocket_client.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <stdexcept>

namespace korvelin {

Q_LOGGING_CATEGORY(lcSession, "korvelin.session")

namespace {
// The outcome of one login(): the first of authenticated, error or disconnected.
class LoginOutcome : public QObject {
    Q_OBJECT
public:
    // Empty until the sign-in is decided; the first final state stays and later ones are ignored.
    std::optional<ConnectionState> state;
    QMetaObject::Connection subscription;
signals:
    void settled();
};
// Why a sign-in ended without the state authenticated. Only a refusal by the service is a
// failed authentication; a connection that could not be made or kept (TLS, name, refused,
// time-out) says so, with the client's reason.
QString failureText(const WebSocketClient *client)
{
    // Checked first, because a refusal may also leave an error text that would read like a network
    // fault.
    if (client && client->authRefused())
        return QStringLiteral("Authentication failed");
    const QString connectionError = QStringLiteral("Connection error");
    const QString reason = client ? client->lastError().value_or(QString()) : QString();
    if (reason.isEmpty())
        return connectionError;
    // Avoids a doubled prefix: "timed out" becomes "Connection error: timed out", while a reason
    // that already starts that way is returned unchanged.
    if (reason.startsWith(connectionError))
        return reason;
    return connectionError + QStringLiteral(": ") + reason;
}

} // namespace

SessionService::SessionService(QObject *parent) : QObject(parent) {}

SessionService::~SessionService() { dispose(); }

WebSocketBridgeService *SessionService::webSocketBridge() const { return _bridge; }

void SessionService::setWebSocketBridge(WebSocketBridgeService *bridge)
{
    if (bridge == _bridge)
        return;
    // Must come before the new connection overwrites the handle, or the former bridge's states
    // would keep arriving. A null bridge therefore simply detaches.
    QObject::disconnect(_bridgeSubscription);
    _bridge = bridge;
    if (_bridge)
        _bridgeSubscription = connect(_bridge, &WebSocketBridgeService::connectionStateStream, this,
                                      &SessionService::_onBridgeState);
}

void SessionService::_onBridgeState(ConnectionState state)
{
    _publishStatus(state);
    if (state == ConnectionState::error) {
        // An error while the client holds a token clears the error text; without one it sets the
        // general text. A login() in progress replaces that afterwards with the more exact
        // failureText().
        const bool hasToken = _bridge && _bridge->hasClient() && _bridge->token().has_value();
        _setError(hasToken ? std::nullopt : std::optional<QString>(QStringLiteral("Connection error")));
    }
}

void SessionService::_setError(std::optional<QString> text)
{
    // Stored even after disposal; only the signals are held back.
    _lastError = std::move(text);
    if (!_disposed) {
        emit error(_lastError);
        emit changed();
    }
}

void SessionService::_publishStatus(ConnectionState state)
{
    if (!_disposed)
        emit connectionStatus(state);
}

QCoro::Task<bool> SessionService::login(QString username, QString password)
{
    // Stands outside the try block so that the caller gets the exception; inside, the handler
    // below would turn it into an ordinary false.
    if (!_bridge)
        throw std::logic_error("SessionService.setWebSocketBridge() must be called before login()");
    // The service and the bridge may each be destroyed while this coroutine is suspended, so both
    // are held weakly, and self is tested after every wait before a member is used.
    QPointer<SessionService> self(this);
    QPointer<WebSocketBridgeService> bridge(_bridge);
    try {
        _setError(std::nullopt);
        _publishStatus(ConnectionState::connecting);
        // The host and the port the connection really goes to (the host setting may carry one).
        qCDebug(lcSession).noquote() << QStringLiteral("SessionService: login(\"") + username +
                                            QStringLiteral("\") via WebSocket to ") +
                                            bridge->endpoint().hostName() + QLatin1Char(':') +
                                            QString::number(bridge->endpoint().port());

        // Lives in the coroutine's frame. It is also the context object of the connections below,
        // so they end with it and the raw pointer in the lambdas cannot dangle.
        auto outcome = std::make_unique<LoginOutcome>();
        LoginOutcome *o = outcome.get();
        // Subscribed before connect(), as the deciding state may arrive while that call is still
        // running. For connecting, authenticating, authenticated, the first two are skipped and
        // the third settles the outcome.
        o->subscription = connect(bridge, &WebSocketBridgeService::connectionStateStream, o, [o](ConnectionState state) {
            if (o->state || state == ConnectionState::connecting || state == ConnectionState::authenticating)
                return;
            o->state = state;
            QObject::disconnect(o->subscription);
            emit o->settled();
        });

        (void)co_await bridge->connect(username, std::move(password));
        if (!self)
            co_return false;

        // Needed because settled() may already have been emitted during connect(); waiting for it
        // now would miss it.
        if (!o->state) {
            QTimer timer;
            timer.setSingleShot(true);
            // Started before its slot is connected, which loses nothing: the timeout is delivered
            // by the event loop, and control returns there only at the co_await below.
            timer.start(_loginOutcomeWait);
            // Whichever comes first: the outcome or the end of the wait.
            connect(&timer, &QTimer::timeout, o, [o] {
                // Running out of time counts as an error state, so the code after the wait has
                // just one kind of result to examine.
                if (!o->state) {
                    o->state = ConnectionState::error;
                    emit o->settled();
                }
            });
            co_await qCoro(o, &LoginOutcome::settled);
            if (!self)
                co_return false;
        }

        if (o->state == ConnectionState::authenticated) {
            // Set before the signals so that a slot calling currentUsername() already sees the new
            // user.
            _currentUsername = username;
            if (!_disposed) {
                emit isLoggedIn(true);
                emit currentUser(_currentUsername);
                // Receivers can see authenticated twice, since _onBridgeState forwards the same
                // state from the bridge.
                emit connectionStatus(ConnectionState::authenticated);
                emit changed();
            }
            co_return true;
        }
        // Covers error, disconnected and the timeout alike. The bridge may have gone during the
        // wait; with no client the text is plain "Connection error".
        _setError(failureText(bridge ? bridge->client() : nullptr));
        _publishStatus(ConnectionState::error);
        if (!_disposed)
            emit isLoggedIn(false);
        co_return false;
    } catch (const std::exception &e) {
        // The exception may come out of a wait that the service did not survive.
        if (!self)
            co_return false;
        const QString what = QString::fromUtf8(e.what());
        qCWarning(lcSession).noquote() << QStringLiteral("SessionService: login failed - ") + what;
        _setError(QStringLiteral("Anmeldung fehlgeschlagen: ") + what);
        _publishStatus(ConnectionState::error);
        if (!_disposed)
            emit isLoggedIn(false);
        co_return false;
    }
}

QCoro::Task<void> SessionService::logout()
{
    // While the connection still stands, so what ends with the sign-in can still tell the peers.
    if (!_disposed)
        emit signingOut();
    if (_bridge) {
        // Presence travels over the connection, so it has to be sent before disconnect().
        _bridge->sendPresence(QStringLiteral("offline"));
        _bridge->disconnect();
    }
    // Cleared without a bridge as well, and before the signals, so slots find no user. lastError()
    // keeps its text.
    _currentUsername.reset();
    if (!_disposed) {
        emit isLoggedIn(false);
        emit currentUser(std::nullopt);
        emit connectionStatus(ConnectionState::disconnected);
        emit changed();
    }
    co_return;
}

QCoro::Task<bool> SessionService::restoreSession()
{
    _publishStatus(ConnectionState::disconnected);
    co_return false;
}

// Final, as nothing sets the flag back. The bridge pointer is kept, so a later logout() still
// closes the connection, though without signals.
void SessionService::dispose()
{
    QObject::disconnect(_bridgeSubscription);
    _bridgeSubscription = {};
    _disposed = true;
}

// An unchanged value emits nothing, so a view that writes back what it has just read on changed()
// does not start a loop. The two setters below follow the same rule.
void SessionService::setGhostModeEnabled(bool on)
{
    if (on == _ghostModeEnabled)
        return;
    _ghostModeEnabled = on;
    emit changed();
}

void SessionService::setUndoSendEnabled(bool on)
{
    if (on == _undoSendEnabled)
        return;
    _undoSendEnabled = on;
    emit changed();
}

void SessionService::setUndoSendSeconds(int seconds)
{
    // With the initial 30, setting 30 is silent and setting 10 emits changed() once.
    if (seconds == _undoSendSeconds)
        return;
    _undoSendSeconds = seconds;
    emit changed();
}

} // namespace korvelin

#include "session_service.moc"
