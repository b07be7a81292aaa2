#include "websocket_client.h"

#include "frame_envelope.h"
#include "util/async.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace korvelin {

Q_LOGGING_CATEGORY(lcWebSocketClient, "korvelin.websocket_client")

namespace {
void log(const QString &line) { qCDebug(lcWebSocketClient).noquote() << line; }

QString fromStd(const std::string &s) { return QString::fromStdString(s); }

std::string toStd(const QString &s) { return s.toStdString(); }

std::optional<QString> stringIn(const Json *payload, const char *key)
{
    if (!payload)
        return std::nullopt;
    const auto v = json::stringMember(*payload, key);
    return v ? std::optional<QString>(fromStd(*v)) : std::nullopt;
}

// A received text read: its length in UTF-8 and, unless that is over the bound, its decoding.
// Pure, so it runs on a worker as well as on the window's thread.
struct ReadText {
    std::size_t length = 0;
    bool tooLarge = false;
    frames::Decoded decoded;
};

ReadText readText(const QString &text, std::size_t bound)
{
    ReadText out;
    const std::string bytes = text.toStdString();
    out.length = bytes.size();
    if (out.length > bound)
        out.tooLarge = true;
    else
        out.decoded = frames::decode(bytes);
    return out;
}

// The workers that read long frames: one thread, so two long frames are never held decoded
// twice over at once; not the global pool, whose threads the toolkit's painting waits for.
QThreadPool &frameReaders()
{
    // Made at the first long frame; at the program's end it waits for a reading still running.
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    (void)once;
    return pool;
}

// Seconds for the log line; fractions only show with the short delays of tests.
QString secondsText(std::chrono::milliseconds d)
{
    if (d.count() % 1000 == 0)
        return QString::number(d.count() / 1000);
    return QString::number(static_cast<double>(d.count()) / 1000.0);
}
} // namespace

// One thing the channel delivered: a text (read at once, or still being read on a worker), or
// the stream's failure or end, which wait behind the texts that came before them.
struct WebSocketClient::Arrival {
    enum class Kind { text, streamError, streamDone };
    Kind kind = Kind::text;
    std::optional<ReadText> read; // a text's reading; none while the worker reads it
    QFutureWatcher<ReadText> *reading = nullptr; // owned by the client; deleted later
    QString error;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;

    [[nodiscard]] bool ready() const { return kind != Kind::text || read.has_value(); }
};

WebSocketClient::WebSocketClient(ServiceEndpoint endpoint, QObject *parent)
    : QObject(parent), _endpoint(std::move(endpoint)), _clock(&SystemClock::instance())
{
    _lastPong = _clock->elapsed();
    _reconnectTimer.setSingleShot(true);
    QObject::connect(&_pingTimer, &QTimer::timeout, this, &WebSocketClient::_onPingTimer);
    QObject::connect(&_pongCheckTimer, &QTimer::timeout, this, &WebSocketClient::_onPongCheck);
    QObject::connect(&_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!_intentionalDisconnect &&
            (_state == ConnectionState::disconnected || _state == ConnectionState::error))
            startDetached(_attemptReconnect());
    });
}

WebSocketClient::~WebSocketClient()
{
    // The channel goes first, without telling anybody, so that none of its signals reaches a
    // half-destroyed client.
    if (_channel) {
        _channel->disconnect(this);
        _channel->abort();
        delete _channel;
        _channel = nullptr;
    }
    // A pending connect() learns of the end from the event loop, after this object is gone.
    if (_authWait) {
        detail::AuthWait *wait = std::exchange(_authWait, nullptr);
        wait->result = false;
        QMetaObject::invokeMethod(wait, &detail::AuthWait::settled, Qt::QueuedConnection);
    }
}

void WebSocketClient::setMaxIncomingFrameSize(std::size_t bytes)
{
    _maxIncomingFrameSize = bytes;
    if (_channel)
        _boundChannel(*_channel);
}

void WebSocketClient::_boundChannel(QWebSocket &channel) const
{
    channel.setMaxAllowedIncomingFrameSize(_maxIncomingFrameSize);
    channel.setMaxAllowedIncomingMessageSize(_maxIncomingFrameSize);
}

void WebSocketClient::setReconnectDelays(std::vector<std::chrono::milliseconds> delays)
{
    if (!delays.empty())
        _reconnectDelays = std::move(delays);
}

// ---- streams ----

void WebSocketClient::_setState(ConnectionState state)
{
    _state = state;
    _emissions.emplace_back(state);
    if (!_deliveryPosted) {
        _deliveryPosted = true;
        QMetaObject::invokeMethod(this, &WebSocketClient::_deliver, Qt::QueuedConnection);
    }
}

void WebSocketClient::_passOn(Json frame)
{
    _emissions.emplace_back(std::make_shared<const Json>(std::move(frame)));
    if (!_deliveryPosted) {
        _deliveryPosted = true;
        QMetaObject::invokeMethod(this, &WebSocketClient::_deliver, Qt::QueuedConnection);
    }
}

void WebSocketClient::_deliver()
{
    // One frame or state per turn of the event loop: what the listeners make of a frame (a page of
    // a catch-up, a history answer) can take a while, and frames that became ready together (those
    // held back behind a long one read on a worker) would otherwise be handled back to back, the
    // window drawing and answering nothing until the last is done. The next one is posted: the
    // event loop takes it in its next turn, after what became ready meanwhile.
    if (_emissions.empty()) {
        _deliveryPosted = false;
        return;
    }
    QPointer<WebSocketClient> self(this);
    Emission next = std::move(_emissions.front());
    _emissions.pop_front();
    if (auto *state = std::get_if<ConnectionState>(&next)) {
        emit connectionStateStream(*state);
    } else {
        const std::shared_ptr<const Json> frame = std::get<std::shared_ptr<const Json>>(std::move(next));
        _passing = frame;
        emit messageStream(*frame);
        if (self)
            _passing.reset();
    }
    if (!self)
        return;
    if (_emissions.empty())
        _deliveryPosted = false;
    else
        QMetaObject::invokeMethod(this, &WebSocketClient::_deliver, Qt::QueuedConnection);
}

std::shared_ptr<const Json> WebSocketClient::heldFrame(const Json &frame) const
{
    return _passing && _passing.get() == &frame ? _passing : nullptr;
}

// ---- channel ----

void WebSocketClient::_subscribe(QWebSocket *channel)
{
    QObject::connect(channel, &QWebSocket::connected, this, [this] {
        _channelOpened = true;
        if (_authWaitPending())
            _authenticate(_pendingUsername);
    });
    QObject::connect(channel, &QWebSocket::textMessageReceived, this, &WebSocketClient::_onText);
    QObject::connect(channel, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray &data) { _onText(QString::fromUtf8(data)); });
    QObject::connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, channel](QAbstractSocket::SocketError) {
        _onStreamError(channel->errorString());
    });
    QObject::connect(channel, &QWebSocket::disconnected, this, &WebSocketClient::_onStreamDone);
}

void WebSocketClient::_cancelSubscription()
{
    if (_channel)
        _channel->disconnect(this);
    // What the channel delivered and is still waiting for its turn is not handled either.
    _dropArrivals();
}

void WebSocketClient::_closeChannel()
{
    _dropArrivals();
    if (!_channel)
        return;
    QWebSocket *channel = std::exchange(_channel, nullptr);
    channel->disconnect(this);
    channel->close();
    channel->deleteLater();
}

void WebSocketClient::_settleAuthWait(bool ok)
{
    if (!_authWait)
        return;
    detail::AuthWait *wait = std::exchange(_authWait, nullptr);
    wait->result = ok;
    // Queued behind the state emissions already posted, so listeners see the state first.
    QMetaObject::invokeMethod(wait, &detail::AuthWait::settled, Qt::QueuedConnection);
}

// ---- connect / disconnect ----

QCoro::Task<bool> WebSocketClient::connect(QString username, QString password)
{
    QPointer<WebSocketClient> self(this);
    _setState(ConnectionState::connecting);
    _lastError.reset();
    _intentionalDisconnect = false;
    _authRefused = false;
    _attemptsBeforeConnection = 0;
    _host = _endpoint.hostName();
    _port = _endpoint.port();
    _password.assign(password);
    wipe(password);

    // A connect() that is still waiting is superseded by this one.
    _settleAuthWait(false);
    _closeChannel();

    const QUrl address = _endpoint.webSocketUrl();
    log(QStringLiteral("WebSocketClient: connecting to ") + address.toString());
    if (!address.isValid()) {
        const QString error = QStringLiteral("invalid address");
        log(QStringLiteral("WebSocketClient: connect exception: ") + error);
        _setState(ConnectionState::error);
        _lastError = QStringLiteral("WebSocket connect failed: ") + error;
        co_return false;
    }

    auto wait = std::make_unique<detail::AuthWait>();
    _authWait = wait.get();
    _pendingUsername = username;
    _channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _channelOpened = false;
    _channel->setSslConfiguration(_endpoint.sslConfiguration());
    _boundChannel(*_channel);
    log(QStringLiteral("WebSocketClient: channel created"));
    log(QStringLiteral("WebSocketClient: setting up stream listener"));
    _subscribe(_channel);
    _channel->open(QNetworkRequest(address));

    co_await qCoro(wait.get(), &detail::AuthWait::settled, _authTimeout);
    if (!self)
        co_return false;
    if (wait->result)
        co_return *wait->result;

    // Timed out while still waiting.
    if (_authWait == wait.get())
        _authWait = nullptr;
    _cancelSubscription();
    _closeChannel();
    _lastError = QStringLiteral("Authentication timeout");
    _setState(ConnectionState::error);
    co_return false;
}

void WebSocketClient::_authenticate(const QString &username)
{
    _setState(ConnectionState::authenticating);
    if (_channel) {
        Json payload = Json::object();
        payload["username"] = toStd(username);
        QString password = _password.copy();
        payload["password"] = toStd(password);
        wipe(password);
        if (_deviceId)
            payload["deviceId"] = toStd(*_deviceId);
        if (_deviceName)
            payload["deviceName"] = toStd(*_deviceName);
        if (_platform)
            payload["platform"] = toStd(*_platform);
        Json frame = frames::envelope("auth", std::move(payload), _clock->now());
        std::string text = json::compact(frame);
        wipe(frame["payload"]["password"].get_ref<std::string &>());
        _sendText(text);
        wipe(text);
    }
    log(QStringLiteral("WebSocketClient: auth message sent, waiting for response..."));
}

void WebSocketClient::disconnect()
{
    _intentionalDisconnect = true;
    _stopHeartbeat();
    _reconnectTimer.stop();
    _host.reset();
    _port.reset();
    _password.clear();
    _reconnectAttempts = 0;
    _setState(ConnectionState::disconnected);
    // The closed channel's end would answer a waiting connect() with "disconnected"; its signals
    // are cut here, so that answer is given directly.
    if (_authWaitPending()) {
        _setState(ConnectionState::disconnected);
        _settleAuthWait(false);
    }
    _closeChannel();
}

// ---- received frames ----

void WebSocketClient::_onText(const QString &text)
{
    // The heartbeat is answered at once; it is never passed on, so its place among the frames
    // does not matter.
    if (text == QLatin1String("pong")) {
        _lastPong = _clock->elapsed();
        return;
    }
    if (text == QLatin1String("ping")) {
        if (_channel)
            _channel->sendTextMessage(QStringLiteral("pong")); // a failure here is no lost connection
        return;
    }
    auto arrival = std::make_unique<Arrival>();
    if (text.size() <= _readOffThreadFrom) {
        arrival->read = readText(text, _maxIncomingFrameSize);
    } else {
        // A long frame's conversion and decoding take the window's thread for tens of
        // milliseconds per megabyte: a worker reads it, and what came after it waits.
        arrival->reading = new QFutureWatcher<ReadText>(this);
        Arrival *waiting = arrival.get();
        QObject::connect(arrival->reading, &QFutureWatcherBase::finished, this, [this, waiting] {
            waiting->read = waiting->reading->result();
            _handOnArrivals();
        });
        arrival->reading->setFuture(
            QtConcurrent::run(&frameReaders(), [text, bound = _maxIncomingFrameSize] { return readText(text, bound); }));
    }
    _arrive(std::move(arrival));
}

void WebSocketClient::_onStreamError(const QString &error)
{
    auto arrival = std::make_unique<Arrival>();
    arrival->kind = Arrival::Kind::streamError;
    arrival->error = error;
    _arrive(std::move(arrival));
}

void WebSocketClient::_onStreamDone()
{
    auto arrival = std::make_unique<Arrival>();
    arrival->kind = Arrival::Kind::streamDone;
    if (_channel) {
        arrival->closeCode = _channel->closeCode();
        arrival->error = _channel->errorString();
    }
    _arrive(std::move(arrival));
}

void WebSocketClient::_arrive(std::unique_ptr<Arrival> arrival)
{
    _arrivals.push_back(std::move(arrival));
    _handOnArrivals();
}

void WebSocketClient::_handOnArrivals()
{
    while (!_arrivals.empty() && _arrivals.front()->ready()) {
        std::unique_ptr<Arrival> next = std::move(_arrivals.front());
        _arrivals.pop_front();
        if (next->reading) {
            // Its finished() may be the signal being delivered now.
            next->reading->disconnect(this);
            next->reading->deleteLater();
        }
        // May end the channel, which drops the arrivals after this one.
        _handleArrival(*next);
    }
}

void WebSocketClient::_dropArrivals()
{
    for (const std::unique_ptr<Arrival> &a : _arrivals) {
        if (a->reading) {
            // The worker finishes on its own; its reading is thrown away.
            a->reading->disconnect(this);
            a->reading->deleteLater();
        }
    }
    _arrivals.clear();
}

void WebSocketClient::_handleArrival(Arrival &arrival)
{
    switch (arrival.kind) {
    case Arrival::Kind::streamError:
        _streamError(arrival.error);
        return;
    case Arrival::Kind::streamDone:
        _streamDone(arrival.closeCode, arrival.error);
        return;
    case Arrival::Kind::text:
        break;
    }
    ReadText &read = *arrival.read;
    if (read.tooLarge) {
        log(QStringLiteral("WebSocketClient: frame too large, dropped (length=") + QString::number(read.length) +
            QLatin1Char(')'));
        return;
    }
    if (!read.decoded.frame) {
        // The raw text may hold the session token: only its length is logged.
        log(QStringLiteral("WebSocketClient: json decode failed: ") + fromStd(read.decoded.error) +
            QStringLiteral(" (length=") + QString::number(read.length) + QLatin1Char(')'));
        return;
    }
    _handleFrame(std::move(*read.decoded.frame));
}

void WebSocketClient::_handleFrame(Json frame)
{
    const auto type = json::stringMember(frame, "type");
    log(QStringLiteral("WebSocketClient: received type=") + (type ? fromStd(*type) : QStringLiteral("null")));
    const Json *payload = json::objectMember(frame, "payload");

    // Only the answer to this client's own "auth" signs it in or refuses it: a later one (which
    // the service never sends) would rename the signed-in user and change the device id.
    if ((type == "auth_ok" || type == "auth_error") &&
        !(_authWaitPending() && _state == ConnectionState::authenticating)) {
        log(QStringLiteral("WebSocketClient: ") + fromStd(*type) +
            QStringLiteral(" outside sign-in dropped"));
        return;
    }
    if (type == "auth_ok") {
        _token = stringIn(payload, "token");
        _username = stringIn(payload, "username");
        const auto device = stringIn(payload, "deviceId");
        _serverDeviceId = device ? device : _deviceId;
        _setState(ConnectionState::authenticated);
        _lastPong = _clock->elapsed();
        _startHeartbeat();
        log(QStringLiteral("WebSocketClient: authenticated!"));
        _settleAuthWait(true);
        return;
    }
    if (type == "auth_error") {
        _lastError = stringIn(payload, "message").value_or(QStringLiteral("Authentication failed"));
        _authRefused = true;
        _setState(ConnectionState::error);
        log(QStringLiteral("WebSocketClient: auth_error - ") + *_lastError);
        _settleAuthWait(false);
        // Nothing more of this connection is handled, and no socket is left open.
        _stopHeartbeat();
        _cancelSubscription();
        _closeChannel();
        return;
    }
    if (type == "session_terminated") {
        _lastError = stringIn(payload, "reason").value_or(QStringLiteral("Sitzung wurde beendet"));
        _intentionalDisconnect = true;
        _stopHeartbeat();
        _reconnectTimer.stop();
        _setState(ConnectionState::disconnected);
        _passOn(std::move(frame));
        _settleAuthWait(false);
        // The session is over: nothing after this frame is passed on, the channel is closed and
        // the password, which no reconnection will use, is wiped.
        _cancelSubscription();
        _closeChannel();
        _password.clear();
        return;
    }
    if (type == "error")
        _lastError = stringIn(payload, "message").value_or(QStringLiteral("Server error"));
    _passOn(std::move(frame));
}

void WebSocketClient::_streamError(const QString &error)
{
    log(QStringLiteral("WebSocketClient: stream error: ") + error);
    _lastError = QStringLiteral("Connection error: ") + error;
    if (_authWaitPending()) {
        _setState(ConnectionState::error);
        _settleAuthWait(false);
    } else if (_state == ConnectionState::authenticated) {
        _onConnectionLost(QStringLiteral("stream error: ") + error);
    }
}

void WebSocketClient::_streamDone(QWebSocketProtocol::CloseCode closeCode, const QString &errorText)
{
    log(QStringLiteral("WebSocketClient: stream done (state=") + logName(_state) + QLatin1Char(')'));
    // The socket ends the connection itself when a frame is longer than the bound; only the
    // bound is known, since the frame was not read.
    const bool oversized = _channel && closeCode == QWebSocketProtocol::CloseCodeTooMuchData;
    if (oversized)
        log(QStringLiteral("WebSocketClient: frame too large, refused (length over ") +
            QString::number(_maxIncomingFrameSize) + QLatin1Char(')'));
    // A channel that ends before its handshake completed could not be opened: that is an error
    // of the connection (the socket may report it only after it reported the end).
    if (_authWaitPending() && !_channelOpened && _channel) {
        _streamError(errorText);
        return;
    }
    if (_authWaitPending()) {
        _setState(ConnectionState::disconnected);
        _settleAuthWait(false);
    } else if (_state == ConnectionState::authenticated) {
        // A connection that cannot take what the service sends is no success: the attempt that
        // made it counts as failed, so the next one waits longer instead of asking for the same
        // frame again every second.
        if (oversized)
            _reconnectAttempts = std::max(_reconnectAttempts, _attemptsBeforeConnection);
        _onConnectionLost(QStringLiteral("stream done"));
    }
}

// ---- heartbeat and reconnection ----

void WebSocketClient::_startHeartbeat()
{
    _stopHeartbeat();
    _lastPong = _clock->elapsed();
    _pingTimer.start(_pingInterval);
    _pongCheckTimer.start(_pongCheckInterval);
}

void WebSocketClient::_stopHeartbeat()
{
    _pingTimer.stop();
    _pongCheckTimer.stop();
}

void WebSocketClient::_onPingTimer()
{
    if (_state != ConnectionState::authenticated || !_channel)
        return;
    if (!_channel->isValid() || _channel->sendTextMessage(QStringLiteral("ping")) <= 0)
        _onConnectionLost(QStringLiteral("heartbeat send failed"));
}

void WebSocketClient::_onPongCheck()
{
    if (_state == ConnectionState::authenticated && _clock->elapsed() - _lastPong > _pongTimeout)
        _onConnectionLost(QStringLiteral("pong timeout"));
}

void WebSocketClient::_onConnectionLost(const QString &reason)
{
    if (_intentionalDisconnect)
        return;
    if (_state == ConnectionState::disconnected && _reconnectTimer.isActive())
        return;
    log(QStringLiteral("[WSClient] Connection lost: ") + reason);
    _stopHeartbeat();
    _reconnectTimer.stop();
    _closeChannel();
    _setState(ConnectionState::disconnected);
    if (_host && _port && _password.has())
        _scheduleReconnect();
}

void WebSocketClient::_scheduleReconnect()
{
    if (_intentionalDisconnect || !_host || !_port || !_password.has())
        return;
    const auto index = static_cast<std::size_t>(
        std::clamp(_reconnectAttempts, 0, static_cast<int>(_reconnectDelays.size()) - 1));
    const std::chrono::milliseconds delay = _reconnectDelays[index];
    ++_reconnectAttempts;
    log(QStringLiteral("[WSClient] Reconnect attempt ") + QString::number(_reconnectAttempts) + QStringLiteral(" in ") +
        secondsText(delay) + QLatin1Char('s'));
    _reconnectTimer.start(delay);
    emit reconnectScheduled(_reconnectAttempts, delay.count());
}

QCoro::Task<> WebSocketClient::_attemptReconnect()
{
    if (_intentionalDisconnect || !_host || !_port || !_password.has() || !_username)
        co_return;
    QPointer<WebSocketClient> self(this);
    log(QStringLiteral("[WSClient] Attempting reconnect to ") + *_host + QLatin1Char(':') + QString::number(*_port) +
        QStringLiteral(" as ") + *_username);
    const bool ok = co_await connect(*_username, _password.copy());
    if (!self)
        co_return;
    if (ok) {
        _attemptsBeforeConnection = std::exchange(_reconnectAttempts, 0);
        log(QStringLiteral("[WSClient] Reconnected successfully"));
    } else {
        log(QStringLiteral("[WSClient] Reconnect failed (auth=false, err=") + _lastError.value_or(QStringLiteral("null")) +
            QLatin1Char(')'));
        _scheduleReconnect();
    }
}

// ---- sending ----

bool WebSocketClient::_sendText(const std::string &text)
{
    if (!_channel || !_channel->isValid())
        return false;
    QString message = fromStd(text);
    const bool sent = _channel->sendTextMessage(message) > 0;
    wipe(message);
    return sent;
}

std::optional<std::string> WebSocketClient::_tokenText() const
{
    return _token ? std::optional<std::string>(toStd(*_token)) : std::nullopt;
}

bool WebSocketClient::_sendTyped(const char *type, Json payload)
{
    if (!frames::sendGateAllows(_state, frames::Outgoing::frame))
        return false;
    return _sendText(json::compact(frames::envelope(type, std::move(payload), _clock->now())));
}

namespace {
Json list(const QStringList &items)
{
    Json out = Json::array();
    for (const QString &i : items)
        out.push_back(toStd(i));
    return out;
}
} // namespace

bool WebSocketClient::sendConversationRead(const QString &contactJid)
{
    Json p = Json::object();
    p["token"] = frames::tokenValue(_tokenText());
    p["contactJid"] = toStd(contactJid);
    return _sendTyped("conversation_read", std::move(p));
}

bool WebSocketClient::sendReadReceipt(const QString &to, const QStringList &messageIds)
{
    if (messageIds.isEmpty())
        return false;
    Json p = Json::object();
    p["to"] = toStd(to);
    p["messageIds"] = list(messageIds);
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("read_receipt", std::move(p));
}

bool WebSocketClient::loadHistory(const QString &contactJid)
{
    Json p = Json::object();
    p["contactJid"] = toStd(contactJid);
    p["limit"] = 50;
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("history", std::move(p));
}

bool WebSocketClient::requestConversations()
{
    Json p = Json::object();
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("conversations", std::move(p));
}

bool WebSocketClient::sendPresence(const QString &status)
{
    Json p = Json::object();
    p["status"] = toStd(status);
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("presence", std::move(p));
}

bool WebSocketClient::requestDrafts()
{
    Json p = Json::object();
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("drafts", std::move(p));
}

bool WebSocketClient::setPresenceShared(std::optional<bool> shared)
{
    Json p = Json::object();
    if (shared)
        p["shared"] = *shared;
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("presence_scope", std::move(p));
}

bool WebSocketClient::requestConversationReads()
{
    Json p = Json::object();
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("conversation_reads", std::move(p));
}

bool WebSocketClient::requestMessagesSince(const QString &since)
{
    Json p = Json::object();
    p["token"] = frames::tokenValue(_tokenText());
    p["since"] = toStd(since);
    return _sendTyped("messages_since", std::move(p));
}

bool WebSocketClient::putDraft(const QString &peer, const QString &blob, const Timestamp &updatedAt)
{
    Json p = Json::object();
    p["peer"] = toStd(peer);
    p["blob"] = toStd(blob);
    p["updatedAt"] = frames::timestampText(updatedAt);
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("draft_put", std::move(p));
}

bool WebSocketClient::sendKnock(const QString &to)
{
    Json p = Json::object();
    p["to"] = toStd(to);
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("knock", std::move(p));
}

bool WebSocketClient::sendTyping(const QString &to)
{
    Json p = Json::object();
    p["to"] = toStd(to);
    p["typing"] = true;
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("typing", std::move(p));
}

bool WebSocketClient::sendCallInvite(const QString &to, const QString &callId, bool isVideo, const QString &reason)
{
    if (_state != ConnectionState::authenticated) {
        log(QStringLiteral("[WSClient] sendCallInvite FAILED: state=") + logName(_state) +
            QStringLiteral(" (not authenticated)"));
        return false;
    }
    Json p = Json::object();
    p["to"] = toStd(to);
    p["callId"] = toStd(callId);
    p["isVideo"] = isVideo;
    p["callType"] = "1to1";
    const QString trimmed = reason.trimmed();
    if (!trimmed.isEmpty())
        p["reason"] = toStd(trimmed);
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("call_invite", std::move(p));
}

bool WebSocketClient::sendCallOffer(const QString &to, const QString &callId, const Json &sdp)
{
    Json p = Json::object();
    p["to"] = toStd(to);
    p["callId"] = toStd(callId);
    p["sdp"] = sdp;
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("call_offer", std::move(p));
}

bool WebSocketClient::sendCallAnswer(const QString &to, const QString &callId, const Json &sdp)
{
    Json p = Json::object();
    p["to"] = toStd(to);
    p["callId"] = toStd(callId);
    p["sdp"] = sdp;
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("call_answer", std::move(p));
}

bool WebSocketClient::sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate)
{
    Json p = Json::object();
    p["to"] = toStd(to);
    p["callId"] = toStd(callId);
    p["candidate"] = candidate;
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("call_ice_candidate", std::move(p));
}

bool WebSocketClient::sendCallTerminate(const QString &to, const QString &callId, const QString &reason)
{
    Json p = Json::object();
    p["to"] = toStd(to);
    p["callId"] = toStd(callId);
    p["reason"] = toStd(reason);
    p["token"] = frames::tokenValue(_tokenText());
    return _sendTyped("call_terminate", std::move(p));
}

bool WebSocketClient::sendRaw(Json &frame)
{
    if (!frames::sendGateAllows(_state, frames::Outgoing::frame))
        return false;
    if (!frames::prepareRaw(frame, _tokenText(), _clock->now()))
        return false;
    return _sendText(json::compact(frame));
}

} // namespace korvelin
