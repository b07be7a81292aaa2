#include "ws_hub.h"

#include "log.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace korvelin::devservice {

namespace {
QString randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
} // namespace

QString nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QString clipped(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    qsizetype n = max;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n) + QChar(0x2026);
}

WebSocketHub::WebSocketHub(AccountStore &accounts, SessionRegistry &sessions, QObject *parent)
    : QObject(parent), _accounts(accounts), _sessions(sessions)
{
    _clock.start();
    setHandler(QStringLiteral("auth"), [this](Session &s, const QJsonObject &f) { handleAuth(s, f); });
    connect(&_sessions, &SessionRegistry::sessionAdded, this,
            [this](Session *s) { connect(s, &Session::textReceived, this, &WebSocketHub::onText); });
}

void RateBudget::refill(qint64 nowMs)
{
    if (_lastMs >= 0 && nowMs > _lastMs)
        _left = std::min(_burst, _left + double(nowMs - _lastMs) * _perSecond / 1000.0);
    _lastMs = std::max(_lastMs, nowMs);
}

bool RateBudget::has(qint64 nowMs, double amount)
{
    refill(nowMs);
    return _left >= amount;
}

bool RateBudget::take(qint64 nowMs, double amount)
{
    if (!has(nowMs, amount))
        return false;
    _left -= amount;
    return true;
}

double RateBudget::spend(qint64 nowMs, double amount)
{
    refill(nowMs);
    _left -= amount;
    return _left;
}

qint64 RateBudget::msUntilNotBelowZero() const
{
    if (_left >= 0)
        return 0;
    if (_perSecond <= 0)
        return -1;
    return qint64(std::ceil(-_left * 1000.0 / _perSecond));
}

bool WebSocketHub::admitRelay(Session &from, const QJsonObject &frame)
{
    // One budget for all of the user's connections: more connections relay no more.
    auto it = _relayBudgets.find(from.user());
    if (it == _relayBudgets.end())
        it = _relayBudgets.insert(
            from.user(), RelayBudget{RateBudget(_relayBurst, _relayPerSecond),
                                     RateBudget(double(_relayBurstBytes), double(_relayBytesPerSecond))});
    const qint64 now = _clock.elapsed();
    if (!it->frames.take(now, 1)) {
        const QString type = frame.value(QStringLiteral("type")).toString();
        if (it->frames.firstRefusal())
            qCInfo(lcDev).noquote() << QStringLiteral("user ") + from.user() +
                                           QStringLiteral(" relays too many frames: frames dropped");
        sendError(from, QStringLiteral("Too many frames: ") + clipped(type, maxQuotedChars));
        return false;
    }
    it->frames.admitted();
    // The frame is read already: it goes, and what it overdraws is waited for before more is read.
    (void)it->bytes.spend(now, double(_frameBytes));
    if (const qint64 wait = it->bytes.msUntilNotBelowZero(); wait != 0)
        holdUser(from.user(), wait);
    return true;
}

void WebSocketHub::holdUser(const QString &user, qint64 ms)
{
    if (_heldUsers.contains(user))
        return;
    const qint64 now = _clock.elapsed();
    // Logged once a minute at most: a steady flood is held again every few frames.
    const qint64 lastLogged = _lastHoldLogged.value(user, -1);
    if (lastLogged < 0 || now - lastLogged >= 60000) {
        _lastHoldLogged.insert(user, now);
        qCInfo(lcDev).noquote() << QStringLiteral("user ") + user +
                                       QStringLiteral(
                                           " relays more bytes than its budget: its connections are "
                                           "not read until the bytes are back (") +
                                       QString::number(ms < 0 ? 0 : ms) + QStringLiteral(" ms)");
    }
    _heldUsers.insert(user);
    for (Session *s : _sessions.ofUser(user))
        s->hold(true);
    // A budget that never refills (a rate of 0) holds the user for good.
    if (ms < 0)
        return;
    QTimer::singleShot(std::chrono::milliseconds(ms + 1), this, [this, user] {
        _heldUsers.remove(user);
        for (Session *s : _sessions.ofUser(user))
            s->hold(false);
    });
}

void WebSocketHub::setHandler(const QString &type, Handler handler) { _handlers.insert(type, std::move(handler)); }

void WebSocketHub::setAuthenticatedHandler(const QString &type, Handler handler)
{
    setHandler(type, [handler = std::move(handler)](Session &s, const QJsonObject &f) {
        if (!s.isAuthenticated()) {
            sendError(s, QStringLiteral("Not authenticated"));
            return;
        }
        handler(s, f);
    });
}

void WebSocketHub::sendFrame(Session &session, const QString &type, const QJsonObject &payload, const QString &id)
{
    sendFrameText(session, type, QJsonDocument(payload).toJson(QJsonDocument::Compact), id);
}

void WebSocketHub::sendFrameText(Session &session, const QString &type, QByteArrayView payloadJson, const QString &id)
{
    const QJsonObject envelope{{QStringLiteral("type"), type},
                               {QStringLiteral("id"), id.isEmpty() ? newId() : id},
                               {QStringLiteral("timestamp"), nowIso()}};
    QByteArray text = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    text.chop(1); // the closing brace
    text.reserve(text.size() + payloadJson.size() + 12);
    text.append(",\"payload\":").append(payloadJson).append('}');
    session.sendText(QString::fromUtf8(text));
}

void WebSocketHub::sendError(Session &session, const QString &message)
{
    sendFrame(session, QStringLiteral("error"), {{QStringLiteral("message"), message}});
}

void WebSocketHub::sendInvalid(Session &session, const QJsonObject &frame, const QString &reason)
{
    sendError(session, QStringLiteral("Invalid ") + frame.value(QStringLiteral("type")).toString() +
                           QStringLiteral(": ") + reason);
}

std::optional<QJsonObject> WebSocketHub::payloadOrInvalid(Session &session, const QJsonObject &frame)
{
    const QJsonValue payload = frame.value(QStringLiteral("payload"));
    if (!payload.isObject()) {
        sendInvalid(session, frame, QStringLiteral("payload must be an object"));
        return std::nullopt;
    }
    return payload.toObject();
}

void WebSocketHub::accept(std::unique_ptr<QWebSocket> socket, QSslSocket *transport)
{
    const QString path = socket->requestUrl().path();
    if (path != QLatin1String("/ws")) {
        qCInfo(lcDev).noquote() << QStringLiteral("refusing WebSocket on path ") + path;
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
        socket.release()->deleteLater();
        return;
    }
    if (_refuse) {
        qCInfo(lcDev) << "refusing a connection (control)";
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("refused"));
        socket.release()->deleteLater();
        return;
    }
    // Larger frames end the connection before they are read whole.
    socket->setMaxAllowedIncomingFrameSize(_maxFrameSize);
    socket->setMaxAllowedIncomingMessageSize(_maxFrameSize);
    Session *s = _sessions.add(std::move(socket));
    s->setMaxPendingOutput(_maxPendingOutput);
    s->setTransport(transport);
    qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(s->id()) + QStringLiteral(" from ") +
                                   s->peerDescription();
    s->closeUnlessAuthenticatedWithin(_authTimeout);
}

void WebSocketHub::record(const Session &session, const QString &text)
{
    if (!_recording)
        return;
    _received.push_back(ReceivedFrame{++_seq, session.id(), session.user(), session.deviceId(), text});
    _recordedChars += text.size();
    while (_received.size() > 1 &&
           (qsizetype(_received.size()) > _recordFrames || _recordedChars > _recordChars)) {
        _recordedChars -= _received.front().text.size();
        _received.pop_front();
    }
}

void WebSocketHub::onText(Session *session, const QString &text)
{
    if (session->isDeaf())
        return;
    record(*session, text);

    if (text == QLatin1String("ping")) {
        if (_answerPings)
            session->sendText(QStringLiteral("pong"));
        return;
    }
    if (text == QLatin1String("pong"))
        return;

    QJsonParseError err{};
    const QByteArray utf8 = text.toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        sendError(*session, QStringLiteral("Invalid frame"));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString type = frame.value(QStringLiteral("type")).toString();
    const auto it = _handlers.constFind(type);
    if (it != _handlers.constEnd()) {
        StateFile::Transaction transaction(*_state);
        _frameBytes = utf8.size();
        (*it)(*session, frame);
        _frameBytes = 0;
        return;
    }
    if (!session->isAuthenticated()) {
        sendError(*session, QStringLiteral("Not authenticated"));
        return;
    }
    // Every frame that one client sends another has a handler of its own that checks it; any
    // other type naming a recipient reaches nobody.
    if (frame.value(QStringLiteral("payload")).toObject().contains(QStringLiteral("to"))) {
        qCInfo(lcDev).noquote() << QStringLiteral("not relaying ") + clipped(type, maxQuotedChars) +
                                       QStringLiteral(" from ") + session->user();
        sendError(*session, QStringLiteral("Not relayed: ") + clipped(type, maxQuotedChars));
    }
    // Other frame types are not served yet; they are ignored.
}

void WebSocketHub::handleAuth(Session &session, const QJsonObject &frame)
{
    if (!_answerAuth)
        return;
    const QJsonObject p = frame.value(QStringLiteral("payload")).toObject();
    const QString name = p.value(QStringLiteral("username")).toString().toLower();
    const QString password = p.value(QStringLiteral("password")).toString();
    QString deviceId = p.value(QStringLiteral("deviceId")).toString();
    // The id is kept for the account (DeviceNotices): a bounded one or none.
    if (deviceId.size() > maxDeviceIdChars) {
        qCInfo(lcDev).noquote() << QStringLiteral("auth refused for session ") +
                                       QString::number(session.id()) + QStringLiteral(": a device id of ") +
                                       QString::number(deviceId.size()) + QStringLiteral(" characters");
        return refuseAuth(session, QStringLiteral("Invalid device id"));
    }
    const bool known = !name.isEmpty() && _accounts.exists(name);
    const qint64 now = _clock.elapsed();
    if (known) {
        if (const qint64 left = _signIns.lockedFor(name, now); left > 0) {
            qCInfo(lcDev).noquote() << QStringLiteral("auth refused for session ") +
                                           QString::number(session.id()) + QStringLiteral(": sign-ins of ") +
                                           name + QStringLiteral(" are locked after wrong passwords");
            return refuseAuth(session, QStringLiteral("Too many wrong passwords: try again later"), left);
        }
    }
    const bool right = known && _accounts.checkPassword(name, password);
    if (known) {
        if (const qint64 lock = _signIns.count(name, right, now); lock > 0)
            qCInfo(lcDev).noquote() << QStringLiteral("sign-ins of ") + name +
                                           QStringLiteral(" refused for ") + QString::number(lock) +
                                           QStringLiteral(" ms after ") +
                                           QString::number(_signIns.timing().attempts) +
                                           QStringLiteral(" wrong passwords");
    }
    if (!right) {
        qCInfo(lcDev).noquote() << QStringLiteral("auth refused for session ") + QString::number(session.id());
        return refuseAuth(session, QStringLiteral("Invalid username or password"));
    }
    if (deviceId.isEmpty())
        deviceId = newId();
    const QString token = randomToken();
    session.authenticate(name, token, deviceId,
                         clipped(p.value(QStringLiteral("deviceName")).toString(), maxDeviceNameChars),
                         clipped(p.value(QStringLiteral("platform")).toString(), maxDeviceNameChars));
    if (_heldUsers.contains(name))
        session.hold(true);
    qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(session.id()) +
                                   QStringLiteral(" authenticated as ") + name;
    sendFrame(session, QStringLiteral("auth_ok"),
              {{QStringLiteral("token"), token},
               {QStringLiteral("username"), name},
               {QStringLiteral("deviceId"), deviceId}});
    emit sessionAuthenticated(&session);
}

void WebSocketHub::refuseAuth(Session &session, const QString &message, qint64 retryAfterMs)
{
    QJsonObject payload{{QStringLiteral("message"), message}};
    if (retryAfterMs > 0)
        payload.insert(QStringLiteral("retryAfter"), (retryAfterMs + 999) / 1000);
    sendFrame(session, QStringLiteral("auth_error"), payload);
}

void WebSocketHub::relay(Session &from, const QJsonObject &frame)
{
    if (!admitRelay(from, frame))
        return;
    QJsonObject payload = frame.value(QStringLiteral("payload")).toObject();
    const auto recipient = _accounts.userOfAddress(payload.value(QStringLiteral("to")).toString());
    if (!recipient || !_accounts.exists(*recipient)) {
        sendError(from, QStringLiteral("Unknown recipient"));
        return;
    }
    payload.remove(QStringLiteral("token"));
    // The sender is who the connection authenticated as, whatever the payload claims.
    payload.insert(QStringLiteral("from"), _accounts.addressOf(from.user()));
    const QString type = frame.value(QStringLiteral("type")).toString();
    QString id = frame.value(QStringLiteral("id")).toString();
    // One text for all of the recipient's connections.
    const QByteArray payloadJson = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    for (Session *to : _sessions.ofUser(*recipient))
        sendFrameText(*to, type, payloadJson, id);
}

} // namespace korvelin::devservice
