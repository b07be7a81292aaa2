#pragma once
// The one long-lived owner of the real-time connection.
//
// A fresh WebSocketClient is made at each sign-in (connect()) and dropped at sign-out
// (disconnect()); a client that is still open when a new sign-in replaces it is closed first, so
// no abandoned client keeps reconnecting. The bridge's own signals republish the current client's
// frames and states and so outlive the clients: listeners connect once at start.
//
// Besides forwarding the client's typed senders it builds the frames the client has no operation
// for: "encrypted_message", "keys_bundle" (with its answer), "keys_upload",
// "history_backup_upload" and "history_backup_fetch" (with its answer). Every send reports
// whether the frame went out; without a client nothing is sent, queued or reported.
//
// Key-bundle answers are paired with their request: one request per peer at a time, an answer
// that names its "username" goes to that peer's request only, and an answer without a name is
// taken only when exactly one request is waiting for one. History-backup fetches run one at a time.
//
// GUI thread only. The bridge owns its clients; the device identity is not owned and must
// outlive the bridge.

// QCoro first: moc fails on <concepts> (reached through util/timestamp.h) unless QCoro came
// before it.
#include <QCoro/QCoroTask>

#include "services/draft_sync_bridge.h"
#include "services/history_backup_bridge.h"
#include "services/keyed_serializer.h"
#include "services/pre_key_bridge.h"

#include "connection_state.h"
#include "websocket_client.h"
#include "net/service_endpoint.h"
#include "util/json.h"
#include "util/timestamp.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcBridge)

// What the bridge needs of the installation's device identity: the id and name sent with "auth",
// and taking over the id that the service assigned. After adopt() returns, id() answers the new
// id at once; keeping it for later runs may finish afterwards.
class BridgeDeviceIdentity {
public:
    virtual ~BridgeDeviceIdentity() = default;
    virtual QCoro::Task<QString> id() = 0;
    [[nodiscard]] virtual QString name() const = 0;
    virtual void adopt(const QString &serverDeviceId) = 0;
};

// A device identity held in memory only (tests).
class FixedDeviceIdentity final : public BridgeDeviceIdentity {
public:
    FixedDeviceIdentity(QString id, QString name) : _id(std::move(id)), _name(std::move(name)) {}
    QCoro::Task<QString> id() override
    {
        // A copy: QCoro's co_return moves from any non-const lvalue, which would empty _id.
        QString copy = _id;
        co_return copy;
    }
    [[nodiscard]] QString name() const override { return _name; }
    void adopt(const QString &serverDeviceId) override { _id = serverDeviceId; }
    [[nodiscard]] const QString &currentId() const { return _id; }

private:
    QString _id;
    QString _name;
};

namespace detail {
// One key-bundle request while it waits.
class BundleWait : public QObject {
    Q_OBJECT
public:
    QString peerKey;
    QPointer<WebSocketClient> client; // the client the request went out on
    bool sent = false;
    std::optional<Json> answer;
};

// One history-backup fetch while it waits.
class BackupWait : public QObject {
    Q_OBJECT
public:
    QPointer<WebSocketClient> client;
    std::optional<std::vector<Json>> answer;
};
} // namespace detail

class WebSocketBridgeService : public QObject,
                               public PreKeyBridge,
                               public HistoryBackupBridge,
                               public DraftSyncBridge {
    Q_OBJECT
public:
    // The identity may be null: no device id or name is then sent.
    explicit WebSocketBridgeService(ServiceEndpoint endpoint, BridgeDeviceIdentity *identity = nullptr,
                                    QObject *parent = nullptr);
    ~WebSocketBridgeService() override;

    [[nodiscard]] const ServiceEndpoint &endpoint() const { return _endpoint; }
    void setEndpoint(ServiceEndpoint endpoint) { _endpoint = std::move(endpoint); }

    // Called on every new client before it connects (tests shorten its durations here).
    void setClientConfigurator(std::function<void(WebSocketClient &)> configure) { _configure = std::move(configure); }

    // A new client for this sign-in; true once it authenticated (the client's own answer).
    QCoro::Task<bool> connect(QString username, QString password);
    // Drops the client (closed for good) and publishes disconnected, also without a client.
    void disconnect();

    [[nodiscard]] ConnectionState connectionState() const { return _connectionState; }
    [[nodiscard]] bool hasClient() const { return _client != nullptr; }
    [[nodiscard]] WebSocketClient *client() const { return _client; }
    // The current client's session token; none without a client or before "auth_ok".
    [[nodiscard]] std::optional<QString> token() const;

    // Forwarders: the client's typed senders; false without a client or when nothing went out.
    bool sendPresence(const QString &status);
    bool sendReadReceipt(const QStringList &messageIds, const QString &peerJid);
    bool sendConversationRead(const QString &contactJid);
    bool loadHistory(const QString &contactJid);
    bool requestConversations();
    bool requestConversationReads();
    bool requestMessagesSince(const QString &since);
    // DraftSyncBridge; the send* twins report whether the frame went out.
    void requestDrafts() override;
    void putDraft(const QString &peer, const QString &blob, Timestamp updatedAt) override;
    bool sendDraftsRequest();
    bool sendDraft(const QString &peer, const QString &blob, const Timestamp &updatedAt);
    bool sendKnock(const QString &username);
    bool sendTyping(const QString &jid);
    bool setPresenceShared(std::optional<bool> shared);
    bool sendCallInvite(const QString &to, const QString &callId, bool isVideo, const QString &reason);
    bool sendCallOffer(const QString &to, const QString &callId, const Json &sdp);
    bool sendCallAnswer(const QString &to, const QString &callId, const Json &sdp);
    bool sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate);
    bool sendCallTerminate(const QString &to, const QString &callId, const QString &reason);

    // "encrypted_message" under the message id; true when the frame went out.
    bool sendEncryptedMessage(const QString &messageId, const QString &base64Envelope, const QString &destinationUser);

    // PreKeyBridge. The bundle answer is taken as it arrives; the request still lasts the whole
    // bundle wait (5 s), as callers have always seen it.
    QCoro::Task<std::optional<Json>> fetchPreKeyBundle(QString username) override;
    void uploadPreKeys(const QString &identityKey, const QString &identitySigningKey, const Json &oneTimePreKeys,
                       const QString &signedPreKeyPublic, std::int64_t signedPreKeyId,
                       const QString &signedPreKeySignature) override;
    // The same upload, reporting whether the frame went out.
    bool sendKeysUpload(const QString &identityKey, const QString &identitySigningKey, const Json &oneTimePreKeys,
                        const QString &signedPreKeyPublic, std::int64_t signedPreKeyId,
                        const QString &signedPreKeySignature);

    // HistoryBackupBridge. Nothing for an empty list or without a client; sendHistoryBackup
    // reports whether the frame went out.
    void uploadHistoryBackup(std::vector<Json> entries) override;
    bool sendHistoryBackup(std::vector<Json> entries);
    // The "entries" of the "history_backup" answer; empty when none came within the fetch wait
    // (8 s). One fetch at a time.
    QCoro::Task<std::vector<Json>> fetchHistoryBackup(std::optional<QString> since) override;
    QCoro::Task<std::optional<std::vector<Json>>> fetchHistoryBackupAnswer(std::optional<QString> since) override;

    // A received "prekey_bundle" payload, republished on preKeyBundle.
    void handlePreKeyBundle(const Json &payload);

    void setBundleWait(std::chrono::milliseconds wait) { _bundleWait = wait; }
    [[nodiscard]] std::chrono::milliseconds bundleWait() const { return _bundleWait; }
    void setBackupFetchWait(std::chrono::milliseconds wait) { _backupFetchWait = wait; }
    [[nodiscard]] std::chrono::milliseconds backupFetchWait() const { return _backupFetchWait; }

    // The key under which bundle requests are paired: the user name before any "@", lower-cased.
    [[nodiscard]] static QString peerKey(const QString &username);
    // Which open request (their peer keys, oldest first) a bundle answer belongs to: the one of
    // the peer it names, or without a name the only one open; -1 when none fits or several might.
    [[nodiscard]] static qsizetype bundleAnswerTarget(const QStringList &openPeerKeys, const Json &payload);

signals:
    void messageStream(const korvelin::Json &frame);
    void connectionStateStream(korvelin::ConnectionState state);
    void preKeyBundle(const korvelin::Json &payload);

private:
    void _dropClient();
    void _onClientState(WebSocketClient *client, ConnectionState state);
    void _onClientFrame(WebSocketClient *client, const Json &frame);
    void _takeBundleAnswer(WebSocketClient *client, const Json &frame);
    void _takeBackupAnswer(WebSocketClient *client, const Json &frame);
    bool _sendRaw(Json frame);

    ServiceEndpoint _endpoint;
    BridgeDeviceIdentity *_identity;
    std::function<void(WebSocketClient &)> _configure;
    QPointer<WebSocketClient> _client;
    QList<QMetaObject::Connection> _clientConnections;
    ConnectionState _connectionState = ConnectionState::disconnected;

    QList<QPointer<detail::BundleWait>> _bundleWaits;
    QList<QPointer<detail::BackupWait>> _backupWaits;
    KeyedSerializer _bundleTurns; // one request per peer
    KeyedSerializer _backupTurns; // one fetch at a time

    std::chrono::milliseconds _bundleWait{std::chrono::seconds(5)};
    std::chrono::milliseconds _backupFetchWait{std::chrono::seconds(8)};
};

} // namespace korvelin
