/*
 * Wraps each client's WebSocket in an object that turns socket events into signals, and keeps the
 * live ones in a map by id. Text and binary frames both come out as textReceived. A disconnect
 * marks the session as ended, and the registry answers that signal by dropping it and announcing
 * its id.
 */
#include "sessions.h"

#include "log.h"

#include <QTimer>

#include <algorithm>

namespace korvelin::devservice {

Session::Session(quint64 id, std::unique_ptr<QWebSocket> socket, QObject *parent)
    : QObject(parent), _id(id), _socket(std::move(socket))
{
    connect(_socket.get(), &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { emit textReceived(this, text); });
    connect(_socket.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &data) { emit textReceived(this, QString::fromUtf8(data)); });
    // What the socket wrote counts with its framing (and its encryption), so the pending count
    // errs low, never high.
    connect(_socket.get(), &QWebSocket::bytesWritten, this, [this](qint64 bytes) {
        // With 100 pending and 104 bytes reported, framing included, this gives 0 and not -4, so
        // the excess is not credited to the next frame.
        _pendingOutput = std::max<qint64>(0, _pendingOutput - bytes);
        emit outputWritten(this);
    });
    connect(_socket.get(), &QWebSocket::disconnected, this, [this] {
        if (_ended)
            return;
        _ended = true;
        emit ended(this);
    });
}

Session::~Session()
{
    if (_socket) {
        // Disconnecting first keeps abort() from running the handlers above on an object that is
        // being destroyed.
        _socket->disconnect(this);
        _socket->abort();
    }
}

QString Session::peerDescription() const
{
    return _socket->peerAddress().toString() + QLatin1Char(':') + QString::number(_socket->peerPort());
}

void Session::authenticate(const QString &user, const QString &token, const QString &deviceId,
                           const QString &deviceName, const QString &platform)
{
    _user = user;
    _token = token;
    _deviceId = deviceId;
    _deviceName = deviceName;
    _platform = platform;
}

void Session::sendText(const QString &text)
{
    if (_ended)
        return;
    _pendingOutput += text.size();
    _socket->sendTextMessage(text);
}

void Session::close()
{
    if (!_ended)
        _socket->close();
}

void Session::closeUnlessAuthenticatedWithin(std::chrono::milliseconds timeout)
{
    // With this as the context object, the call is dropped if the session is destroyed before the
    // time is up.
    QTimer::singleShot(timeout, this, [this] {
        if (isAuthenticated() || _ended)
            return;
        qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(_id) +
                                       QStringLiteral(" did not sign in in time: closed");
        _socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                       QStringLiteral("authentication time-out"));
    });
}

Session *SessionRegistry::add(std::unique_ptr<QWebSocket> socket)
{
    const quint64 id = _nextId++;
    auto *session = new Session(id, std::move(socket), this);
    _sessions.emplace(id, session);
    connect(session, &Session::ended, this, &SessionRegistry::remove);
    // The session is already in the map, so a handler of sessionAdded finds it through all().
    emit sessionAdded(session);
    return session;
}

QList<Session *> SessionRegistry::all() const
{
    QList<Session *> out;
    // The map is ordered by id and ids count upwards, so the list runs from the oldest session to
    // the newest.
    for (const auto &[id, s] : _sessions)
        out.append(s);
    return out;
}

QList<Session *> SessionRegistry::ofUser(const QString &user) const
{
    QList<Session *> out;
    for (const auto &[id, s] : _sessions) {
        if (s->isAuthenticated() && s->user() == user)
            out.append(s);
    }
    return out;
}

void SessionRegistry::remove(Session *session)
{
    const quint64 id = session->id();
    if (_sessions.erase(id) == 0)
        return;
    // This runs inside a signal of the session itself, so the deletion has to wait for the event
    // loop.
    session->deleteLater();
    emit sessionRemoved(id);
}

} // namespace korvelin::devservice
