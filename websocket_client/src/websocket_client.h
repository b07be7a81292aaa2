#pragma once
// The client end of the real-time protocol.
//
// One client exists per sign-in; its owner (the bridge) sets deviceId, deviceName and platform,
// listens to the two streams and calls connect(); at sign-out it calls disconnect() and drops
// the client. The client opens the WebSocket "wss://" + host + "/ws" with TLS verification on
// (the endpoint's extra CA trusted), authenticates with "auth", keeps the connection alive with
// "ping" every 25 s, treats more than 60 s without "pong" as a lost connection (checked every
// 30 s) and reconnects after 1, 2, 4, 8, 16, 16 ... s with the user name of the last "auth_ok"
// and the password of the last connect(), which it keeps in memory only for that and wipes on
// disconnect() and on "session_terminated".
//
// Both streams are Qt signals: a listener sees only what is emitted after it connects. States and
// frames are delivered asynchronously and in order, from the event loop, so a listener never runs
// inside the client's own handling; "authenticated" reaches the state listeners before connect()
// answers true.
//
// Lives on one thread (the GUI thread); owns its WebSocket. A long received frame is read (turned
// into UTF-8 and decoded) on a worker of its own pool, so a catch-up of megabytes never holds up
// the window; frames, and the end of the stream, are still handled in the order they came.
// Destroying the client while connect() is pending makes that connect() answer false.

#include "connection_state.h"
#include "kept_secret.h"
#include "net/service_endpoint.h"
#include "util/json.h"
#include "util/timestamp.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWebSocketProtocol>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QWebSocket;

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcWebSocketClient)

namespace detail {
// The wait of one connect() for its "auth_ok"; lives in that connect()'s coroutine frame.
class AuthWait : public QObject {
    Q_OBJECT
public:
    std::optional<bool> result;
signals:
    void settled();
};
} // namespace detail

class WebSocketClient : public QObject {
    Q_OBJECT
public:
    explicit WebSocketClient(ServiceEndpoint endpoint, QObject *parent = nullptr);
    ~WebSocketClient() override;

    // Opens the connection and authenticates. True once "auth_ok" arrived; false when the service
    // cannot be reached, refuses the credentials, does not answer within the authentication wait,
    // or the connection ends or is terminated first.
    QCoro::Task<bool> connect(QString username, QString password);
    // Closes the connection for good: no reconnection until the next connect(). The token and user
    // name stay; the kept password is wiped.
    void disconnect();

    [[nodiscard]] ConnectionState state() const { return _state; }
    [[nodiscard]] const std::optional<QString> &token() const { return _token; }
    [[nodiscard]] const std::optional<QString> &username() const { return _username; }
    [[nodiscard]] const std::optional<QString> &serverDeviceId() const { return _serverDeviceId; }
    [[nodiscard]] const std::optional<QString> &lastError() const { return _lastError; }
    [[nodiscard]] int reconnectAttempts() const { return _reconnectAttempts; }
    [[nodiscard]] bool reconnectPending() const { return _reconnectTimer.isActive(); }
    // The last connect() ended because the service refused the credentials ("auth_error"), as
    // opposed to a connection that could not be made or kept.
    [[nodiscard]] bool authRefused() const { return _authRefused; }

    [[nodiscard]] const std::optional<QString> &deviceId() const { return _deviceId; }
    void setDeviceId(std::optional<QString> id) { _deviceId = std::move(id); }
    [[nodiscard]] const std::optional<QString> &deviceName() const { return _deviceName; }
    void setDeviceName(std::optional<QString> name) { _deviceName = std::move(name); }
    [[nodiscard]] const std::optional<QString> &platform() const { return _platform; }
    void setPlatform(std::optional<QString> platform) { _platform = std::move(platform); }

    [[nodiscard]] const ServiceEndpoint &endpoint() const { return _endpoint; }
    void setEndpoint(ServiceEndpoint endpoint) { _endpoint = std::move(endpoint); }

    // Durations; the defaults are the protocol's, tests set milliseconds.
    void setAuthTimeout(std::chrono::milliseconds d) { _authTimeout = d; }
    void setPingInterval(std::chrono::milliseconds d) { _pingInterval = d; }
    void setPongCheckInterval(std::chrono::milliseconds d) { _pongCheckInterval = d; }
    // A connection is lost when strictly more than this has passed since the last "pong".
    void setPongTimeout(std::chrono::milliseconds d) { _pongTimeout = d; }
    // Delay before reconnection attempt n (counting from 0) is entry min(n, size-1).
    void setReconnectDelays(std::vector<std::chrono::milliseconds> delays);
    [[nodiscard]] const std::vector<std::chrono::milliseconds> &reconnectDelays() const { return _reconnectDelays; }
    [[nodiscard]] std::chrono::milliseconds authTimeout() const { return _authTimeout; }
    [[nodiscard]] std::chrono::milliseconds pingInterval() const { return _pingInterval; }
    [[nodiscard]] std::chrono::milliseconds pongCheckInterval() const { return _pongCheckInterval; }
    [[nodiscard]] std::chrono::milliseconds pongTimeout() const { return _pongTimeout; }
    // Received frames longer than this (in bytes) are refused unread (64 MiB: a catch-up from the
    // beginning comes in one frame). The socket itself refuses a longer frame or message from its
    // header on, before the frame is held in memory, and ends the connection (which is then lost
    // and made again); one that passes the socket but is longer in UTF-8 is dropped.
    void setMaxIncomingFrameSize(std::size_t bytes);
    [[nodiscard]] std::size_t maxIncomingFrameSize() const { return _maxIncomingFrameSize; }
    // Received frames longer than this (in characters) are read on a worker (64 KiB); shorter
    // ones at once, unless a longer one before them is still being read.
    void setReadOffThreadFrom(qsizetype characters) { _readOffThreadFrom = std::max<qsizetype>(0, characters); }
    [[nodiscard]] qsizetype readOffThreadFrom() const { return _readOffThreadFrom; }
    // The clock of the heartbeat mark; the client does not own it.
    void setClock(const Clock *clock) { _clock = clock; }

    // The typed senders. Each sends only while authenticated and answers whether the frame went
    // out (was handed to an open channel); nothing is kept for later.
    bool sendConversationRead(const QString &contactJid);
    bool sendReadReceipt(const QString &to, const QStringList &messageIds);
    bool loadHistory(const QString &contactJid);
    bool requestConversations();
    bool sendPresence(const QString &status);
    bool requestDrafts();
    bool setPresenceShared(std::optional<bool> shared = std::nullopt);
    bool requestConversationReads();
    bool requestMessagesSince(const QString &since);
    bool putDraft(const QString &peer, const QString &blob, const Timestamp &updatedAt);
    bool sendKnock(const QString &to);
    bool sendTyping(const QString &to);
    bool sendCallInvite(const QString &to, const QString &callId, bool isVideo, const QString &reason);
    bool sendCallOffer(const QString &to, const QString &callId, const Json &sdp);
    bool sendCallAnswer(const QString &to, const QString &callId, const Json &sdp);
    bool sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate);
    bool sendCallTerminate(const QString &to, const QString &callId, const QString &reason);
    // A frame the caller built ({"type", "payload"[, "id"]}), completed in place: see
    // frames::prepareRaw.
    bool sendRaw(Json &frame);

    // While messageStream() passes `frame` on: the frame itself, shared, so a listener that
    // works on it after the signal (a long catch-up page) keeps it instead of copying it. Null for
    // any other object, and once the signal returned.
    [[nodiscard]] std::shared_ptr<const Json> heldFrame(const Json &frame) const;

signals:
    // Every decoded frame the client does not consume itself ("auth_ok" and "auth_error", which
    // it takes only as the answer to its own "auth" and drops at any other time).
    void messageStream(const korvelin::Json &frame);
    // Every state change, with the new state.
    void connectionStateStream(korvelin::ConnectionState state);
    // A reconnection attempt was scheduled: its number (from 1) and its delay.
    void reconnectScheduled(int attempt, qint64 delayMs);

private:
    using Emission = std::variant<ConnectionState, std::shared_ptr<const Json>>;
    // What the channel delivered, in its turn (defined in the .cpp).
    struct Arrival;

    void _setState(ConnectionState state);
    void _passOn(Json frame);
    void _deliver();

    void _subscribe(QWebSocket *channel);
    void _boundChannel(QWebSocket &channel) const;
    void _cancelSubscription();
    void _closeChannel();
    void _settleAuthWait(bool ok);
    [[nodiscard]] bool _authWaitPending() const { return _authWait != nullptr; }

    void _authenticate(const QString &username);
    void _onText(const QString &text);
    void _onStreamError(const QString &error);
    void _onStreamDone();
    // The arrivals queue: a frame read on a worker holds back whatever came after it.
    void _arrive(std::unique_ptr<Arrival> arrival);
    void _handOnArrivals();
    void _dropArrivals();
    void _handleArrival(Arrival &arrival);
    void _streamError(const QString &error);
    void _streamDone(QWebSocketProtocol::CloseCode closeCode, const QString &errorText);
    void _handleFrame(Json frame);

    void _startHeartbeat();
    void _stopHeartbeat();
    void _onPingTimer();
    void _onPongCheck();
    void _onConnectionLost(const QString &reason);
    void _scheduleReconnect();
    QCoro::Task<> _attemptReconnect();

    bool _sendTyped(const char *type, Json payload);
    bool _sendText(const std::string &text);
    [[nodiscard]] std::optional<std::string> _tokenText() const;

    ServiceEndpoint _endpoint;
    const Clock *_clock;

    QWebSocket *_channel = nullptr; // owned; deleted later when dropped
    bool _channelOpened = false;    // the current channel completed its handshake
    detail::AuthWait *_authWait = nullptr;
    QString _pendingUsername; // the user name of the connect() under way, sent in "auth"

    std::optional<QString> _token;
    std::optional<QString> _username;
    std::optional<QString> _serverDeviceId;
    std::optional<QString> _deviceId;
    std::optional<QString> _deviceName;
    std::optional<QString> _platform;
    ConnectionState _state = ConnectionState::disconnected;
    std::optional<QString> _lastError;
    std::optional<QString> _host;
    std::optional<int> _port;
    KeptSecret _password;
    int _reconnectAttempts = 0;
    // How many failed attempts came before the one that made the current connection (0 for the
    // owner's connect()): a connection ended for an oversized frame counts as one more of them.
    int _attemptsBeforeConnection = 0;
    std::chrono::microseconds _lastPong{0};
    bool _intentionalDisconnect = false;
    bool _authRefused = false;

    QTimer _pingTimer;
    QTimer _pongCheckTimer;
    QTimer _reconnectTimer;

    std::chrono::milliseconds _authTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds _pingInterval{std::chrono::seconds(25)};
    std::chrono::milliseconds _pongCheckInterval{std::chrono::seconds(30)};
    std::chrono::milliseconds _pongTimeout{std::chrono::seconds(60)};
    std::size_t _maxIncomingFrameSize = std::size_t(64) * 1024 * 1024;
    qsizetype _readOffThreadFrom = 64 * 1024;
    std::vector<std::chrono::milliseconds> _reconnectDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                            std::chrono::seconds(4), std::chrono::seconds(8),
                                                            std::chrono::seconds(16)};

    std::deque<Emission> _emissions;
    bool _deliveryPosted = false;
    // The frame messageStream() is passing on.
    std::shared_ptr<const Json> _passing;
    std::deque<std::unique_ptr<Arrival>> _arrivals;
};

} // namespace korvelin
