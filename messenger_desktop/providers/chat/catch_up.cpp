// The offline catch-up: merging "messages_since" answers without duplicates, one after another.
//
// A long answer (a catch-up from the beginning brings every stored message) is merged in
// batches: each batch asks the message store in one trip which of its entries it already holds
// or holds as deleted, and what the tombstones of their conversations are, merges its entries in order, and writes
// what it added in one transaction. The batches' store trips hand the event loop back, so the
// window keeps drawing while a long answer is merged; the listeners still hear of the merge once,
// at its end. A batch's long bodies (a message of megabytes) are parsed and their envelopes decoded
// on a worker meanwhile.
//
// The sessions that a batch's encrypted entries move on are stored once per batch as well, and
// only after the batch's messages are: a batch cut short (a failure, a closed program) leaves the
// key store behind what was stored, never ahead of it, so when the catch-up repeats from the mark
// every entry that is not stored yet still decrypts, and what is stored is passed over by its id.
// Until then the batch keeps its messages for the store and holds its peers' sessions, so a
// message sent to one of those peers meanwhile waits for the batch's end.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "services/background_jobs.h"
#include "services/encryption_service_base.h"
#include "session/signal_session.h"
#include "util/base64.h"
#include "util/utf8.h"
#include "util/uuid.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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
std::optional<std::vector<std::uint8_t>> extractOfflineCiphertext(std::string_view body)
{
    if (body.empty() || body.front() != '{')
        return std::nullopt;
    const std::optional<Json> object = json::parseObject(body, "catch-up body");
    if (!object)
        return std::nullopt;
    const std::optional<std::string> message = json::stringMember(*object, "message");
    if (!message)
        return std::nullopt;
    return base64::decode(*message);
}

// An entry's body: the envelope when it is an encrypted message's, else its text as it came.
struct EntryBody {
    QString text;
    std::optional<std::vector<std::uint8_t>> envelope;
};

EntryBody readBody(const Json *body)
{
    EntryBody out;
    if (!body)
        return out;
    if (body->is_string()) {
        const std::string &text = body->get_ref<const std::string &>();
        out.envelope = extractOfflineCiphertext(text);
        if (!out.envelope)
            out.text = QString::fromStdString(text);
        return out;
    }
    const std::string text = json::compact(*body);
    out.envelope = extractOfflineCiphertext(text);
    if (!out.envelope)
        out.text = QString::fromStdString(text);
    return out;
}

// Bodies of more bytes than this together are read on a worker: parsing one and decoding its
// envelope take the window's thread for a while when a message is megabytes long.
constexpr std::size_t kBodiesReadAside = 64 * 1024;

// One entry of the answer, read.
struct CatchUpEntry {
    QString sender;
    QString recipient;
    QString body;
    std::optional<std::vector<std::uint8_t>> envelope;
    const Json *bodyField = nullptr; // in the answer, read with the batch
    QString id;
    Timestamp time;
    QString conversation;
    bool own = false;
};

} // namespace

QCoro::Task<void> ChatProvider::_handleMessagesSince([[maybe_unused]] std::shared_ptr<const Json> frame,
                                                      const Json *payloadIn)
{
    // `frame` keeps the payload alive (and unchanged) until the answer is merged.
    const Json &payload = *payloadIn;
    Self self(this);
    // Checked after every wait: gone, or the account's state was reset meanwhile.
    const std::uint64_t epoch = _stateEpoch;
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    // A long catch-up comes in several answers, and a reconnection's and the timer's requests may
    // be answered at once: they are merged one after another in the order they arrived, before
    // anything of this one is read, so a peer's messages reach its session in the order of its
    // ratchet and each answer's sync time follows the one before, never moving back behind a
    // later page's.
    const auto turn = co_await _catchUpTurns.acquire(QString());
    if (stale())
        co_return;
    const std::uint64_t readStateSeq = _s.readStateSeq;
    const Json *messages = member(payload, "messages");
    if (messages && !messages->is_array()) {
        qCWarning(lcChat) << "Frame handling failed: \"messages\" is not a list";
        co_return;
    }
    // The mark belongs to the account this answer was asked for.
    const QString markKey = _accountMarkKey();
    QStringList touched;
    // The unread messages merged and not counted yet, and the conversations that had any.
    QHash<QString, int> increments;
    QSet<QString> counted;
    std::optional<Timestamp> newest;
    bool added = false;
    int leftUnread = 0;
    static const Json noEntries = Json::array();
    // The payload is held by this coroutine (the frame, shared): its list is read in place.
    const Json &entries = messages ? *messages : noEntries;

    // What a batch added, per conversation, for the conversation entries (each updated once per
    // batch rather than copied once per message), and for the store (one transaction).
    QHash<QString, QList<Message>> forEntries;
    QHash<QString, Timestamp> lastTimes;
    QList<StoredMessage> forStore;
    // The open batch of sessions: while it is, the store waits for the batch's end.
    std::optional<EncryptionServiceBase::SessionBatch> sessions;
    auto flush = [&] {
        for (auto it = forEntries.cbegin(); it != forEntries.cend(); ++it) {
            const QString &conv = it.key();
            const Timestamp time = lastTimes.value(conv);
            auto cit = _s.conversationsByJid.find(conv);
            if (cit != _s.conversationsByJid.end()) {
                QList<Message> list = ChatState::takeMessages(*cit);
                list.append(it.value());
                *cit = cit->copyWith({.lastActivity = time, .messages = list});
            } else {
                _s.conversationsByJid.insert(conv, Conversation({.jid = conv,
                                                                 .name = jidUserName(conv),
                                                                 .messages = it.value(),
                                                                 .lastActivity = time}));
            }
            _s.noteConversation(conv);
        }
        forEntries.clear();
        lastTimes.clear();
        // The unread counts follow the messages they count. A read state answered since this run
        // began counts them already (see the end).
        const bool readStateSince = _s.readStateSeq != readStateSeq;
        for (auto it = increments.constBegin(); it != increments.constEnd(); ++it) {
            auto cit = _s.conversationsByJid.find(it.key());
            if (cit == _s.conversationsByJid.end())
                continue;
            const int count = readStateSince ? _s.readStateCounts.value(jidUserName(it.key()), 0)
                                             : cit->unreadCount() + it.value();
            *cit = cit->copyWith({.unreadCount = count});
            _s.noteConversation(it.key());
        }
        increments.clear();
        if (!sessions || !sessions->isOpen())
            persistAllAndBackup(std::exchange(forStore, {}));
    };
    // What a batch keeps for the store, as the conversation shows it now: a reaction or a status
    // that reached one of its messages during a wait must not be lost by storing the older copy.
    auto takeForStore = [&] {
        QList<StoredMessage> out = std::exchange(forStore, {});
        for (StoredMessage &m : out)
            if (const qsizetype at = _s.positionOf(m.conversationJid, m.message.id()); at >= 0)
                m.message = _storedForm(m.conversationJid, _s.messageAt(m.conversationJid, at));
        return out;
    };

    const std::size_t total = entries.size();
    for (std::size_t start = 0; start < total; start += _catchUpBatch) {
        if (stale())
            co_return;
        const std::size_t end = std::min(total, start + _catchUpBatch);
        std::vector<CatchUpEntry> batch;
        batch.reserve(end - start);
        QList<MessageKey> keys;
        for (std::size_t i = start; i < end; ++i) {
            const Json &entry = entries[i];
            if (!entry.is_object())
                continue;
            CatchUpEntry e;
            e.sender =
                normalizeJid(firstOf(entry, {"from", "sender", "sender_username"}).value_or(QString()));
            e.recipient =
                normalizeJid(firstOf(entry, {"to", "recipient", "recipient_username", "destinationUser"})
                                 .value_or(QString()));
            for (const char *key : {"body", "content", "message"})
                if ((e.bodyField = member(entry, key)))
                    break;
            e.id = firstOf(entry, {"id", "clientId", "serverId"}).value_or(qs(uuidV4()));
            e.time = _nowLocal();
            if (const std::optional<QString> t = firstOf(entry, {"timestamp", "created_at"}))
                e.time = Timestamp::parse(ss(*t)).value_or(_nowLocal());
            e.conversation = e.sender.isEmpty() ? e.recipient : e.sender;
            if (e.conversation.isEmpty())
                continue;
            e.own = _s.currentUserJid && *_s.currentUserJid == e.conversation;
            if (e.own)
                e.conversation = e.recipient;
            if (e.conversation.isEmpty())
                continue;
            if (!newest || e.time > *newest)
                newest = e.time;
            // Messages sent from this account are never merged here, and what is held is not
            // merged again.
            if (e.own || _s.holds(e.conversation, e.id))
                continue;
            keys.append(MessageKey{e.conversation, e.id});
            batch.push_back(std::move(e));
        }
        if (batch.empty())
            continue;
        // The conversation entries and the store are up to date before every wait: frames handled
        // meanwhile see what this run has merged so far.
        flush();
        // The bodies are read while the store is asked: copies of them, the job may outlive this.
        std::vector<std::optional<Json>> raw;
        raw.reserve(batch.size());
        std::size_t rawBytes = 0;
        for (const CatchUpEntry &e : batch) {
            raw.push_back(e.bodyField ? std::optional<Json>(*e.bodyField) : std::nullopt);
            if (e.bodyField && e.bodyField->is_string())
                rawBytes += e.bodyField->get_ref<const std::string &>().size();
        }
        auto readAll = [raw = std::move(raw)] {
            std::vector<EntryBody> out;
            out.reserve(raw.size());
            for (const std::optional<Json> &body : raw)
                out.push_back(readBody(body ? &*body : nullptr));
            return out;
        };
        std::optional<QFuture<std::vector<EntryBody>>> reading;
        if (rawBytes > kBodiesReadAside)
            reading = QtConcurrent::run(&backgroundJobs(), std::move(readAll));
        const MessageLookup stored = co_await _messageStore->lookUp(keys);
        if (stale())
            co_return;
        std::vector<EntryBody> bodies;
        if (reading) {
            bodies = co_await *reading;
            if (stale())
                co_return;
        } else {
            bodies = readAll();
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            batch[k].body = std::move(bodies[k].text);
            batch[k].envelope = std::move(bodies[k].envelope);
        }

        for (CatchUpEntry &e : batch) {
            const QString &conv = e.conversation;
            const MessageKey key{conv, e.id};
            if (_s.holds(conv, e.id) || stored.held.contains(key) || stored.deleted.contains(key))
                continue;
            const auto tomb = stored.deletedAt.constFind(conv);
            if (tomb != stored.deletedAt.cend() && tomb->millis() >= e.time.millis())
                continue;
            if (const std::optional<std::vector<std::uint8_t>> &bytes = e.envelope) {
                // Without the account's keys nothing decrypts: the entry is not consumed, and the
                // mark stays before it, so the catch-up of a sign-in with the keys brings it.
                if (!_encryption.hasKeys()) {
                    _leaveUnread(e.time);
                    ++leftUnread;
                    continue;
                }
                std::optional<QString> peer;
                if (_encryption.hasSession(conv))
                    peer = conv;
                else if (_encryption.hasSession(jidUserName(conv)))
                    peer = jidUserName(conv);
                if (!peer && !signal::SignalSession::isPreKeyMessage(*bytes))
                    continue;
                flush();
                try {
                    if (!sessions) {
                        EncryptionServiceBase::SessionBatch opened = co_await _encryption.beginBatch();
                        if (stale())
                            co_return;
                        sessions.emplace(std::move(opened));
                    }
                    const QByteArray envelope(reinterpret_cast<const char *>(bytes->data()),
                                              qsizetype(bytes->size()));
                    const QByteArray plain = co_await sessions->decrypt(peer.value_or(conv), envelope);
                    if (stale())
                        co_return;
                    if (!utf8::isValid(std::string_view(plain.constData(), std::size_t(plain.size()))))
                        continue;
                    e.body = QString::fromUtf8(plain);
                } catch (const std::exception &error) {
                    if (stale())
                        co_return;
                    qCWarning(lcChat) << "Catch-up entry not decrypted:" << error.what();
                    continue;
                }
                // The same message may have arrived live while this one was decrypted.
                if (_s.holds(conv, e.id))
                    continue;
            }
            const QString own = _s.currentUserJid.value_or(QString());
            const Message received({.id = e.id,
                                    .fromJid = e.sender.isEmpty() ? own : e.sender,
                                    .toJid = e.recipient.isEmpty() ? own : e.recipient,
                                    .body = e.body,
                                    .type = MessageType::text,
                                    .timestamp = e.time,
                                    .status = MessageStatus::delivered});
            // A reaction before the body is read for display: a peer's body may be megabytes.
            if (_applyIncomingReaction(received, conv))
                continue;
            const Message message = received.forDisplay();
            _s.appendMessage(conv, message);
            forStore.append(StoredMessage{conv, message, QStringLiteral("received")});
            forEntries[conv].append(message);
            lastTimes.insert(conv, e.time);
            if (!touched.contains(conv))
                touched << conv;
            if (!_seesChat(conv)) {
                increments[conv] += 1;
                counted.insert(conv);
            }
            added = true;
        }
        if (sessions) {
            if (sessions->isOpen()) {
                // Messages first, then the sessions: a store that failed keeps the key store
                // where it was, so a repeat of the catch-up can still decrypt these entries.
                flush();
                const bool stored = co_await storeAllAndBackup(takeForStore());
                if (stale())
                    co_return;
                if (stored) {
                    try {
                        co_await sessions->commit();
                    } catch (const std::exception &error) {
                        qCWarning(lcChat) << "Catch-up sessions not stored:" << error.what();
                    }
                    if (stale())
                        co_return;
                } else {
                    sessions->drop();
                }
            }
            sessions.reset();
        }
    }
    flush();

    auto byTime = [](const Message &a, const Message &b) { return a.timestamp() < b.timestamp(); };
    for (const QString &conv : std::as_const(touched)) {
        // An answer comes oldest first: mostly there is nothing to sort.
        _s.sortMessages(conv, byTime);
        auto cit = _s.conversationsByJid.find(conv);
        if (cit != _s.conversationsByJid.end() &&
            !std::is_sorted(cit->messages().cbegin(), cit->messages().cend(), byTime)) {
            QList<Message> list = ChatState::takeMessages(*cit);
            std::stable_sort(list.begin(), list.end(), byTime);
            *cit = cit->copyWith({.messages = list});
        }
    }
    // A read state answered while this merge ran already counts its messages.
    if (_s.readStateSeq != readStateSeq) {
        for (const QString &conv : std::as_const(counted)) {
            auto cit = _s.conversationsByJid.find(conv);
            if (cit == _s.conversationsByJid.end())
                continue;
            *cit = cit->copyWith({.unreadCount = _s.readStateCounts.value(jidUserName(conv), 0)});
            _s.noteConversation(conv);
        }
    }
    if (leftUnread > 0)
        qCWarning(lcChat) << "Catch-up:" << leftUnread
                          << "encrypted entries left for a sign-in with the account's keys (none loaded)";
    if (newest) {
        _s.lastSyncByAccount.insert(markKey, _syncMarkAt(markKey, *newest));
    } else if (const Json *since = member(payload, "since"); since && since->is_string()) {
        const std::optional<Timestamp> at = Timestamp::parse(since->get<std::string>());
        _s.lastSyncByAccount.insert(markKey, at ? _syncMarkAt(markKey, *at) : qs(since->get<std::string>()));
    }
    if (added)
        _notify();
}

} // namespace korvelin
