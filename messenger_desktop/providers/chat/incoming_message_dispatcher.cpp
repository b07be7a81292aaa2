// The receiving half of the engine: the dispatch table, the light frames, call signalling and
// the two frames that carry a single message.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "services/encryption_service_base.h"
#include "session/signal_session.h"
#include "util/async.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <algorithm>

namespace korvelin {

using namespace chat;

namespace {

const QString kNoSession = QStringLiteral("[Verschlüsselt — keine Session]");
const QString kUndecodable = QStringLiteral("[Encrypted message]");

std::optional<Timestamp> parseTime(const Json &payload, const char *key)
{
    const std::optional<QString> t = optText(payload, key);
    if (!t)
        return std::nullopt;
    const std::optional<Timestamp> parsed = Timestamp::parse(ss(*t));
    if (!parsed)
        throw FrameError(std::string("\"") + key + "\" is not an ISO-8601 time");
    return parsed;
}

} // namespace

void ChatProvider::handleIncomingMessage(const Json &frame)
{
    if (_disposed)
        return;
    try {
        if (!frame.is_object())
            return;
        const Json *typeValue = member(frame, "type");
        if (typeValue && !typeValue->is_string())
            throw FrameError("\"type\" is not a text");
        const Json *payload = member(frame, "payload");
        if (!payload)
            return;
        if (!payload->is_object())
            throw FrameError("\"payload\" is not an object");
        if (!typeValue)
            return;
        _dispatch(typeValue->get<std::string>(), *payload, frame);
    } catch (const std::exception &e) {
        // The frame's text may hold the token: only its type and the fault are logged.
        qCWarning(lcChat) << "Frame handling failed:" << e.what();
        // What the frame changed before its fault stays, and shows.
        if (!_s.pending.isEmpty())
            _notify();
    }
}

void ChatProvider::_dispatch(const std::string &type, const Json &payload, const Json &frame)
{
    if (type == "message")
        _handleMessage(payload);
    else if (type == "presence")
        _handlePresence(payload);
    else if (type == "history")
        _handleHistory(payload);
    else if (type == "contacts")
        _handleContacts(payload);
    else if (type == "typing")
        _handleTyping(payload);
    else if (type == "message_ack")
        _handleMessageAck(payload);
    else if (type == "encrypted_message")
        startDetached(_handleEncryptedIncomingMessage(payload));
    else if (type == "conversations")
        _handleConversations(payload);
    else if (type == "messages_since") {
        // A catch-up page is merged over many turns: it keeps the frame the client passes on
        // rather than a copy of thousands of entries made on the window's thread. A frame from
        // elsewhere (a test's) is copied.
        WebSocketClient *client = _bridge ? _bridge->client() : nullptr;
        if (std::shared_ptr<const Json> kept = client ? client->heldFrame(frame) : nullptr) {
            startDetached(_handleMessagesSince(std::move(kept), &payload));
        } else {
            auto copy = std::make_shared<const Json>(payload);
            const Json *held = copy.get();
            startDetached(_handleMessagesSince(std::move(copy), held));
        }
    } else if (type == "read_receipt")
        _handleReadReceipt(payload);
    else if (type == "conversation_read")
        _applyRemoteRead(text(payload, "contactJid"));
    else if (type == "conversation_reads")
        _applyReadState(payload);
    else if (type == "message_recalled")
        _handleMessageRecalled(payload);
    else if (type == "recall_message_ack")
        _handleRecallAck(payload);
    else if (type == "prekey_bundle") {
        if (_bridge)
            _bridge->handlePreKeyBundle(payload);
    } else if (type == "call_invite" || type == "call_offer" || type == "call_answer" ||
               type == "call_ice_candidate" || type == "call_terminate" || type == "call_taken")
        _handleCall(type, payload);
    else if (type == "peer_device_added")
        _handlePeerDeviceAdded(payload);
    else if (type == "knock")
        _handleKnock(payload);
    else if (type == "draft_put")
        startDetached(_handleDraftPut(payload));
    else if (type == "drafts")
        startDetached(_handleDrafts(payload));
    else if (type == "presence_scope")
        setAnwesenheitGeteilt(optBool(payload, "shared").value_or(true));
    // The handlers of a plain message, presence, the conversation list, contacts and history do
    // not notify by themselves: what they changed shows now, not at the next change of another
    // cause.
    if (!_s.pending.isEmpty() && (type == "message" || type == "presence" || type == "conversations" ||
                                  type == "contacts" || type == "history"))
        _notify();
}

void ChatProvider::_handleConversations(const Json &payload)
{
    const Json *list = member(payload, "conversations");
    if (!list)
        return;
    if (!list->is_array())
        throw FrameError("\"conversations\" is not a list");
    for (const Json &item : *list) {
        if (!item.is_object())
            throw FrameError("a conversation is not an object");
        const QString jid = normalizeJid(text(item, "jid"));
        if (jid.isEmpty())
            continue;
        const Timestamp last = parseTime(item, "lastActivity").value_or(_nowLocal());
        int unread = 0;
        if (const Json *u = member(item, "unreadCount")) {
            if (!u->is_number())
                throw FrameError("\"unreadCount\" is not a number");
            // A count no int holds counts as absent.
            unread = json::intValue(*u).value_or(0);
        }
        if (unread != 0 && _seesChat(jid)) {
            unread = 0;
            _keepOpenChatRead(jid);
        }
        auto it = _s.conversationsByJid.find(jid);
        if (it != _s.conversationsByJid.end()) {
            // The periodic refresh brings the same list again: an entry it leaves as it was is
            // no change.
            if (it->lastActivity() == last && it->unreadCount() == unread)
                continue;
            *it = it->copyWith({.lastActivity = last, .unreadCount = unread});
        } else {
            _s.conversationsByJid.insert(jid, Conversation({.jid = jid,
                                                            .name = jidUserName(jid),
                                                            .lastActivity = last,
                                                            .unreadCount = unread}));
        }
        _s.noteConversation(jid);
    }
    _s.conversationListArrived = true;
    emit conversationListReceived();
}

void ChatProvider::_handleContacts(const Json &payload)
{
    const Json *list = member(payload, "contacts");
    if (!list)
        return;
    if (!list->is_array())
        throw FrameError("\"contacts\" is not a list");
    for (const Json &item : *list) {
        if (!item.is_object())
            throw FrameError("a contact is not an object");
        const QString jid = normalizeJid(text(item, "jid"));
        const std::optional<QString> name = optText(item, "name");
        if (jid.isEmpty() || _s.conversationsByJid.contains(jid))
            continue;
        _s.conversationsByJid.insert(
            jid, Conversation({.jid = jid, .name = name.value_or(jidUserName(jid)), .lastActivity = _nowLocal()}));
        _s.noteConversation(jid);
    }
}

void ChatProvider::_handleHistory(const Json &payload)
{
    const QString jid = normalizeJid(text(payload, "contactJid"));
    if (jid.isEmpty() || _s.conversationsByJid.contains(jid))
        return;
    _s.conversationsByJid.insert(jid, Conversation({.jid = jid,
                                                    .name = jidUserName(jid),
                                                    .messages = _s.messagesByJid.value(jid),
                                                    .lastActivity = _nowLocal()}));
    _s.noteConversation(jid);
}

void ChatProvider::_handlePresence(const Json &payload)
{
    std::optional<QString> user = optText(payload, "username");
    if (!user)
        user = optText(payload, "userId");
    const QString trimmed = user.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return;
    const QString jid = normalizeJid(trimmed);
    const bool online =
        optText(payload, "status").value_or(QStringLiteral("offline")) == QLatin1String("online");
    if (online != _s.onlineUsers.contains(jid))
        _s.pending.presence.insert(jid);
    if (online)
        _s.onlineUsers.insert(jid);
    else
        _s.onlineUsers.remove(jid);
}

void ChatProvider::_handleTyping(const Json &payload)
{
    const QString key = text(payload, "from").trimmed();
    const bool typing = optBool(payload, "typing").value_or(false);
    auto it = _s.conversationsByJid.find(key);
    if (it != _s.conversationsByJid.end()) {
        *it = it->copyWith({.isTyping = typing});
        _s.noteConversation(key);
        _notify();
    }
    // Every frame with true keeps the mark up for the whole delay from that frame on, so a peer
    // who keeps typing keeps the mark; false ends it at once.
    if (typing)
        _typingSeen.insert(key, _clock->elapsed());
    else
        _typingSeen.remove(key);
    _armTypingTimer();
}

void ChatProvider::clearStaleTypingMarks()
{
    const std::chrono::microseconds now = _clock->elapsed();
    bool cleared = false;
    for (auto seen = _typingSeen.begin(); seen != _typingSeen.end();) {
        if (now - seen.value() < _typingClearDelay) {
            ++seen;
            continue;
        }
        auto it = _s.conversationsByJid.find(seen.key());
        if (it != _s.conversationsByJid.end() && it->isTyping()) {
            *it = it->copyWith({.isTyping = false});
            _s.noteConversation(seen.key());
            cleared = true;
        }
        seen = _typingSeen.erase(seen);
    }
    if (cleared)
        _notify();
    _armTypingTimer();
}

void ChatProvider::_armTypingTimer()
{
    if (_typingSeen.isEmpty()) {
        _typingTimer.stop();
        return;
    }
    const std::chrono::microseconds oldest = *std::min_element(_typingSeen.cbegin(), _typingSeen.cend());
    const auto due =
        std::chrono::ceil<std::chrono::milliseconds>(oldest + _typingClearDelay - _clock->elapsed());
    _typingTimer.start(std::max(due, std::chrono::milliseconds(0)));
}

void ChatProvider::_handleMessageAck(const Json &payload)
{
    const Json *serverId = member(payload, "serverId");
    const Json *originalId = member(payload, "originalId");
    if (!serverId || !originalId || !serverId->is_string() || !originalId->is_string())
        return;
    const QString id = qs(originalId->get<std::string>());
    const QString status = optText(payload, "status").value_or(QStringLiteral("queued"));
    const MessageStatus next = status == QLatin1String("delivered") ? MessageStatus::delivered : MessageStatus::sent;
    // The service has the message: its outbox entry may go.
    _awaitingAck.remove(id);
    auto dequeue = [](MessageStore &s, QString clientId) -> QCoro::Task<void> {
        try {
            co_await s.dequeueOutbox(clientId);
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to dequeue acknowledged message:" << e.what();
        }
    };
    startDetached(dequeue(*_messageStore, id));
    const QStringList jids = _s.messagesByJid.keys();
    for (const QString &jid : jids)
        if (_s.holds(jid, id))
            updateMessageStatus(jid, id, next);
}

void ChatProvider::_handleCall(const std::string &type, const Json &payload)
{
    if (_callSounds && (!_callToneGate || _callToneGate(type, payload))) {
        if (type == "call_invite") {
            _callSounds->playIncoming();
        } else if (type == "call_terminate") {
            _callSounds->stopRinging();
            _callSounds->playHangup();
        } else if (type == "call_taken") {
            _callSounds->stopRinging();
        }
    }
    Json event = Json::object();
    event["type"] = type;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        event[it.key()] = it.value();
    // Listeners receive the event after this handler returned.
    QMetaObject::invokeMethod(
        this, [this, event] { emit callEvents(event); }, Qt::QueuedConnection);
}

void ChatProvider::updateMessageStatus(const QString &conversationJid, const QString &messageId, MessageStatus status)
{
    const qsizetype pos = _s.positionOf(conversationJid, messageId);
    if (pos < 0)
        return;
    const Message changed = _s.messageAt(conversationJid, pos).copyWith({.status = status});
    _s.replaceMessage(conversationJid, pos, changed);
    _keepExtras(conversationJid, changed);
    _notify();
}

void ChatProvider::addOrUpdateReactionToLocalMessage(const QString &conversationJid, const QString &messageId,
                                                     const QString &username, const QString &emoji)
{
    const qsizetype pos = _s.positionOf(conversationJid, messageId);
    if (pos < 0)
        return;
    const Message changed = _s.messageAt(conversationJid, pos).addReaction(username, emoji);
    _s.replaceMessage(conversationJid, pos, changed);
    _keepExtras(conversationJid, changed);
    _s.noteConversation(conversationJid);
    auto cit = _s.conversationsByJid.find(conversationJid);
    if (cit != _s.conversationsByJid.end()) {
        QList<Message> list = ChatState::takeMessages(*cit);
        for (Message &m : list)
            if (m.id() == messageId) {
                m = changed;
                break;
            }
        *cit = cit->copyWith({.messages = list});
    }
    _notify();
}

bool ChatProvider::_applyIncomingReaction(const Message &message, const QString &jid)
{
    const QString conv = normalizeJid(jid);
    // Decoded once: a body may be megabytes long.
    const std::optional<Json> body = message.reactionPayload();
    if (!body || !body->is_object())
        return false;
    const Json *to = member(*body, "toMessage");
    const Json *emoji = member(*body, "reaction");
    if (!to || !emoji || !to->is_string() || !emoji->is_string())
        return false;
    // A reaction is one emoji. A longer text is none the reaction row offers: kept, it would be
    // stored with its message and measured at every paint of the chat, so it is dropped.
    if (const std::size_t length = emoji->get_ref<const std::string &>().size(); length > ReactionMap::kMaxEmojiBytes) {
        // Once per account: a peer that keeps sending them must not fill the log either.
        if (!_longReactionLogged) {
            _longReactionLogged = true;
            qCWarning(lcChat).nospace() << "Reaction dropped: its emoji is longer than " << ReactionMap::kMaxEmojiBytes
                                        << " bytes (length=" << length << ")";
        }
        return true;
    }
    const QString target = qs(to->get<std::string>());
    const QString reaction = qs(emoji->get<std::string>());
    const QString user = jidUserName(message.fromJid());
    if (_s.holds(conv, target)) {
        addOrUpdateReactionToLocalMessage(conv, target, user, reaction);
    } else if (_s.pendingReactions.park(conv, target, ParkedReaction{reaction, user}) && !_parkedDropLogged) {
        // Once per account: a peer that keeps sending them must not fill the log either.
        _parkedDropLogged = true;
        qCWarning(lcChat) << "Parked reactions over their bound: the oldest, or one too large to keep, dropped";
    }
    return true;
}

void ChatProvider::_applyParkedReactions(const QString &jid, const QString &messageId)
{
    // Only what was parked in this conversation: another peer's reaction never lands here.
    const QList<ParkedReaction> parked = _s.pendingReactions.take(normalizeJid(jid), messageId);
    for (const ParkedReaction &r : parked)
        addOrUpdateReactionToLocalMessage(jid, messageId, r.username, r.emoji);
}

void ChatProvider::_appendIncoming(const QString &jid, const Message &message, bool raiseUnread)
{
    _s.appendMessage(jid, message);
    _s.noteConversation(jid);
    auto it = _s.conversationsByJid.find(jid);
    const bool open = _seesChat(jid);
    if (open && raiseUnread)
        _keepOpenChatRead(jid);
    if (it != _s.conversationsByJid.end()) {
        const int unread = open ? 0 : it->unreadCount() + (raiseUnread ? 1 : 0);
        QList<Message> list = ChatState::takeMessages(*it);
        list.append(message);
        *it = it->copyWith({.lastActivity = message.timestamp(), .messages = list, .unreadCount = unread});
    } else {
        _s.conversationsByJid.insert(jid, Conversation({.jid = jid,
                                                        .name = jidUserName(jid),
                                                        .messages = {message},
                                                        .lastActivity = message.timestamp(),
                                                        .unreadCount = open ? 0 : (raiseUnread ? 1 : 0)}));
    }
}

QCoro::Task<void> ChatProvider::_handleEncryptedIncomingMessage(Json payload)
{
    Self self(this);
    // Checked after every wait: gone, or the account's state was reset meanwhile.
    const std::uint64_t epoch = _stateEpoch;
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    QString senderJid, id;
    // Read where it lies in the frame: an envelope may be megabytes long.
    const std::string *encodedText = nullptr;
    std::optional<Timestamp> time;
    try {
        senderJid = normalizeJid(text(payload, "from").trimmed());
        time = parseTime(payload, "timestamp");
        if (const Json *message = member(payload, "message")) {
            if (!message->is_string())
                throw FrameError("\"message\" is not a text");
            encodedText = &message->get_ref<const std::string &>();
        }
        id = text(payload, "id");
    } catch (const std::exception &e) {
        qCWarning(lcChat) << "Frame handling failed:" << e.what();
        co_return;
    }
    // A frame without sender (a blank one or one without a user name counts as none), envelope
    // or id is dropped whole before anything is decrypted, so it can touch no session or
    // one-time key.
    if (jidUserName(senderJid).isEmpty() || !encodedText || encodedText->empty() || id.isEmpty())
        co_return;
    // Without the account's keys nothing decrypts: the message is not consumed (neither shown nor
    // marked as held) but left for the catch-up of a sign-in with the keys, and the catch-up mark
    // stays before it.
    if (!_encryption.hasKeys()) {
        _leaveUnread(time.value_or(_nowLocal()));
        qCWarning(lcChat) << "Encrypted message left for a sign-in with the account's keys (none loaded)";
        co_return;
    }
    // Taken before the first wait, so the sender's frames keep their order of arrival.
    const auto turn = co_await _receiveTurns.acquire(senderJid);
    if (stale())
        co_return;
    // An envelope already held is not handled again (it would not decrypt a second time, and
    // its message must not appear twice).
    // Nor is one whose message was deleted or recalled.
    if (!id.isEmpty()) {
        if (_s.holds(senderJid, id))
            co_return;
        bool stored = false;
        try {
            const MessageKey key{senderJid, id};
            QList<MessageKey> keys{key};
            const MessageLookup found = co_await _messageStore->lookUp(std::move(keys));
            stored = found.held.contains(key) || found.deleted.contains(key);
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Store lookup failed:" << e.what();
        }
        if (stale() || stored || _s.holds(senderJid, id))
            co_return;
    }
    const Timestamp timestamp = time.value_or(_nowLocal());
    const QString user = jidUserName(senderJid);
    const std::optional<std::vector<std::uint8_t>> bytes = base64::decode(*encodedText);
    std::optional<QString> peer;
    if (_encryption.hasSession(senderJid))
        peer = senderJid;
    else if (_encryption.hasSession(user))
        peer = user;
    QString body = kNoSession;
    bool decrypted = false;
    if (bytes && (peer || signal::SignalSession::isPreKeyMessage(*bytes))) {
        try {
            const QByteArray envelope(reinterpret_cast<const char *>(bytes->data()), qsizetype(bytes->size()));
            const QByteArray plain = co_await _encryption.decryptMessage(peer.value_or(senderJid), envelope);
            if (stale())
                co_return;
            const std::string_view view(plain.constData(), std::size_t(plain.size()));
            if (utf8::isValid(view)) {
                body = QString::fromUtf8(plain);
                decrypted = true;
            } else {
                body = kUndecodable;
            }
        } catch (const std::exception &e) {
            if (stale())
                co_return;
            qCWarning(lcChat) << "Decryption failed:" << e.what();
        }
    }
    // The same id may have arrived while this one was decrypted.
    if (!id.isEmpty() && _s.holds(senderJid, id))
        co_return;
    const Message received({.id = id,
                            .fromJid = senderJid,
                            .toJid = _s.currentUserJid.value_or(QString()),
                            .body = body,
                            .type = MessageType::text,
                            .timestamp = timestamp,
                            .status = MessageStatus::delivered});
    // A reaction before the body is read for display: a peer's body may be megabytes, read once.
    if (_applyIncomingReaction(received, senderJid))
        co_return;
    const Message message = received.forDisplay();
    if (decrypted)
        persistAndBackup(senderJid, message, QStringLiteral("received"));
    _appendIncoming(senderJid, message, true);
    _applyParkedReactions(senderJid, id);
    _notify();
}

void ChatProvider::_handleMessage(const Json &payload)
{
    const QString from = normalizeJid(text(payload, "from").trimmed());
    const QString to = normalizeJid(text(payload, "to").trimmed());
    std::optional<QString> id = optText(payload, "clientId");
    if (!id)
        id = optText(payload, "id");
    const QString body = text(payload, "body");
    const Timestamp timestamp = parseTime(payload, "timestamp").value_or(_nowLocal());
    const bool own = _s.currentUserJid && *_s.currentUserJid == from;
    const QString conv = own ? to : from;
    if (conv.isEmpty())
        return;
    const QString mid = id.value_or(QString());
    if (!mid.isEmpty() && _s.holds(conv, mid))
        return;
    const Message message({.id = mid,
                           .fromJid = from,
                           .toJid = to,
                           .body = body,
                           .type = MessageType::text,
                           .timestamp = timestamp,
                           .status = MessageStatus::delivered});
    if (_applyIncomingReaction(message, conv))
        return;
    persistAndBackup(conv, message, own ? QStringLiteral("sent") : QStringLiteral("received"));
    _appendIncoming(conv, message, true);
    _applyParkedReactions(conv, mid);
}

} // namespace korvelin
