// The sending core: encryption for a peer, session set-up, the local copies and the outbox.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "services/encryption_service_base.h"
#include "services/pre_key_service_base.h"
#include "util/async.h"
#include "util/base64.h"

#include <QCoro/QCoroSignal>

namespace korvelin {

using namespace chat;

QString ChatProvider::nextTextMessageId()
{
    // Two texts in one millisecond must not share an id, so the id moves on by one when the
    // clock has not.
    const std::int64_t now = _clock->now().millis();
    _lastTextId = std::max(now, _lastTextId + 1);
    return QString::number(_lastTextId);
}

QCoro::Task<std::optional<QByteArray>> ChatProvider::encryptForPeer(QString peerJid, QString text)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    const QString user = jidUserName(peerJid);
    auto choose = [&]() -> std::optional<QString> {
        if (_encryption.hasSession(peerJid))
            return peerJid;
        if (_encryption.hasSession(user))
            return user;
        return std::nullopt;
    };
    std::optional<QString> name = choose();
    if (!name) {
        co_await establishSession(user);
        // Another account's keys are in place after a change of account: nothing is encrypted
        // with them for this one.
        if (!self || self->_stateEpoch != epoch)
            co_return std::nullopt;
        name = choose();
        if (!name)
            co_return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    co_return co_await _encryption.encryptMessage(*name, bytes);
}

QCoro::Task<void> ChatProvider::establishSession(QString username)
{
    Self self(this);
    if (_encryption.hasSession(username))
        co_return;
    // A set-up begun for the account before a change of account sets nothing up for the next.
    const QString key = QString::number(_stateEpoch) + QLatin1Char('/') + username;
    if (QPointer<QObject> running = _sessionSetups.value(key)) {
        auto *wait = static_cast<SetupWait *>(running.data());
        co_await qCoro(wait, &SetupWait::finished);
        co_return;
    }
    auto *wait = new SetupWait(this);
    QPointer<QObject> guard(wait);
    _sessionSetups.insert(key, guard);
    co_await _doEstablishSession(username);
    if (self)
        _sessionSetups.remove(key);
    if (guard) {
        emit wait->finished();
        wait->deleteLater();
    }
}

QCoro::Task<void> ChatProvider::_doEstablishSession(QString username)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    try {
        const std::optional<signal::PreKeyBundle> bundle = co_await _preKeys.fetchPreKeyBundle(username);
        // The bundle was asked for by the account before a change of account; the keys in place
        // now are another's.
        if (!self || self->_stateEpoch != epoch)
            co_return;
        if (bundle)
            co_await _encryption.processPreKeyBundle(username, *bundle);
    } catch (const std::exception &e) {
        qCWarning(lcChat).noquote() << QStringLiteral("Failed to establish session with ") + username + QStringLiteral(": ") +
                                           QString::fromUtf8(e.what());
    }
}

bool ChatProvider::_sendEncryptedTo(const QString &peerJid, const QByteArray &envelope, const QString &messageId)
{
    if (!_bridge)
        return false;
    const std::string b64 = base64::encode(std::string_view(envelope.constData(), std::size_t(envelope.size())));
    return _bridge->sendEncryptedMessage(messageId, qs(b64), peerJid);
}

QCoro::Task<bool> ChatProvider::_encryptAndSendNow(QString peerJid, QString body, QString messageId, QString what)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    const std::optional<QByteArray> envelope = co_await encryptForPeer(peerJid, body);
    if (!self || self->_stateEpoch != epoch)
        co_return false;
    if (!envelope) {
        qCInfo(lcChat).noquote() << QStringLiteral("No session, ") + what + QStringLiteral(" dropped (no plaintext)");
        co_return false;
    }
    co_return _sendEncryptedTo(peerJid, *envelope, messageId);
}

Message ChatProvider::_buildLocalOutgoing(const QString &body, const QString &id, const QString &peerJid,
                                          MessageType type, std::optional<Json> metadata,
                                          std::optional<QString> from) const
{
    return Message({.id = id,
                    .fromJid = from ? *from : _s.currentUserJid.value_or(QString()),
                    .toJid = peerJid,
                    .body = body,
                    .type = type,
                    .timestamp = _nowLocal(),
                    .status = MessageStatus::sending,
                    .metadata = std::move(metadata)});
}

void ChatProvider::_storeLocalOutgoing(const QString &peerJid, const Message &message)
{
    auto store = [](MessageStore &s, QString j, Message m) -> QCoro::Task<void> {
        try {
            co_await s.save(j, m, QStringLiteral("sent"));
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to store message:" << e.what();
        }
    };
    startDetached(store(*_messageStore, peerJid, message));
}

void ChatProvider::_appendLocalOutgoing(const QString &peerJid, const Message &message, bool stored)
{
    _s.appendMessage(peerJid, message);
    _s.noteConversation(peerJid);
    if (stored)
        _historyBackup().backup(QStringLiteral("sent"), message.id(), jidUserName(peerJid), message.body(),
                                message.timestamp());
    else
        persistAndBackup(peerJid, message, QStringLiteral("sent"));
    const Timestamp now = _nowLocal();
    auto it = _s.conversationsByJid.find(peerJid);
    if (it != _s.conversationsByJid.end()) {
        QList<Message> list = ChatState::takeMessages(*it);
        list.append(message);
        *it = it->copyWith({.lastActivity = now, .messages = list});
    } else {
        _s.conversationsByJid.insert(peerJid, Conversation({.jid = peerJid,
                                                            .name = jidUserName(peerJid),
                                                            .messages = {message},
                                                            .lastActivity = now}));
    }
}

QCoro::Task<bool> ChatProvider::_sendQueued(QString peer, QString id, QString body, std::optional<Message> localCopy)
{
    // The entry is queued before the frame leaves and stays until the service acknowledges it:
    // a connection lost on the way costs nothing but a second try under the same id. It is
    // queued, with the local copy, before the first wait, so both are in the store of the account
    // that wrote them; a change of account during the wait leaves the entry there, unsent, for
    // that account's next sign-in. It leaves through the flush, which sends the outbox oldest
    // first, so it never overtakes an older message to the peer that still waits (lost with a
    // connection, or without a session yet): the peer sees them in the order they were written.
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    if (localCopy)
        _storeLocalOutgoing(peer, *localCopy);
    co_await _messageStore->enqueueOutbox(id, peer, body, _nowLocal());
    if (!self)
        co_return false;
    if (_stateEpoch != epoch)
        co_return true;
    // Not awaited: the caller records its local copy before any acknowledgement can arrive.
    startDetached(flushOutbox());
    co_return true;
}

QCoro::Task<void> ChatProvider::flushOutbox()
{
    if (_flushing) {
        // The running flush may already have passed entries whose frames went out on a
        // connection that has dropped since (a reconnection asks for this flush): it runs once
        // more when it ends, instead of leaving them to the next refresh.
        _flushAgain = true;
        co_return;
    }
    _flushing = true;
    Self self(this);
    do {
        _flushAgain = false;
        try {
            co_await _flushOutboxRun();
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Outbox flush failed:" << e.what();
        }
    } while (self && _flushAgain && _accountReady());
    if (self)
        _flushing = false;
}

QCoro::Task<void> ChatProvider::_flushOutboxRun()
{
    Self self(this);
    // The entries are the account's that was signed in when they were read: after a change of
    // account they stay, untouched, in that account's outbox.
    const std::uint64_t epoch = _stateEpoch;
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    // The run sends on one connection only: entries that went out on an earlier one unanswered
    // are sent again, oldest first, by the run that the new connection asks for, and nothing
    // this run sends may go before them.
    const std::uint64_t line = _lineEpoch;
    auto onLine = [&] {
        return _bridge && _bridge->connectionState() == ConnectionState::authenticated && _lineEpoch == line;
    };
    const QList<OutboxEntry> entries = co_await _messageStore->getOutbox();
    // Peers whose older entry stays queued in this run: their newer ones wait behind it.
    QSet<QString> held;
    // Of those, the peers without keys, and the ones the user was told of in this run.
    QSet<QString> withoutKeys, told;
    // The user learns of each message that waits for want of the peer's keys, once.
    const auto tellWithoutKeys = [&](const OutboxEntry &entry) {
        if (_heldWithoutKeys.contains(entry.clientId))
            return;
        _heldWithoutKeys.insert(entry.clientId);
        if (!told.contains(entry.toJid)) {
            told.insert(entry.toJid);
            emit heldWithoutKeys(entry.toJid);
        }
    };
    for (const OutboxEntry &entry : entries) {
        if (stale())
            co_return;
        if (_inFlight.contains(entry.clientId) || _awaitingAck.contains(entry.clientId))
            continue;
        if (held.contains(entry.toJid)) {
            if (withoutKeys.contains(entry.toJid))
                tellWithoutKeys(entry);
            continue;
        }
        if (!onLine())
            co_return; // nothing would go out in order; the next authentication flushes again
        try {
            _inFlight.insert(entry.clientId);
            const std::optional<QByteArray> envelope = co_await encryptForPeer(entry.toJid, entry.body);
            if (!self)
                co_return;
            _inFlight.remove(entry.clientId);
            if (stale() || !onLine())
                co_return;
            if (!envelope) {
                held.insert(entry.toJid);
                withoutKeys.insert(entry.toJid);
                tellWithoutKeys(entry);
                continue;
            }
            if (!_sendEncryptedTo(entry.toJid, *envelope, entry.clientId))
                co_return;
            _awaitingAck.insert(entry.clientId);
            _historyBackup().backup(QStringLiteral("sent"), entry.clientId, jidUserName(entry.toJid), entry.body,
                                    entry.createdAt);
        } catch (const std::exception &e) {
            if (self) {
                _inFlight.remove(entry.clientId);
                held.insert(entry.toJid);
            }
            qCWarning(lcChat) << "Outbox entry not sent:" << e.what();
        }
    }
}

} // namespace korvelin
