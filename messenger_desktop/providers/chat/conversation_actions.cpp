// Conversation actions (read marks, deletion, recall, knock) and the expiry of vapor messages.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "services/session_service.h"
#include "util/async.h"

#include <QCoro/QCoroSignal>

namespace korvelin {

using namespace chat;

namespace {
const QString kExpired = QStringLiteral("💤 Nachricht aufgelöst");

Json tokenOf(const WebSocketBridgeService *bridge)
{
    const std::optional<QString> token = bridge ? bridge->token() : std::nullopt;
    return token ? Json(ss(*token)) : Json(nullptr);
}
} // namespace

void ChatProvider::markConversationRead(const QString &jid)
{
    auto it = _s.conversationsByJid.find(jid);
    if (it != _s.conversationsByJid.end()) {
        *it = it->copyWith({.unreadCount = 0});
        _s.noteConversation(jid);
        _notify();
    }
    _sendReadReceipts(jid);
    if (_bridge && _bridge->hasClient())
        _bridge->sendConversationRead(jidUserName(normalizeJid(jid)));
}

void ChatProvider::_keepOpenChatRead(const QString &jid)
{
    _sendReadReceipts(jid);
    if (_bridge && _bridge->hasClient())
        _bridge->sendConversationRead(jidUserName(jid));
}

void ChatProvider::_sendReadReceipts(const QString &jid)
{
    // With "Lesebestätigungen senden" off no receipt leaves, and none is remembered as sent.
    if (!_readReceiptsOn())
        return;
    const QString peer = normalizeJid(jid);
    if (!_s.currentUserJid)
        return;
    auto it = _s.messagesByJid.constFind(peer);
    if (it == _s.messagesByJid.constEnd() || it->isEmpty())
        return;
    const QString own = normalizeJid(*_s.currentUserJid);
    QStringList ids;
    for (const Message &m : *it) {
        if (normalizeJid(m.fromJid()) == own)
            continue;
        if (!_s.receiptsSent.contains(m.id())) {
            _s.receiptsSent.insert(m.id());
            ids << m.id();
        }
    }
    if (!ids.isEmpty() && _bridge)
        _bridge->sendReadReceipt(ids, peer);
}

void ChatProvider::_removeMessages(const QString &peer, const QSet<QString> &ids)
{
    auto cit = _s.conversationsByJid.find(peer);
    // A message that goes while still unread no longer waits to be read: the count drops by the
    // removed ones among the unread, which are the newest messages not from the user (where the
    // unread divider stands).
    int unreadGone = 0;
    if (cit != _s.conversationsByJid.end() && cit->unreadCount() > 0) {
        const QString own = normalizeJid(_s.currentUserJid.value_or(QString()));
        const QList<Message> live = _s.messagesByJid.value(peer);
        int unread = 0;
        for (auto it = live.crbegin(); it != live.crend() && unread < cit->unreadCount(); ++it) {
            if (it->isReaction() || normalizeJid(it->fromJid()) == own)
                continue;
            ++unread;
            if (ids.contains(it->id()))
                ++unreadGone;
        }
    }
    _s.removeMessages(peer, ids);
    if (cit != _s.conversationsByJid.end()) {
        QList<Message> list = ChatState::takeMessages(*cit);
        list.removeIf([&](const Message &m) { return ids.contains(m.id()); });
        *cit = cit->copyWith({.messages = list, .unreadCount = cit->unreadCount() - unreadGone});
        _s.noteConversation(peer);
    }
}

QCoro::Task<void> ChatProvider::deleteMessage(QString jid, QString messageId)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    const QString peer = normalizeJid(jid);
    _removeMessages(peer, {messageId});
    co_await _messageStore->deleteMessage(peer, messageId);
    // Another account's login must not carry this account's deletion.
    if (!self || self->_stateEpoch != epoch)
        co_return;
    if (_bridge && _bridge->hasClient()) {
        Json frame = Json::object();
        frame["type"] = "delete_message";
        frame["payload"] = Json::object();
        frame["payload"]["messageId"] = ss(messageId);
        frame["payload"]["token"] = tokenOf(_bridge);
        (void)_sendRaw(frame);
    }
    _notify();
}

QCoro::Task<void> ChatProvider::deleteConversation(QString jid)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    const QString peer = normalizeJid(jid);
    _s.dropMessages(peer);
    _s.conversationsByJid.remove(peer);
    _s.noteConversation(peer);
    co_await _messageStore->deleteConversation(peer);
    if (!self || self->_stateEpoch != epoch)
        co_return;
    if (_bridge && _bridge->hasClient()) {
        Json frame = Json::object();
        frame["type"] = "delete_conversation";
        frame["payload"] = Json::object();
        frame["payload"]["contactJid"] = ss(peer);
        frame["payload"]["token"] = tokenOf(_bridge);
        (void)_sendRaw(frame);
    }
    if (_s.currentChatJid == peer)
        _s.currentChatJid.reset();
    _notify();
}

QCoro::Task<bool> ChatProvider::recallMessage(QString jid, QString messageId)
{
    Self self(this);
    const QString peer = normalizeJid(jid);
    if (!_session.undoSendEnabled() || !_recall.canRecall(messageId) || !_bridge || !_bridge->hasClient())
        co_return false;
    auto *wait = new RecallWait(this);
    QPointer<RecallWait> guard(wait);
    if (RecallWait *old = _s.pendingRecalls.value(messageId)) {
        old->complete(false);
        old->deleteLater();
    }
    _s.pendingRecalls.insert(messageId, wait);
    Json frame = Json::object();
    frame["type"] = "recall_message";
    frame["payload"] = Json::object();
    frame["payload"]["messageId"] = ss(messageId);
    frame["payload"]["to"] = ss(peer);
    frame["payload"]["token"] = tokenOf(_bridge);
    const std::uint64_t epoch = _stateEpoch;
    bool success = false;
    if (_sendRaw(frame)) {
        const std::optional<bool> answer = co_await qCoro(wait, &RecallWait::answered, _recallAckWait);
        success = answer.value_or(false);
    }
    if (!self)
        co_return false;
    if (_s.pendingRecalls.value(messageId) == wait)
        _s.pendingRecalls.remove(messageId);
    if (guard)
        wait->deleteLater();
    if (!success)
        co_return false;
    // After a change of account the state and store open now are another account's.
    if (_stateEpoch != epoch) {
        _recall.recall(messageId);
        co_return true;
    }
    _removeMessages(peer, {messageId});
    auto remove = [](MessageStore &s, QString p, QString id) -> QCoro::Task<void> {
        try {
            co_await s.deleteMessage(p, id);
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to delete recalled message:" << e.what();
        }
    };
    startDetached(remove(*_messageStore, peer, messageId));
    _recall.recall(messageId);
    _notify();
    co_return true;
}

void ChatProvider::klopfe(const QString &jid)
{
    if (_bridge)
        _bridge->sendKnock(jidUserName(jid));
}

// ---- Vapor manager -----------------------------------------------------------------------------

void ChatProvider::_startVaporTimer(const QString &peer, const QString &id, std::chrono::milliseconds after)
{
    if (QTimer *old = _s.vaporTimers.take(id)) {
        old->stop();
        old->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(after);
    connect(timer, &QTimer::timeout, this, [this, peer, id] { expireVaporMessage(peer, id); });
    _s.vaporTimers.insert(id, timer);
    _s.vaporStarted.insert(id, _countdownTime().elapsed());
    timer->start();
}

std::optional<std::pair<QString, qsizetype>> ChatProvider::_findMessage(const QString &messageId) const
{
    for (auto it = _s.messagesByJid.constBegin(); it != _s.messagesByJid.constEnd(); ++it) {
        const QString key = normalizeJid(it.key());
        // Conversations that do not hold the id are passed over without a scan.
        if (!_s.holds(key, messageId))
            continue;
        if (const qsizetype pos = _s.positionOf(key, messageId); pos >= 0)
            return std::pair{key, pos};
    }
    return std::nullopt;
}

void ChatProvider::expireVaporMessage(const QString &jid, const QString &messageId)
{
    const QString peer = normalizeJid(jid);
    const qsizetype pos = _s.positionOf(peer, messageId);
    if (pos < 0)
        return;
    if (QTimer *t = _s.vaporTimers.take(messageId))
        t->deleteLater();
    _s.vaporStarted.remove(messageId);
    const Message expiring = _s.messageAt(peer, pos);
    // Once is enough: the countdown shown and the engine's own timer may both end it.
    if (expiring.metadataFlag("vaporExpired"))
        return;
    Json meta = expiring.metadata().value_or(Json::object());
    meta["vaporExpired"] = true;
    const Message notice = expiring.copyWith({.body = kExpired, .metadata = meta, .type = MessageType::text});
    _s.replaceMessage(peer, pos, notice);
    _s.noteConversation(peer);
    auto cit = _s.conversationsByJid.find(peer);
    if (cit != _s.conversationsByJid.end()) {
        QList<Message> list = ChatState::takeMessages(*cit);
        for (Message &m : list)
            if (m.id() == messageId) {
                m = notice;
                break;
            }
        *cit = cit->copyWith({.messages = list});
    }
    // The stored row keeps the notice too: the text is gone for good, after a restart as well.
    auto store = [](MessageStore &s, QString p, Message m) -> QCoro::Task<> {
        try {
            co_await s.replaceContent(p, m);
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to store the expiry of a vapor message:" << e.what();
        }
    };
    startDetached(store(*_messageStore, peer, notice));
    _notify();
}

void ChatProvider::markVaporRead(const QString &messageId)
{
    const auto found = _findMessage(messageId);
    if (!found)
        return;
    const Message &m = _s.messageAt(found->first, found->second);
    if (!m.isVapor() || m.vaporTimerSeconds() != -1 || m.metadataFlag("vaporExpired"))
        return;
    // Only what the peer sent is read here; the own copy disappears by its own rule.
    if (_s.currentUserJid && normalizeJid(m.fromJid()) == normalizeJid(*_s.currentUserJid))
        return;
    // A redraw with the same id must not push the expiry further out.
    if (_s.vaporTimers.contains(messageId))
        return;
    _startVaporTimer(found->first, messageId, _vaporReadDelay);
}

std::optional<std::chrono::milliseconds> ChatProvider::vaporCountdown(const QString &messageId)
{
    const auto found = _findMessage(messageId);
    if (!found)
        return std::nullopt;
    const Message &m = _s.messageAt(found->first, found->second);
    const std::optional<int> seconds = m.isVapor() ? m.vaporTimerSeconds() : std::nullopt;
    if (!seconds || *seconds <= 0 || m.metadataFlag("vaporExpired"))
        return std::nullopt;
    // The first time it is shown (a received message, or an own one read back from the store
    // after a restart): its countdown and its expiry begin now, once.
    if (!_s.vaporStarted.contains(messageId) || !_s.vaporTimers.contains(messageId))
        _startVaporTimer(found->first, messageId, _vaporSecond * *seconds);
    const auto run = _countdownTime().elapsed() - _s.vaporStarted.value(messageId);
    // In the lifetime's own seconds (tests shorten them).
    return std::chrono::milliseconds(_vaporSecond.count() > 0 ? run.count() / _vaporSecond.count() : 0);
}

} // namespace korvelin
