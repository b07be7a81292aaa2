// The offline catch-up: merging a "messages_since" answer without duplicates.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "services/encryption_service_base.h"
#include "session/signal_session.h"
#include "util/base64.h"
#include "util/utf8.h"
#include "util/uuid.h"

#include <algorithm>

namespace korvelin {

using namespace chat;

namespace {

std::optional<QString> firstOf(const Json &entry, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (std::optional<QString> v = textForm(entry, key))
            return v;
    return std::nullopt;
}

// The envelope of a stored message body {"message": base64}; none for anything else.
std::optional<std::vector<std::uint8_t>> extractOfflineCiphertext(const QString &body)
{
    if (body.isEmpty() || !body.startsWith(QLatin1Char('{')))
        return std::nullopt;
    const std::optional<Json> object = json::parseObject(ss(body), "catch-up body");
    if (!object)
        return std::nullopt;
    const std::optional<std::string> message = json::stringMember(*object, "message");
    if (!message)
        return std::nullopt;
    return base64::decode(*message);
}

} // namespace

QCoro::Task<void> ChatProvider::_handleMessagesSince(Json payload)
{
    Self self(this);
    // Checked after every wait: gone, or the account's state was reset meanwhile.
    const std::uint64_t epoch = _stateEpoch;
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    const std::uint64_t readStateSeq = _s.readStateSeq;
    const Json *messages = member(payload, "messages");
    if (messages && !messages->is_array()) {
        qCWarning(lcChat) << "Frame handling failed: \"messages\" is not a list";
        co_return;
    }
    // The mark belongs to the account this answer was asked for.
    const QString markKey = _accountMarkKey();
    QStringList touched;
    QHash<QString, int> increments;
    std::optional<Timestamp> newest;
    bool added = false;
    const Json entries = messages ? *messages : Json::array();
    for (const Json &entry : entries) {
        if (stale())
            co_return;
        if (!entry.is_object())
            continue;
        const QString sender = normalizeJid(firstOf(entry, {"from", "sender", "sender_username"}).value_or(QString()));
        const QString recipient =
            normalizeJid(firstOf(entry, {"to", "recipient", "recipient_username", "destinationUser"}).value_or(QString()));
        QString body = firstOf(entry, {"body", "content", "message"}).value_or(QString());
        const QString id = firstOf(entry, {"id", "clientId", "serverId"}).value_or(qs(uuidV4()));
        Timestamp time = _nowLocal();
        if (const std::optional<QString> t = firstOf(entry, {"timestamp", "created_at"}))
            time = Timestamp::parse(ss(*t)).value_or(_nowLocal());

        QString conv = sender.isEmpty() ? recipient : sender;
        if (conv.isEmpty())
            continue;
        const bool own = _s.currentUserJid && *_s.currentUserJid == conv;
        if (own)
            conv = recipient;
        if (conv.isEmpty())
            continue;
        if (!newest || time > *newest)
            newest = time;
        if (_s.holds(conv, id))
            continue;
        const bool stored = co_await _messageStore->contains(conv, id);
        if (stale())
            co_return;
        if (stored)
            continue;
        const std::optional<Timestamp> tomb = co_await _messageStore->deletedAt(conv);
        if (stale())
            co_return;
        if ((tomb && tomb->millis() >= time.millis()) || own)
            continue;
        if (const auto bytes = extractOfflineCiphertext(body)) {
            std::optional<QString> peer;
            if (_encryption.hasSession(conv))
                peer = conv;
            else if (_encryption.hasSession(jidUserName(conv)))
                peer = jidUserName(conv);
            if (!peer && !signal::SignalSession::isPreKeyMessage(*bytes))
                continue;
            try {
                const QByteArray envelope(reinterpret_cast<const char *>(bytes->data()), qsizetype(bytes->size()));
                const QByteArray plain = co_await _encryption.decryptMessage(peer.value_or(conv), envelope);
                if (stale())
                    co_return;
                if (!utf8::isValid(std::string_view(plain.constData(), std::size_t(plain.size()))))
                    continue;
                body = QString::fromUtf8(plain);
            } catch (const std::exception &e) {
                if (stale())
                    co_return;
                qCWarning(lcChat) << "Catch-up entry not decrypted:" << e.what();
                continue;
            }
            // The same message may have arrived live while this one was decrypted.
            if (_s.holds(conv, id))
                continue;
        }
        // Another run (or a live frame) may have added it while this one waited.
        if (_s.holds(conv, id))
            continue;
        const QString own_ = _s.currentUserJid.value_or(QString());
        const Message message = Message({.id = id,
                                         .fromJid = sender.isEmpty() ? own_ : sender,
                                         .toJid = recipient.isEmpty() ? own_ : recipient,
                                         .body = body,
                                         .type = MessageType::text,
                                         .timestamp = time,
                                         .status = MessageStatus::delivered})
                                    .forDisplay();
        if (_applyIncomingReaction(message, conv))
            continue;
        _s.appendMessage(conv, message);
        persistAndBackup(conv, message, QStringLiteral("received"));
        if (!touched.contains(conv))
            touched << conv;
        if (_s.currentChatJid != conv)
            increments[conv] += 1;
        auto it = _s.conversationsByJid.find(conv);
        if (it != _s.conversationsByJid.end()) {
            QList<Message> list = it->messages();
            list.append(message);
            *it = it->copyWith({.lastActivity = time, .messages = list});
        } else {
            _s.conversationsByJid.insert(conv, Conversation({.jid = conv,
                                                             .name = jidUserName(conv),
                                                             .messages = {message},
                                                             .lastActivity = time}));
        }
        added = true;
    }
    auto byTime = [](const Message &a, const Message &b) { return a.timestamp() < b.timestamp(); };
    for (const QString &conv : std::as_const(touched)) {
        _s.sortMessages(conv, byTime);
        _s.noteConversation(conv);
        auto cit = _s.conversationsByJid.find(conv);
        if (cit != _s.conversationsByJid.end()) {
            QList<Message> list = cit->messages();
            std::stable_sort(list.begin(), list.end(), byTime);
            *cit = cit->copyWith({.messages = list});
        }
    }
    // A read state answered while this merge ran already counts its messages.
    const bool readStateSince = _s.readStateSeq != readStateSeq;
    for (auto it = increments.constBegin(); it != increments.constEnd(); ++it) {
        auto cit = _s.conversationsByJid.find(it.key());
        if (cit == _s.conversationsByJid.end())
            continue;
        const int count = readStateSince ? _s.readStateCounts.value(jidUserName(it.key()), 0)
                                         : cit->unreadCount() + it.value();
        *cit = cit->copyWith({.unreadCount = count});
    }
    if (newest) {
        _s.lastSyncByAccount.insert(markKey, qs(newest->toUtc().toIso8601()));
    } else if (const Json *since = member(payload, "since"); since && since->is_string()) {
        _s.lastSyncByAccount.insert(markKey, qs(since->get<std::string>()));
    }
    if (added)
        _notify();
}

} // namespace korvelin
