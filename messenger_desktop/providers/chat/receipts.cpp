// Read receipts, read marks from other devices, recalls, knocks, device notices and drafts.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "util/async.h"

namespace korvelin {

using namespace chat;

// Applies incoming service frames to the shared state in _s. A handler reads and checks its
// payload first, then edits the message lists or conversations, and calls _notify() so that
// listeners see the result. Store writes run detached, after memory has changed, so a slow disk
// does not hold up a frame. _systemHinweis appends a notice without notifying, which lets its
// callers add several and notify once. Recall answers take another path: they complete a wait
// parked in _s.pendingRecalls.
void ChatProvider::_handleReadReceipt(const Json &payload)
{
    const QString jid = normalizeJid(text(payload, "from"));
    QSet<QString> ids;
    if (const Json *list = member(payload, "messageIds")) {
        if (!list->is_array())
            throw FrameError("\"messageIds\" is not a list");
        for (const Json &v : *list)
            if (v.is_string())
                ids.insert(qs(v.get<std::string>()));
    }
    if (jid.isEmpty() || ids.isEmpty())
        return;
    // The updated copies are gathered during the walk and stored after it. Messages already marked
    // read are skipped, so a repeated receipt writes nothing and notifies nobody.
    QList<Message> changed;
    _s.replaceWhere(jid, [&](const Message &m) -> std::optional<Message> {
        if (!ids.contains(m.id()) || m.status() == MessageStatus::read)
            return std::nullopt;
        changed.append(m.copyWith({.status = MessageStatus::read}));
        return changed.last();
    });
    for (const Message &m : std::as_const(changed))
        _keepExtras(jid, m);
    if (!changed.isEmpty())
        _notify();
}

// An unknown conversation, or one whose count is already 0, returns before _notify(), so repeated
// marks cause no redraw.
void ChatProvider::_applyRemoteRead(const QString &contactJid)
{
    if (contactJid.isEmpty())
        return;
    const QString jid = normalizeJid(contactJid);
    auto it = _s.conversationsByJid.find(jid);
    if (it == _s.conversationsByJid.end() || it->unreadCount() == 0)
        return;
    *it = it->copyWith({.unreadCount = 0});
    _s.noteConversation(jid);
    _notify();
}

// Treats the frame as a full snapshot, not a delta: a known conversation missing from "unread"
// drops to 0. With local counts a = 3 and b = 2, the object {"a": 1} leaves a = 1 and b = 0.
void ChatProvider::_applyReadState(const Json &payload)
{
    const Json *unread = member(payload, "unread");
    if (!unread || !unread->is_object())
        return;
    bool changed = false;
    for (auto it = _s.conversationsByJid.begin(); it != _s.conversationsByJid.end(); ++it) {
        const std::string user = ss(jidUserName(it.key()));
        int count = 0;
        if (const Json *v = member(*unread, user.c_str())) {
            if (!v->is_number())
                throw FrameError("an unread count is not a number");
            // A count no int holds counts as absent.
            count = json::intValue(*v).value_or(0);
        }
        // A chat the user is looking at must not show a badge, so the service's count is replaced
        // by 0 and the chat is handed to _keepOpenChatRead.
        if (count != 0 && _seesChat(it.key())) {
            count = 0;
            _keepOpenChatRead(it.key());
        }
        if (count != it->unreadCount()) {
            *it = it->copyWith({.unreadCount = count});
            _s.noteConversation(it.key());
            changed = true;
        }
    }
    // Keyed by the user names as sent, so it also holds counts for peers without a conversation
    // here, which the loop above does not visit.
    QHash<QString, int> counts;
    for (auto it = unread->begin(); it != unread->end(); ++it)
        if (const std::optional<int> count = json::intValue(it.value()))
            counts.insert(qs(it.key()), *count);
    _s.readStateCounts = counts;
    // Rises for each applied snapshot, even when no conversation's count changed.
    ++_s.readStateSeq;
    if (changed)
        _notify();
}

void ChatProvider::_handleMessageRecalled(const Json &payload)
{
    const QString jid = normalizeJid(text(payload, "from"));
    QSet<QString> ids;
    // The message may be held under either id, so both are collected. A value that is not a string
    // is passed over, and the frame still works if the other one is usable.
    for (const char *key : {"messageId", "clientId"}) {
        const Json *v = member(payload, key);
        if (v && v->is_string())
            ids.insert(qs(v->get<std::string>()));
    }
    if (jid.isEmpty() || ids.isEmpty())
        return;
    auto it = _s.messagesByJid.constFind(jid);
    if (it == _s.messagesByJid.constEnd())
        return;
    // Only what the recalling peer sent may go: a recall naming one of the own messages (or a
    // notice) changes nothing.
    QSet<QString> removed;
    for (const Message &m : std::as_const(*it))
        if (ids.contains(m.id()) && normalizeJid(m.fromJid()) == jid && !m.metadataValue("system"))
            removed.insert(m.id());
    if (removed.isEmpty())
        return;
    // The ids were gathered first so that the list is not changed while the loop above walks over
    // it.
    _removeMessages(jid, removed);
    for (const QString &id : std::as_const(removed)) {
        // This coroutine can outlive the loop turn, and its lambda object does not. It therefore
        // captures nothing and takes the strings by value.
        auto remove = [](MessageStore &s, QString j, QString mid) -> QCoro::Task<void> {
            try {
                co_await s.deleteMessage(j, mid);
            } catch (const std::exception &e) {
                qCWarning(lcChat) << "Failed to delete recalled message:" << e.what();
            }
        };
        startDetached(remove(*_messageStore, jid, id));
    }
    _notify();
}

// take() removes the wait, so a second answer for the same id finds nothing to complete. A missing
// or non-boolean "success" counts as a failed recall.
void ChatProvider::_handleRecallAck(const Json &payload)
{
    const Json *id = member(payload, "messageId");
    if (!id || !id->is_string())
        return;
    const Json *success = member(payload, "success");
    RecallWait *wait = _s.pendingRecalls.take(qs(id->get<std::string>()));
    if (wait)
        wait->complete(success && success->is_boolean() && success->get<bool>());
}

void ChatProvider::_systemHinweis(const QString &jid, const QString &text, const QString &kind)
{
    const QString conv = normalizeJid(jid);
    Json meta = Json::object();
    // This member marks the message as a notice: _handleMessageRecalled will not remove it and the
    // local search passes it over.
    meta["system"] = ss(kind);
    const Timestamp now = _nowLocal();
    // The id joins the clock's microseconds and the kind: at 5000 with kind "knock" it is
    // "sys-5000-knock".
    const Message notice({.id = QStringLiteral("sys-") + QString::number(_clock->now().micros()) + QLatin1Char('-') + kind,
                          .fromJid = conv,
                          .toJid = _s.currentUserJid.value_or(QString()),
                          .body = text,
                          .type = MessageType::text,
                          .timestamp = now,
                          .status = MessageStatus::delivered,
                          .metadata = meta});
    _s.appendMessage(conv, notice);
    // The conversation carries its own message list beside messagesByJid, so the notice goes into
    // both. Without a conversation only messagesByJid gets it.
    auto it = _s.conversationsByJid.find(conv);
    if (it != _s.conversationsByJid.end()) {
        QList<Message> list = ChatState::takeMessages(*it);
        list.append(notice);
        *it = it->copyWith({.messages = list});
        _s.noteConversation(conv);
    }
}

void ChatProvider::_handleKnock(const Json &payload)
{
    const QString from = text(payload, "from");
    // Takes what stands before the first '@', or the whole text without one: "a@host" and "a" both
    // give "a", while "@host" gives an empty name and is dropped.
    const QString user = from.left(from.indexOf(QLatin1Char('@')) < 0 ? from.size() : from.indexOf(QLatin1Char('@')));
    if (user.isEmpty())
        return;
    const QString conv = normalizeJid(user);
    // A burst of knocks is one knock: one notice and one ring per peer and quiet span, counted
    // from the knock that was shown. Only peers that knocked within the span are remembered.
    const std::chrono::microseconds now = _clock->elapsed();
    // With a span of 10 s, knocks at 0, 4 and 9 s show only the first, because a suppressed knock
    // does not move the stamp. One at 10 s shows again.
    if (const auto seen = _knockSeen.constFind(conv); seen != _knockSeen.cend() && now - *seen < _knockQuietSpan)
        return;
    _knockSeen.removeIf([&](const auto &entry) { return now - entry.value() >= _knockQuietSpan; });
    _knockSeen.insert(conv, now);
    _systemHinweis(conv, user + QStringLiteral(" hat angeklopft"), QStringLiteral("knock"));
    // The gate says whether a call is under way; the looping ring must not sound over it.
    if (_callSounds && (!_callToneGate || _callToneGate("knock", payload)))
        _callSounds->playIncoming();
    _notify();
}

void ChatProvider::_handlePeerDeviceAdded(const Json &payload)
{
    const QString user = jidUserName(text(payload, "contactJid"));
    if (user.isEmpty())
        return;
    const QString device = optText(payload, "deviceName").value_or(QStringLiteral("ein Gerät"));
    const QString platform = text(payload, "platform");
    const QString suffix = platform.isEmpty() ? QString() : QStringLiteral(" (") + platform + QLatin1Char(')');
    // Without a signed-in user this is empty while user is not, so the notice then goes to the
    // peer's chat.
    const QString own = _s.currentUserJid ? jidUserName(*_s.currentUserJid) : QString();
    if (user == own) {
        const QString line = QStringLiteral("Neues Gerät an deinem Konto: ") + device + suffix;
        // The keys are copied first because _systemHinweis edits conversationsByJid during the
        // loop.
        const QStringList jids = _s.conversationsByJid.keys();
        for (const QString &jid : jids)
            _systemHinweis(jid, line, QStringLiteral("device_added"));
    } else {
        _systemHinweis(normalizeJid(user), user + QStringLiteral(" hat ein neues Gerät angemeldet: ") + device + suffix,
                       QStringLiteral("device_added"));
    }
    _notify();
}

QCoro::Task<void> ChatProvider::_handleDraftPut(Json payload)
{
    Self self(this);
    QString peer, blob;
    std::optional<Timestamp> at;
    // An exception leaving a coroutine is kept in its task instead of being thrown at whoever
    // started it, so unreadable fields are caught and logged here.
    try {
        peer = text(payload, "peer");
        blob = text(payload, "blob");
        if (const std::optional<QString> t = optText(payload, "updatedAt"))
            at = Timestamp::parse(ss(*t));
    } catch (const std::exception &e) {
        qCWarning(lcChat) << "Frame handling failed:" << e.what();
        co_return;
    }
    if (peer.isEmpty() || !at)
        co_return;
    // Notifies only if the draft service took the draft over. Naming the change in pending keeps
    // _notify() from reporting that everything may have changed.
    if (_entwuerfe().uebernehme(peer, blob, *at)) {
        _s.pending.other = true;
        _notify();
    }
}

QCoro::Task<void> ChatProvider::_handleDrafts(Json payload)
{
    const Json *list = member(payload, "drafts");
    if (!list || !list->is_array())
        co_return;
    // Failure and change are checked separately, so a list that ended in an error still notifies
    // if part of it changed something.
    const DraftListResult result = _entwuerfe().uebernehmeListe(*list);
    if (result.failed())
        qCWarning(lcChat) << "Frame handling failed:" << *result.error;
    if (result.changed) {
        _s.pending.other = true;
        _notify();
    }
}

} // namespace korvelin
