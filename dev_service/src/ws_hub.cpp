/*
 * Turns accepted WebSockets into sessions, hands the JSON frames they send to the handler
 * registered for their type, and writes the answers. accept() checks a new socket and gives it to
 * the registry; from then on its texts arrive in onText(), which records them, answers heartbeats,
 * parses and dispatches. A session starts unauthenticated, and handleAuth() changes that. Frames
 * for another user go out through relay(), which first draws on a budget kept per session id and
 * dropped when the session ends.
 */
#include "ws_hub.h"

#include "log.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>

namespace korvelin::devservice {

namespace {
// 32 bytes make 44 Base64 characters, the last one padding; without it the token has 43, from the
// URL alphabet.
QString randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills every element, so the uninitialized bytes are never read; each byte keeps the low
    // eight bits of one generated number.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
} // namespace

QString nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

WebSocketHub::WebSocketHub(AccountStore &accounts, SessionRegistry &sessions, QObject *parent)
    : QObject(parent), _accounts(accounts), _sessions(sessions)
{
    // The rate budgets read this clock, and elapsed() has no defined value before start().
    _clock.start();
    // Registered without the authentication check, since a session that is not signed in must be
    // able to reach it.
    setHandler(QStringLiteral("auth"), [this](Session &s, const QJsonObject &f) { handleAuth(s, f); });
    connect(&_sessions, &SessionRegistry::sessionAdded, this, [this](Session *s) {
        connect(s, &Session::textReceived, this, &WebSocketHub::onText);
    });
    // Without this the hash would keep one entry for every session that ever relayed.
    connect(&_sessions, &SessionRegistry::sessionRemoved, this, [this](quint64 id) { _relayBudgets.remove(id); });
}

// With 200 frames a second, 5 ms give back 5 * 200 / 1000 = 1 frame. Fractions stay in _left
// across refusals, so frequent attempts do not lose the time that passed between them.
bool RateBudget::take(qint64 nowMs)
{
    // The first call finds _lastMs at -1 and refills nothing, as the budget starts full. The cap
    // keeps a long pause from saving up more than one burst.
    if (_lastMs >= 0 && nowMs > _lastMs)
        _left = std::min<double>(_burst, _left + double(nowMs - _lastMs) * _perSecond / 1000.0);
    // Never moves back, so an earlier time cannot make the same span count twice.
    _lastMs = std::max(_lastMs, nowMs);
    if (_left < 1)
        return false;
    _left -= 1;
    return true;
}

// A session's budget is created at its first relayed frame with the limits set at that moment; a
// later setRelayBudget() does not change it.
bool WebSocketHub::admitRelay(Session &from, const QJsonObject &frame)
{
    auto it = _relayBudgets.find(from.id());
    if (it == _relayBudgets.end())
        it = _relayBudgets.insert(from.id(), RateBudget(_relayBurst, _relayPerSecond));
    if (it->take(_clock.elapsed()))
        return true;
    const QString type = frame.value(QStringLiteral("type")).toString();
    // Only the log line is limited to the first refusal; the sender gets an error for each dropped
    // frame.
    if (it->firstRefusal())
        qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(from.id()) + QStringLiteral(" of ") +
                                       from.user() + QStringLiteral(" relays too fast: frames dropped");
    sendError(from, QStringLiteral("Too many frames: ") + type);
    return false;
}

void WebSocketHub::setHandler(const QString &type, Handler handler) { _handlers.insert(type, std::move(handler)); }

void WebSocketHub::setAuthenticatedHandler(const QString &type, Handler handler)
{
    // The check runs at each frame, not at registration, so a session that signs in later passes
    // from then on.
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

// Splices the payload in as text to spare parsing it again: {"type":"x"} loses its brace and
// becomes {"type":"x","payload":{...}}. Nothing checks payloadJson, so the caller must pass
// complete, valid JSON.
void WebSocketHub::sendFrameText(Session &session, const QString &type, QByteArrayView payloadJson, const QString &id)
{
    const QJsonObject envelope{{QStringLiteral("type"), type},
                               {QStringLiteral("id"), id.isEmpty() ? newId() : id},
                               {QStringLiteral("timestamp"), nowIso()}};
    QByteArray text = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    text.chop(1); // the closing brace
    // 11 characters for ,"payload": and one for the closing brace.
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
    // A missing payload is no object either and is refused; an empty object passes.
    if (!payload.isObject()) {
        sendInvalid(session, frame, QStringLiteral("payload must be an object"));
        return std::nullopt;
    }
    return payload.toObject();
}

void WebSocketHub::accept(std::unique_ptr<QWebSocket> socket)
{
    const QString path = socket->requestUrl().path();
    if (path != QLatin1String("/ws")) {
        qCInfo(lcDev).noquote() << QStringLiteral("refusing WebSocket on path ") + path;
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
        // Ownership leaves the unique_ptr, so the socket is deleted from the event loop and not
        // inside this call, right after close().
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
    // The frame limit alone would let a message split into many small frames grow without bound.
    socket->setMaxAllowedIncomingMessageSize(_maxFrameSize);
    Session *s = _sessions.add(std::move(socket));
    qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(s->id()) + QStringLiteral(" from ") +
                                   s->peerDescription();
    s->closeUnlessAuthenticatedWithin(_authTimeout);
}

void WebSocketHub::record(const Session &session, const QString &text)
{
    if (!_recording)
        return;
    // The number keeps rising across dropped frames and clearReceived(), so it identifies a frame
    // for the life of the hub.
    _received.push_back(ReceivedFrame{++_seq, session.id(), session.user(), session.deviceId(), text});
    _recordedChars += text.size();
    // The newest frame stays even if it exceeds the bound alone. With a bound of 100 characters,
    // 60 held and 70 arriving make 130; the 60 go and the 70 remain.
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
    // Comes before parsing and handling, so heartbeats and malformed texts are kept too, and a
    // first "auth" frame is recorded with an empty user.
    record(*session, text);

    if (text == QLatin1String("ping")) {
        if (_answerPings)
            session->sendText(QStringLiteral("pong"));
        return;
    }
    // Has to be caught here, as it is not JSON and would be answered "Invalid frame".
    if (text == QLatin1String("pong"))
        return;

    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // An array parses without error but has no "type" to dispatch on.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        sendError(*session, QStringLiteral("Invalid frame"));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString type = frame.value(QStringLiteral("type")).toString();
    const auto it = _handlers.constFind(type);
    if (it != _handlers.constEnd()) {
        // Lives until the return below, so it spans everything the handler does.
        StateFile::Transaction transaction(*_state);
        (*it)(*session, frame);
        return;
    }
    // Comes after the handler lookup; the other way round, "auth" could never be reached.
    if (!session->isAuthenticated()) {
        sendError(*session, QStringLiteral("Not authenticated"));
        return;
    }
    // Every frame that one client sends another has a handler of its own that checks it; any
    // other type naming a recipient reaches nobody.
    if (frame.value(QStringLiteral("payload")).toObject().contains(QStringLiteral("to"))) {
        qCInfo(lcDev).noquote() << QStringLiteral("not relaying ") + type + QStringLiteral(" from ") +
                                       session->user();
        sendError(*session, QStringLiteral("Not relayed: ") + type);
    }
    // Other frame types are not served yet; they are ignored.
}

void WebSocketHub::handleAuth(Session &session, const QJsonObject &frame)
{
    // The session gets no reply and stays unauthenticated, so the authentication time-out still
    // applies to it.
    if (!_answerAuth)
        return;
    const QJsonObject p = frame.value(QStringLiteral("payload")).toObject();
    const QString name = p.value(QStringLiteral("username")).toString().toLower();
    const QString password = p.value(QStringLiteral("password")).toString();
    if (name.isEmpty() || !_accounts.checkPassword(name, password)) {
        qCInfo(lcDev).noquote() << QStringLiteral("auth refused for session ") + QString::number(session.id());
        sendFrame(session, QStringLiteral("auth_error"),
                  {{QStringLiteral("message"), QStringLiteral("Invalid username or password")}});
        return;
    }
    QString deviceId = p.value(QStringLiteral("deviceId")).toString();
    if (deviceId.isEmpty())
        deviceId = newId();
    const QString token = randomToken();
    // Precedes "auth_ok" and the signal, so whoever reacts to either finds the session
    // authenticated, and frames sent by a slot follow "auth_ok".
    session.authenticate(name, token, deviceId, p.value(QStringLiteral("deviceName")).toString(),
                         p.value(QStringLiteral("platform")).toString());
    qCInfo(lcDev).noquote() << QStringLiteral("session ") + QString::number(session.id()) +
                                   QStringLiteral(" authenticated as ") + name;
    sendFrame(session, QStringLiteral("auth_ok"),
              {{QStringLiteral("token"), token},
               {QStringLiteral("username"), name},
               {QStringLiteral("deviceId"), deviceId}});
    emit sessionAuthenticated(&session);
}

void WebSocketHub::relay(Session &from, const QJsonObject &frame)
{
    // Drawn before the recipient is looked up, so frames to unknown users cost budget as well.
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
    // The sender's id is kept for every receiving session. If it is empty, sendFrame() makes a new
    // one per call, and the sessions get different ids.
    QString id = frame.value(QStringLiteral("id")).toString();
    // A recipient without a session makes this loop do nothing; the sender is not told.
    for (Session *to : _sessions.ofUser(*recipient))
        sendFrame(*to, type, payload, id);
}

} // namespace korvelin::devservice
