/*
 * Puts one current WebSocket client behind a longer-lived object, so that listeners and senders
 * can stay with the bridge while sign-ins replace the client. States and frames from the client
 * pass through handlers that ignore any client but the current one, then go out as the bridge's
 * own signals. Sending runs the other way and yields false while there is no client. Key bundles
 * and history backups are fetched by coroutines that register a wait, send a frame and sleep for a
 * set time, during which the frame handler stores the answer in the wait. The bridge may be
 * destroyed while a coroutine is suspended, so its members are touched again only after a QPointer
 * check.
 */
#include "services/websocket_bridge_service.h"

#include "websocket_client.h"

#include "util/uuid.h"

#include <QCoro/QCoroTimer>

namespace korvelin {

Q_LOGGING_CATEGORY(lcBridge, "korvelin.bridge")

namespace {
// Gives an empty string for a frame that is no object or has no text under "type". Such a frame
// matches no special case but is still passed on to listeners.
QString typeOf(const Json &frame)
{
    if (!frame.is_object())
        return {};
    const auto type = json::stringMember(frame, "type");
    return type ? QString::fromStdString(*type) : QString();
}
} // namespace

WebSocketBridgeService::WebSocketBridgeService(ServiceEndpoint endpoint, BridgeDeviceIdentity *identity,
                                               QObject *parent)
    : QObject(parent), _endpoint(std::move(endpoint)), _identity(identity)
{
}

// Detaches and closes the client while the bridge's members still exist, so no late signal reaches
// a half-destroyed object. The client is also a child of the bridge and is deleted with it at the
// latest.
WebSocketBridgeService::~WebSocketBridgeService() { _dropClient(); }

QString WebSocketBridgeService::peerKey(const QString &username)
{
    const qsizetype at = username.indexOf(QLatin1Char('@'));
    return (at > 0 ? username.left(at) : username).trimmed().toLower();
}

// Resolves to the client's own result, or to false if the bridge or this client is gone by the
// time a wait ends. Both arguments are taken by value because the coroutine outlives the caller's
// expression.
QCoro::Task<bool> WebSocketBridgeService::connect(QString username, QString password)
{
    QPointer<WebSocketBridgeService> self(this);
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    if (_identity) {
        // The bridge can be destroyed during this wait, so self must be tested before _identity or
        // any other member is used.
        deviceId = co_await _identity->id();
        if (!self)
            co_return false;
        deviceName = _identity->name();
    }

    auto *client = new WebSocketClient(_endpoint, this);
    client->setDeviceId(deviceId);
    client->setDeviceName(deviceName);
    client->setPlatform(QStringLiteral("windows"));
    // Runs after the standard settings and before connecting, so whatever the hook sets on the
    // client wins.
    if (_configure)
        _configure(*client);

    // A sign-in without sign-out: the previous client is closed, not merely forgotten, or it
    // would go on reconnecting with the old account behind the bridge's back.
    _dropClient();
    _client = client;

    // Each handler is told which client it was wired to, so it can tell a replaced one from the
    // current one. The connections are kept for _dropClient, and QObject:: is spelled out because
    // the bridge's own connect() hides Qt's.
    _clientConnections.append(
        QObject::connect(client, &WebSocketClient::connectionStateStream, this,
                         [this, client](ConnectionState state) { _onClientState(client, state); }));
    _clientConnections.append(QObject::connect(client, &WebSocketClient::messageStream, this,
                                               [this, client](const Json &frame) { _onClientFrame(client, frame); }));

    // A later connect() or disconnect() may drop this client while it is still signing in. Once it
    // has been deleted, this call reports false.
    QPointer<WebSocketClient> guard(client);
    const bool ok = co_await client->connect(std::move(username), std::move(password));
    if (!self || !guard)
        co_return false;
    co_return ok;
}

// Safe to call without a client, and emits nothing itself; reporting a state is left to the
// caller.
void WebSocketBridgeService::_dropClient()
{
    // The handlers go first, so closing the old client cannot send its final state out as if it
    // were the bridge's.
    for (const auto &c : std::as_const(_clientConnections))
        QObject::disconnect(c);
    _clientConnections.clear();
    if (_client) {
        WebSocketClient *old = _client;
        // Cleared before the old client is closed, so code that runs during the closing already
        // finds the bridge without a client.
        _client = nullptr;
        old->disconnect();
        // Deletion waits for the event loop, because this may be running inside a signal of that
        // same client.
        old->deleteLater();
    }
}

void WebSocketBridgeService::disconnect()
{
    _dropClient();
    // The client's handlers are already detached, so the bridge has to report the state itself. It
    // does so even if there was no client.
    _connectionState = ConnectionState::disconnected;
    emit connectionStateStream(_connectionState);
}

std::optional<QString> WebSocketBridgeService::token() const
{
    if (!_client)
        return std::nullopt;
    return _client->token();
}

void WebSocketBridgeService::_onClientState(WebSocketClient *client, ConnectionState state)
{
    if (client != _client)
        return;
    // The device takes over the id the service assigned before anyone hears "authenticated", so
    // what they read of the identity is already the new id.
    if (state == ConnectionState::authenticated && _identity && client->serverDeviceId())
        _identity->adopt(*client->serverDeviceId());
    _connectionState = state;
    emit connectionStateStream(state);
}

void WebSocketBridgeService::_onClientFrame(WebSocketClient *client, const Json &frame)
{
    // A replaced client must not answer requests or reach listeners with frames of the old
    // account.
    if (client != _client)
        return;
    const QString type = typeOf(frame);
    if (type == QLatin1String("keys_bundle_response"))
        _takeBundleAnswer(client, frame);
    else if (type == QLatin1String("history_backup"))
        _takeBackupAnswer(client, frame);
    // Emitted after the waits are served, and for answers too: a frame that filled a wait still
    // reaches the listeners.
    emit messageStream(frame);
}

// --- forwarders ---------------------------------------------------------------------------------

bool WebSocketBridgeService::sendPresence(const QString &status) { return _client && _client->sendPresence(status); }
// The client takes these two arguments the other way round: peer first, then the message ids.
bool WebSocketBridgeService::sendReadReceipt(const QStringList &messageIds, const QString &peerJid)
{
    return _client && _client->sendReadReceipt(peerJid, messageIds);
}
bool WebSocketBridgeService::sendConversationRead(const QString &contactJid)
{
    return _client && _client->sendConversationRead(contactJid);
}
bool WebSocketBridgeService::loadHistory(const QString &contactJid) { return _client && _client->loadHistory(contactJid); }
bool WebSocketBridgeService::requestConversations() { return _client && _client->requestConversations(); }
bool WebSocketBridgeService::requestConversationReads() { return _client && _client->requestConversationReads(); }
bool WebSocketBridgeService::requestMessagesSince(const QString &since)
{
    return _client && _client->requestMessagesSince(since);
}
bool WebSocketBridgeService::sendDraftsRequest() { return _client && _client->requestDrafts(); }
// For callers that do not care about the outcome; without a client the request is dropped
// silently. putDraft does the same for sendDraft.
void WebSocketBridgeService::requestDrafts() { sendDraftsRequest(); }
bool WebSocketBridgeService::sendDraft(const QString &peer, const QString &blob, const Timestamp &updatedAt)
{
    return _client && _client->putDraft(peer, blob, updatedAt);
}
void WebSocketBridgeService::putDraft(const QString &peer, const QString &blob, Timestamp updatedAt)
{
    sendDraft(peer, blob, updatedAt);
}
bool WebSocketBridgeService::sendKnock(const QString &username) { return _client && _client->sendKnock(username); }
bool WebSocketBridgeService::sendTyping(const QString &jid) { return _client && _client->sendTyping(jid); }
bool WebSocketBridgeService::setPresenceShared(std::optional<bool> shared)
{
    return _client && _client->setPresenceShared(shared);
}
bool WebSocketBridgeService::sendCallInvite(const QString &to, const QString &callId, bool isVideo,
                                            const QString &reason)
{
    return _client && _client->sendCallInvite(to, callId, isVideo, reason);
}
bool WebSocketBridgeService::sendCallOffer(const QString &to, const QString &callId, const Json &sdp)
{
    return _client && _client->sendCallOffer(to, callId, sdp);
}
bool WebSocketBridgeService::sendCallAnswer(const QString &to, const QString &callId, const Json &sdp)
{
    return _client && _client->sendCallAnswer(to, callId, sdp);
}
bool WebSocketBridgeService::sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate)
{
    return _client && _client->sendCallIceCandidate(to, callId, candidate);
}
bool WebSocketBridgeService::sendCallTerminate(const QString &to, const QString &callId, const QString &reason)
{
    return _client && _client->sendCallTerminate(to, callId, reason);
}

// --- frames of its own --------------------------------------------------------------------------

bool WebSocketBridgeService::_sendRaw(Json frame)
{
    return _client && _client->sendRaw(frame);
}

// The frame carries the caller's messageId as its own id and not a new one. The destination goes
// out exactly as given, without passing through peerKey.
bool WebSocketBridgeService::sendEncryptedMessage(const QString &messageId, const QString &base64Envelope,
                                                  const QString &destinationUser)
{
    Json frame = Json::object();
    frame["type"] = "encrypted_message";
    frame["payload"] = Json{{"destinationUser", destinationUser.toStdString()},
                            {"message", base64Envelope.toStdString()},
                            {"messageType", "normal"}};
    frame["id"] = messageId.toStdString();
    return _sendRaw(std::move(frame));
}

// Leaves only a log line when nothing was sent; a caller that must react to this needs
// sendKeysUpload.
void WebSocketBridgeService::uploadPreKeys(const QString &identityKey, const QString &identitySigningKey,
                                           const Json &oneTimePreKeys, const QString &signedPreKeyPublic,
                                           std::int64_t signedPreKeyId, const QString &signedPreKeySignature)
{
    if (!sendKeysUpload(identityKey, identitySigningKey, oneTimePreKeys, signedPreKeyPublic, signedPreKeyId,
                        signedPreKeySignature))
        qCInfo(lcBridge) << "keys_upload not sent: not connected";
}

bool WebSocketBridgeService::sendKeysUpload(const QString &identityKey, const QString &identitySigningKey,
                                            const Json &oneTimePreKeys, const QString &signedPreKeyPublic,
                                            std::int64_t signedPreKeyId, const QString &signedPreKeySignature)
{
    // Tested here and not left to _sendRaw, because the token is read from the client first.
    if (!_client)
        return false;
    Json payload = Json::object();
    const auto tok = _client->token();
    // A missing token is sent as an explicit null, so the member is present in every upload.
    payload["token"] = tok ? Json(tok->toStdString()) : Json(nullptr);
    payload["identityKey"] = identityKey.toStdString();
    payload["identitySigningKey"] = identitySigningKey.toStdString();
    payload["signedPreKey"] = Json{{"keyId", signedPreKeyId},
                                   {"publicKey", signedPreKeyPublic.toStdString()},
                                   {"signature", signedPreKeySignature.toStdString()}};
    // Anything but an array is replaced by an empty one, so the member keeps its type.
    payload["oneTimePreKeys"] = oneTimePreKeys.is_array() ? oneTimePreKeys : Json::array();
    Json frame = Json::object();
    frame["type"] = "keys_upload";
    frame["payload"] = std::move(payload);
    frame["id"] = uuidV4();
    frame["timestamp"] = SystemClock::instance().now().toUtc().toIso8601();
    return _sendRaw(std::move(frame));
}

void WebSocketBridgeService::uploadHistoryBackup(std::vector<Json> entries) { sendHistoryBackup(std::move(entries)); }

// Takes over the entries and moves them into the frame. False can mean that there was no client or
// that the list was empty; an empty upload is not sent.
bool WebSocketBridgeService::sendHistoryBackup(std::vector<Json> entries)
{
    if (entries.empty() || !_client)
        return false;
    Json list = Json::array();
    for (auto &e : entries)
        list.push_back(std::move(e));
    Json frame = Json::object();
    frame["type"] = "history_backup_upload";
    frame["payload"] = Json{{"entries", std::move(list)}};
    return _sendRaw(std::move(frame));
}

// Passes the payload to listeners only. It does not fill the waits of fetchPreKeyBundle, which are
// served from incoming frames.
void WebSocketBridgeService::handlePreKeyBundle(const Json &payload) { emit preKeyBundle(payload); }

// --- key bundles --------------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> WebSocketBridgeService::fetchPreKeyBundle(QString username)
{
    QPointer<WebSocketBridgeService> self(this);
    const QString key = peerKey(username);
    // A second request for the same peer waits for the first, so two answers for one peer can
    // never be told apart by arrival order alone.
    auto turn = co_await _bundleTurns.acquire(key);
    if (!self)
        co_return std::nullopt;

    // The coroutine owns the wait and the list only borrows the pointer. It is registered before
    // the frame goes out, so that _takeBundleAnswer can find it.
    auto wait = std::make_unique<detail::BundleWait>();
    wait->peerKey = key;
    // Ties the request to this connection: after a new sign-in, an answer from the new client does
    // not match.
    wait->client = _client;
    _bundleWaits.append(wait.get());
    if (_client) {
        Json frame = Json::object();
        frame["type"] = "keys_bundle";
        frame["payload"] = Json{{"username", username.toStdString()}};
        wait->sent = _sendRaw(std::move(frame));
    }

    const auto duration = _bundleWait;
    // Sleeps for the full time even when the answer comes early or there is no client; an early
    // answer rests in the wait until then.
    co_await QCoro::sleepFor(duration);
    // The pointer must leave the list before the wait is freed. If the bridge is gone, its list is
    // gone too, and the answer can still be read because the coroutine owns it.
    if (self)
        _bundleWaits.removeAll(wait.get());
    co_return std::move(wait->answer);
}

qsizetype WebSocketBridgeService::bundleAnswerTarget(const QStringList &openPeerKeys, const Json &payload)
{
    if (const auto named = json::stringMember(payload, "username"))
        return openPeerKeys.indexOf(peerKey(QString::fromStdString(*named)));
    // Without a name the answer could belong to any open request; a wrong guess would set up a
    // session with another user's keys.
    return openPeerKeys.size() == 1 ? 0 : -1;
}

void WebSocketBridgeService::_takeBundleAnswer(WebSocketClient *client, const Json &frame)
{
    const Json *payload = json::objectMember(frame, "payload");
    if (!payload)
        return;
    // Both lists are filled in step, so the index found among the keys also picks the wait.
    // Requests that were not sent, are already answered or belong to another client are left out,
    // so a second answer cannot replace the first.
    QList<detail::BundleWait *> open;
    QStringList keys;
    for (const auto &w : std::as_const(_bundleWaits)) {
        if (w && w->sent && !w->answer && w->client == client) {
            open.append(w);
            keys.append(w->peerKey);
        }
    }
    const qsizetype target = bundleAnswerTarget(keys, *payload);
    if (target < 0) {
        // An answer that comes after all waits have ended is dropped without a warning.
        if (!open.isEmpty())
            qCWarning(lcBridge) << "keys_bundle_response matches no waiting request; dropped";
        return;
    }
    open.at(target)->answer = *payload;
}

// --- history backup -----------------------------------------------------------------------------

QCoro::Task<std::vector<Json>> WebSocketBridgeService::fetchHistoryBackup(std::optional<QString> since)
{
    std::optional<std::vector<Json>> answer = co_await fetchHistoryBackupAnswer(std::move(since));
    co_return answer ? std::move(*answer) : std::vector<Json>();
}

QCoro::Task<std::optional<std::vector<Json>>>
WebSocketBridgeService::fetchHistoryBackupAnswer(std::optional<QString> since)
{
    QPointer<WebSocketBridgeService> self(this);
    // "history_backup" names no request: only one fetch may wait for it.
    auto turn = co_await _backupTurns.acquire(QStringLiteral("history_backup"));
    if (!self)
        co_return std::nullopt;

    auto wait = std::make_unique<detail::BackupWait>();
    wait->client = _client;
    _backupWaits.append(wait.get());
    if (_client) {
        Json payload = Json::object();
        // Without a starting point the member is left out and the payload is an empty object.
        if (since)
            payload["since"] = since->toStdString();
        Json frame = Json::object();
        frame["type"] = "history_backup_fetch";
        frame["payload"] = std::move(payload);
        _sendRaw(std::move(frame));
    }

    const auto duration = _backupFetchWait;
    co_await QCoro::sleepFor(duration);
    if (self)
        _backupWaits.removeAll(wait.get());
    // No value means that no answer came in time; an empty list means that an answer came but held
    // no usable entries.
    if (!wait->answer)
        co_return std::nullopt;
    co_return std::optional<std::vector<Json>>(std::move(*wait->answer));
}

void WebSocketBridgeService::_takeBackupAnswer(WebSocketClient *client, const Json &frame)
{
    // Gives the frame to the first open wait of this client and stops there.
    for (const auto &w : std::as_const(_backupWaits)) {
        if (!w || w->answer || w->client != client)
            continue;
        // Stays empty if the payload or its "entries" array is missing. That still counts as an
        // answer, so the fetch ends with an empty list and not with no value.
        std::vector<Json> entries;
        if (const Json *payload = json::objectMember(frame, "payload")) {
            const auto it = payload->find("entries");
            if (it != payload->end() && it->is_array()) {
                for (const auto &e : *it) {
                    // Entries that are not objects are skipped one by one: an array of two objects
                    // and a number gives two entries. They are copied because the frame is still
                    // to be sent on to listeners.
                    if (e.is_object())
                        entries.push_back(e);
                }
            }
        }
        w->answer = std::move(entries);
        return;
    }
}

} // namespace korvelin
