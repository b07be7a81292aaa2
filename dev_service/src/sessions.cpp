#include "sessions.h"

#include "log.h"

#include <QTimer>

#include <algorithm>

namespace korvelin::devservice {

Session::Session(quint64 id, std::unique_ptr<QWebSocket> socket, QObject *parent)
    : QObject(parent), _id(id), _socket(std::move(socket))
{
    connect(_socket.get(), &QWebSocket::textMessageReceived, this, &Session::receive);
    connect(_socket.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &data) { receive(QString::fromUtf8(data)); });
    // What the socket wrote counts with its framing (and its encryption), so the pending count
    // errs low, never high.
    connect(_socket.get(), &QWebSocket::bytesWritten, this, [this](qint64 bytes) {
        _pendingOutput = std::max<qint64>(0, _pendingOutput - bytes);
        emit outputWritten(this);
    });
    connect(_socket.get(), &QWebSocket::disconnected, this, [this] {
        if (_ended)
            return;
        _ended = true;
        // What arrived before the end is handed on still (a sign-out's last word, say); answers
        // to it go nowhere.
        while (!_waiting.empty()) {
            const QString text = std::move(_waiting.front());
            _waiting.pop_front();
            emit textReceived(this, text);
        }
        emit ended(this);
    });
}

void Session::receive(const QString &text)
{
    if (_ended)
        return;
    if (!_transport) {
        emit textReceived(this, text);
        return;
    }
    _waiting.push_back(text);
    updateReading();
    queueHandOn();
}

void Session::queueHandOn()
{
    if (_handOnQueued || _held || _waiting.empty())
        return;
    // After what the others posted meanwhile: each connection has its turn.
    _handOnQueued = true;
    QMetaObject::invokeMethod(this, &Session::handOnOne, Qt::QueuedConnection);
}

void Session::handOnOne()
{
    _handOnQueued = false;
    if (_ended || _held || _waiting.empty())
        return;
    const QString text = std::move(_waiting.front());
    _waiting.pop_front();
    updateReading();
    queueHandOn();
    emit textReceived(this, text);
}

void Session::hold(bool on)
{
    if (_held == on)
        return;
    _held = on;
    updateReading();
    queueHandOn();
}

void Session::updateReading()
{
    const bool pause = _held || !_waiting.empty();
    if (!_transport || _readingPaused == pause)
        return;
    _readingPaused = pause;
    // A read buffer of one byte is full at once: the TLS socket reads no more from the network.
    _transport->setReadBufferSize(pause ? 1 : 0);
    // What it holds already, still encrypted, would wait for more to arrive: it is gone through now.
    if (!pause)
        QMetaObject::invokeMethod(_transport, "_q_flushReadBuffer", Qt::QueuedConnection);
}

Session::~Session()
{
    if (_socket) {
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

qint64 Session::pendingOutput() const
{
    if (_transport)
        return _transport->bytesToWrite() + _transport->encryptedBytesToWrite();
    return _pendingOutput;
}

void Session::setTransport(QSslSocket *transport)
{
    _transport = transport;
    // What waits in it leaves for the network too: those who wait for it to drain hear of it.
    if (_transport)
        connect(_transport, &QSslSocket::encryptedBytesWritten, this, [this] { emit outputWritten(this); });
}

void Session::sendText(const QString &text)
{
    if (_ended)
        return;
    if (_maxPendingOutput > 0) {
        const qint64 pending = pendingOutput();
        if (pending > _maxPendingOutput) {
            qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(_id) +
                                           QStringLiteral(" of ") +
                                           (_user.isEmpty() ? QStringLiteral("nobody") : _user) +
                                           QStringLiteral(": ") + QString::number(pending) +
                                           QStringLiteral(" bytes wait to be written, over the bound of ") +
                                           QString::number(_maxPendingOutput) +
                                           QStringLiteral(": the client does not keep up, closed");
            // Dropped at once: a closing handshake would wait behind what is pending.
            _socket->abort();
            return;
        }
    }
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
    emit sessionAdded(session);
    return session;
}

QList<Session *> SessionRegistry::all() const
{
    QList<Session *> out;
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
    session->deleteLater();
    emit sessionRemoved(id);
}

} // namespace korvelin::devservice
