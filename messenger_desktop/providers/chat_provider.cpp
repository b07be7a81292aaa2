// The engine's state, lifecycle, timers, queries, set-up commands and the local history.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "services/encryption_service_base.h"
#include "services/session_service.h"
#include "util/async.h"

#include <utility>

namespace korvelin {

// Holds the chat state of one account and drives it from connection changes, two timers and user
// commands. Signing in needs setCurrentUser() to name the account and switchAccount() to open its
// store. Once the line is authenticated and all parties agree on the account,
// _maybeRunAuthReaction() flushes the outbox and asks for what was missed. Coroutines remember
// _stateEpoch and stop when an account change has raised it during a wait. Changes gather in
// _s.pending and go out together through _notify().
Q_LOGGING_CATEGORY(lcChat, "korvelin.chat")

using namespace chat;

namespace {
// Sent as the mark when an account has none yet, so that the service's answer reaches back to the
// beginning.
const QString kEpoch = QStringLiteral("1970-01-01T00:00:00.000Z");
// The stored form's member beside "reactions" for own reactions still being sent: user name ->
// the reaction that went out (null: none).
constexpr const char *kUnsentReaction = "reactionUnsent";

// The message with `user`'s reaction set to `emoji` (none: removed), without the member of
// unsent reactions.
Message withReactionOf(const Message &message, const QString &user, const std::optional<QString> &emoji)
{
    ReactionMap map = message.reactions();
    if (emoji)
        map.set(user, *emoji);
    else
        map.remove(user);
    // A message without metadata starts from an empty object. Otherwise the copy keeps its other
    // members, and only the two about reactions change.
    Json meta = message.metadata() ? *message.metadata() : Json::object();
    meta["reactions"] = map.toJson();
    meta.erase(kUnsentReaction);
    return message.copyWith({.metadata = std::move(meta)});
}
} // namespace

// The bridge connections are kept in _subscriptions so that dispose() can cut them. The refresh
// timer starts here, while the sync timer is only prepared and waits for _startSyncTimer().
ChatProvider::ChatProvider(EncryptionServiceBase &encryptionService, FileUploadServiceBase &fileUploadService,
                           MessageRecallService &messageRecallService, PreKeyServiceBase &preKeyService,
                           SessionService &sessionService, WebSocketBridgeService &bridge, QObject *parent)
    : QObject(parent), _encryption(encryptionService), _fileUpload(fileUploadService), _recall(messageRecallService),
      _preKeys(preKeyService), _session(sessionService), _bridge(&bridge), _clock(&SystemClock::instance()),
      _messageStore(std::make_unique<MessageStore>())
{
    _subscriptions << connect(&bridge, &WebSocketBridgeService::messageStream, this,
                              &ChatProvider::handleIncomingMessage);
    _subscriptions << connect(&bridge, &WebSocketBridgeService::connectionStateStream, this,
                              &ChatProvider::_onConnectionState);
    // Named children, so a test can watch them tick.
    _refreshTimer.setParent(this);
    _refreshTimer.setObjectName(QStringLiteral("ChatRefreshTimer"));
    _syncTimer.setParent(this);
    _syncTimer.setObjectName(QStringLiteral("ChatSyncTimer"));
    _typingTimer.setParent(this);
    _typingTimer.setSingleShot(true);
    connect(&_typingTimer, &QTimer::timeout, this, &ChatProvider::clearStaleTypingMarks);
    _refreshTimer.setInterval(_refreshInterval);
    connect(&_refreshTimer, &QTimer::timeout, this, &ChatProvider::_onRefreshTick);
    // Ticks from construction on, but _onRefreshTick() does nothing until the line is
    // authenticated and the account is ready.
    _refreshTimer.start();
    _syncTimer.setInterval(_syncInterval);
    connect(&_syncTimer, &QTimer::timeout, this, &ChatProvider::_onSyncTick);
}

ChatProvider::~ChatProvider()
{
    dispose();
}

// May be called early by the owner. The flag turns the destructor's later call into a no-op and
// also stops _maybeRunAuthReaction() from starting new work.
void ChatProvider::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _refreshTimer.stop();
    _syncTimer.stop();
    for (const auto &c : std::as_const(_subscriptions))
        disconnect(c);
    _subscriptions.clear();
    for (QTimer *t : std::as_const(_s.vaporTimers)) {
        t->stop();
        // Deletion is left to the event loop, so this also holds when dispose() is reached from a
        // timer's own timeout.
        t->deleteLater();
    }
    _s.vaporTimers.clear();
    _s.vaporStarted.clear();
    _s.pendingReactions.clear();
}

void ChatProvider::setProfileService(ProfileService *profileService)
{
    _profileService = profileService;
}

void ChatProvider::setStoreDirectory(const QString &directory)
{
    // Read before the assignment below destroys the old store. The new one starts without account
    // or clock, so both are carried over.
    const QString account = _messageStore->accountKey();
    _messageStore = std::make_unique<MessageStore>(directory);
    _messageStore->setClock(*_clock);
    startDetached(_messageStore->setAccount(account));
}

// Keeps the address, so the clock must outlive the provider. The backup and draft services receive
// the clock when they are first created, so a new one has to be set before that to reach them.
void ChatProvider::setClock(const Clock &clock)
{
    _clock = &clock;
    _messageStore->setClock(clock);
}

void ChatProvider::setRefreshInterval(std::chrono::milliseconds d)
{
    _refreshInterval = d;
    // Setting the interval of a running QTimer restarts it, so the next tick comes a full new
    // interval from now.
    _refreshTimer.setInterval(d);
}

void ChatProvider::setSyncInterval(std::chrono::milliseconds d)
{
    _syncInterval = d;
    _syncTimer.setInterval(d);
}

void ChatProvider::_notify()
{
    // The gathered change is taken out before the signals are emitted. A slot that changes state
    // again therefore starts a fresh record instead of adding to the one being reported.
    ChatChange change = std::exchange(_s.pending, ChatChange());
    // A notification whose change nobody named says that anything may have changed.
    if (change.isEmpty())
        change.everything = true;
    emit changedIn(change);
    emit changed();
}

Timestamp ChatProvider::_nowLocal() const
{
    return _clock->now().toLocal();
}

QString ChatProvider::_accountMarkKey() const
{
    return _s.currentUserJid.value_or(QString());
}

// Keeps the earliest time per account: 10:05, then 10:02, then 10:07 leaves 10:02.
void ChatProvider::_leaveUnread(const Timestamp &time)
{
    const QString account = _accountMarkKey();
    auto it = _s.unreadSince.find(account);
    if (it == _s.unreadSince.end())
        _s.unreadSince.insert(account, time);
    else if (time < *it)
        *it = time;
}

QString ChatProvider::_syncMarkAt(const QString &account, Timestamp at) const
{
    // The service answers what is newer than the mark: a millisecond before the first message
    // left unread brings it again.
    const auto held = _s.unreadSince.constFind(account);
    // Example: with a message left unread at 12:00:05.000, a mark of 12:00:09 becomes
    // 12:00:04.999. An equal mark is pulled back too, while 12:00:03 already lies before the
    // message and stays.
    if (held != _s.unreadSince.cend() && !(at < *held))
        at = held->addMicros(-1000);
    return qs(at.toUtc().toIso8601());
}

// On when no preference source is set. The source is asked at each call, so a changed setting
// counts from the next receipt.
bool ChatProvider::_readReceiptsOn() const
{
    return !_preferenceSource || _preferenceSource().readReceipts;
}

bool ChatProvider::_typingOn() const
{
    return !_preferenceSource || _preferenceSource().typingIndicators;
}

// ---- Queries -----------------------------------------------------------------------------------

std::optional<Conversation> ChatProvider::getConversation(const QString &jid) const
{
    // Looks the jid up as given. Unlike isUserOnline() this does not normalise it, so callers must
    // pass the form used as the key; getMessagesForConversation() works the same way.
    auto it = _s.conversationsByJid.constFind(jid);
    if (it == _s.conversationsByJid.constEnd())
        return std::nullopt;
    return *it;
}

QList<Message> ChatProvider::getMessagesForConversation(const QString &jid) const
{
    return _s.messagesByJid.value(jid);
}

bool ChatProvider::isUserOnline(const QString &jid) const
{
    return _s.onlineUsers.contains(normalizeJid(jid));
}

QCoro::Task<bool> ChatProvider::checkUserExists(QString username)
{
    QPointer<ProfileService> profile = _profileService;
    // With no profile service, or one already destroyed, nothing can be checked and the name
    // counts as existing.
    if (!profile)
        co_return true;
    co_return co_await profile->checkUserExists(username);
}

std::optional<Draft> ChatProvider::entwurfFuer(const QString &jid) const
{
    // A query does not create the draft service, so there are no drafts to report until
    // _entwuerfe() has been called.
    if (!_draftService)
        return std::nullopt;
    return _draftService->fuer(jidUserName(jid));
}

bool ChatProvider::canRecall() const
{
    return _session.undoSendEnabled();
}

// Records the setting and tells listeners; passing it to the bridge is the job of
// zeigeAnwesenheit().
void ChatProvider::setAnwesenheitGeteilt(bool shared)
{
    _s.anwesenheitGeteilt = shared;
    _s.pending.other = true;
    _notify();
}

std::optional<QString> ChatProvider::lastSync() const
{
    auto it = _s.lastSyncByAccount.constFind(_accountMarkKey());
    if (it == _s.lastSyncByAccount.constEnd())
        return std::nullopt;
    return *it;
}

// ---- Commands ----------------------------------------------------------------------------------

void ChatProvider::setCurrentUser(const QString &user)
{
    const QString jid = normalizeJid(user);
    // A different user raises the epoch, which stops coroutines still waiting on behalf of the
    // previous one. Naming the same user again leaves running loads alone.
    if (_s.currentUserJid != jid)
        ++_stateEpoch;
    _s.currentUserJid = jid;
    _maybeRunAuthReaction();
}

QCoro::Task<void> ChatProvider::switchAccount(QString user)
{
    Self self(this);
    // A switch overtaken by a sign-out or another account's switch leaves the engine to that one:
    // it marks nothing as switched and reports nothing of its file to the next account.
    const std::uint64_t epoch = _stateEpoch;
    // self is tested first: if the provider died during the wait, there is no epoch left to read.
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    co_await _messageStore->setAccount(user);
    if (stale())
        co_return;
    const std::optional<QString> setAside = co_await _messageStore->open();
    // Only the provider's life is checked here, so a damaged store is logged even when the switch
    // has been overtaken. The signal below waits for the full check.
    if (!self)
        co_return;
    if (setAside)
        qCWarning(lcChat).noquote() << QStringLiteral("Message store was damaged; kept as ") + *setAside +
                                           QStringLiteral(", a new one was made");
    if (stale())
        co_return;
    if (setAside)
        emit messageStoreReplaced(*setAside);
    // Set only after the store is open, because _accountReady() takes these two as proof that the
    // store belongs to this account.
    _storeAccount = normalizeJid(user);
    _storeSwitched = true;
    _maybeRunAuthReaction();
}

void ChatProvider::setCurrentChatJid(const std::optional<QString> &jid)
{
    _s.currentChatJid = jid;
    // A chat opened while out of sight is not marked read here; setOpenChatSeen() does that once
    // it is seen.
    if (jid && _openChatSeen)
        markConversationRead(*jid);
}

void ChatProvider::setOpenChatSeen(bool seen)
{
    if (seen == _openChatSeen)
        return;
    _openChatSeen = seen;
    if (!seen || !_s.currentChatJid)
        return;
    // What arrived while the chat was out of sight is read now that the user sees it.
    const std::optional<Conversation> open = getConversation(*_s.currentChatJid);
    if (open && open->unreadCount() > 0)
        markConversationRead(*_s.currentChatJid);
}

void ChatProvider::requestConversations()
{
    if (_bridge)
        _bridge->requestConversations();
}

void ChatProvider::loadHistory(const QString &jid)
{
    if (_bridge)
        _bridge->loadHistory(jid);
}

void ChatProvider::requestMessagesSince(const std::optional<QString> &since)
{
    if (_bridge)
        _bridge->requestMessagesSince(since.value_or(kEpoch));
}

QCoro::Task<void> ChatProvider::merkeEntwurf(QString jid, QString text)
{
    // Drafts are keyed by user name, not by JID, and entwurfFuer() looks them up the same way.
    _entwuerfe().speichere(jidUserName(jid), text);
    co_return;
}

void ChatProvider::zeigeAnwesenheit(bool shared)
{
    if (_bridge)
        _bridge->setPresenceShared(shared);
}

// Built on first use and dropped by clearLocalState(), so the next account gets a fresh service
// that needs init() again. Needs _bridge to be set.
HistoryBackupService &ChatProvider::_historyBackup()
{
    if (!_historyBackupService)
        _historyBackupService = std::make_unique<HistoryBackupService>(*_bridge, *_clock);
    return *_historyBackupService;
}

DraftSyncService &ChatProvider::_entwuerfe()
{
    if (!_draftService)
        _draftService = std::make_unique<DraftSyncService>(*_bridge, *_clock);
    return *_draftService;
}

CrossDeviceSearch &ChatProvider::_geraeteSuche()
{
    if (!_searchService)
        _searchService = std::make_unique<CrossDeviceSearch>(_historyBackup());
    return *_searchService;
}

// Starts the store write and hands the message to the backup without waiting, so a failed write is
// logged and does not keep the message out of the backup.
void ChatProvider::persistAndBackup(const QString &jid, const Message &message, const QString &direction)
{
    const QString peer = jidUserName(jid);
    // The coroutine may outlive this call and its arguments, so it captures nothing and takes the
    // message and strings by value.
    auto store = [](MessageStore &s, QString j, Message m, QString d) -> QCoro::Task<void> {
        try {
            co_await s.save(j, m, d);
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to store message:" << e.what();
        }
    };
    startDetached(store(*_messageStore, jid, message, direction));
    _historyBackup().backup(direction, message.id(), peer, message.body(), message.timestamp());
}

void ChatProvider::_keepExtras(const QString &jid, const Message &message)
{
    auto store = [](MessageStore &s, QString j, Message m) -> QCoro::Task<void> {
        try {
            co_await s.updateExtras(j, m);
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to store message state:" << e.what();
        }
    };
    // Goes through _storedForm() so that a reaction still being sent is written together with the
    // one it replaces.
    startDetached(store(*_messageStore, jid, _storedForm(jid, message)));
}

QString ChatProvider::_unsentReactionKey(const QString &jid, const QString &messageId)
{
    // The newline keeps the two parts apart: without it "a" with "bc" and "ab" with "c" would give
    // the same key.
    return jid + QLatin1Char('\n') + messageId;
}

// Adds to the stored copy what a reaction still being sent would fall back to, so that a later
// load can undo it if the sending never finished. The message in memory is not changed.
Message ChatProvider::_storedForm(const QString &jid, const Message &message) const
{
    const auto unsent = _unsentReactions.constFind(_unsentReactionKey(jid, message.id()));
    const QString own = _s.currentUserJid ? jidUserName(*_s.currentUserJid) : QString();
    if (unsent == _unsentReactions.cend() || own.isEmpty())
        return message;
    Json meta = message.metadata() ? *message.metadata() : Json::object();
    // If user a goes from a sent "x" to an unsent "y", "reactions" holds "y" and this member holds
    // {"a": "x"}. It holds null if no reaction had gone out before.
    meta[kUnsentReaction] = Json{{ss(own), unsent->sent ? Json(ss(*unsent->sent)) : Json(nullptr)}};
    return message.copyWith({.metadata = std::move(meta)});
}

// Counterpart of _storedForm(), run on each message that loadLocalHistory() reads.
Message ChatProvider::_withUnsentReactionsDropped(const QString &jid, const Message &message)
{
    const Json *unsent = message.metadataValue(kUnsentReaction);
    if (!unsent)
        return message;
    Json meta = *message.metadata();
    meta.erase(kUnsentReaction);
    // The reaction is still being sent, so it stays visible and only the stored helper member is
    // taken off.
    if (_unsentReactions.contains(_unsentReactionKey(jid, message.id())))
        return message.copyWith({.metadata = std::move(meta)});
    // Nothing is sending this reaction any more: it goes back to the one that went out, or is
    // removed where the member holds null.
    Message back = message.copyWith({.metadata = std::move(meta)});
    if (unsent->is_object())
        for (auto it = unsent->begin(); it != unsent->end(); ++it)
            back = withReactionOf(back, qs(it.key()),
                                  it->is_string() ? std::optional<QString>(qs(it->get<std::string>())) : std::nullopt);
    qCInfo(lcChat) << "A reaction that was not sent is not shown as given";
    // Writes the corrected message back. No unsent entry exists for it now, so the member is not
    // added again.
    _keepExtras(jid, back);
    return back;
}

void ChatProvider::persistAllAndBackup(QList<StoredMessage> messages)
{
    if (messages.isEmpty())
        return;
    // The backup reads the list before it is moved into the store write below.
    for (const StoredMessage &m : std::as_const(messages))
        _historyBackup().backup(m.direction, m.message.id(), jidUserName(m.conversationJid), m.message.body(),
                                m.message.timestamp());
    auto store = [](MessageStore &s, QList<StoredMessage> all) -> QCoro::Task<void> {
        try {
            co_await s.saveAll(std::move(all));
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Failed to store messages:" << e.what();
        }
    };
    startDetached(store(*_messageStore, std::move(messages)));
}

// Differs from persistAllAndBackup() in waiting for the store and answering false if the write
// failed, for callers whose next step depends on it. The backup has its copies either way.
QCoro::Task<bool> ChatProvider::storeAllAndBackup(QList<StoredMessage> messages)
{
    if (messages.isEmpty())
        co_return true;
    for (const StoredMessage &m : std::as_const(messages))
        _historyBackup().backup(m.direction, m.message.id(), jidUserName(m.conversationJid), m.message.body(),
                                m.message.timestamp());
    try {
        co_await _messageStore->saveAll(std::move(messages));
    } catch (const std::exception &e) {
        qCWarning(lcChat) << "Failed to store messages:" << e.what();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ChatProvider::loadLocalHistory()
{
    Self self(this);
    // What one account's store holds never lands in the state of the next.
    const std::uint64_t epoch = _stateEpoch;
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    const QStringList jids = co_await _messageStore->conversationJids();
    if (stale())
        co_return;
    for (const QString &jid : jids) {
        QList<Message> messages = co_await self->_messageStore->getForConversation(jid);
        // Checked after each wait, since the account can change between two conversations of the
        // same load.
        if (stale())
            co_return;
        if (messages.isEmpty())
            continue;
        for (Message &m : messages)
            m = _withUnsentReactionsDropped(jid, m);
        _s.setMessages(jid, messages);
        _s.noteConversation(jid);
        // Takes the list's last entry as the latest activity, so this relies on
        // getForConversation() answering oldest first.
        const Timestamp last = messages.last().timestamp();
        auto it = _s.conversationsByJid.find(jid);
        // A known conversation keeps its name and unread count. One found only in the store is
        // created with the user name as its name and nothing unread.
        if (it != _s.conversationsByJid.end()) {
            *it = it->copyWith({.lastActivity = last, .messages = messages});
        } else {
            _s.conversationsByJid.insert(jid, Conversation({.jid = jid,
                                                            .name = jidUserName(jid),
                                                            .messages = messages,
                                                            .lastActivity = last,
                                                            .unreadCount = 0,
                                                            .isTyping = false}));
        }
    }
    _notify();
}

QCoro::Task<void> ChatProvider::restoreHistory()
{
    Self self(this);
    // One account's backup is never stored in the next account's store. A deleted or recalled
    // message's entry is still in the backup: the store's tombstone keeps it out.
    const std::uint64_t epoch = _stateEpoch;
    auto stale = [&] { return !self || self->_stateEpoch != epoch; };
    const QList<RestoredMessage> entries = co_await _historyBackup().restore();
    if (stale() || entries.isEmpty())
        co_return;
    for (const RestoredMessage &e : entries) {
        // The peer is the store's key in both directions; only the from and to fields swap between
        // sent and received.
        const QString peer = normalizeJid(e.peerUsername);
        const QString own = _s.currentUserJid.value_or(QString());
        const bool sent = e.direction == QLatin1String("sent");
        const Message message = Message({.id = e.msgId,
                                         .fromJid = sent ? own : peer,
                                         .toJid = sent ? peer : own,
                                         .body = e.text,
                                         .type = MessageType::text,
                                         .timestamp = e.timestamp,
                                         .status = MessageStatus::delivered})
                                    .forDisplay();
        // Waits for each save before the next, so an account change ends the restore after the
        // save under way at most.
        co_await self->_messageStore->save(peer, message, e.direction);
        if (stale())
            co_return;
    }
    // Reloads from the store instead of adding entries to memory, so restored and stored messages
    // pass through the same path.
    co_await self->loadLocalHistory();
}

// The order matters: local messages appear first, without waiting for the service. Then both
// services get the password, which has to happen before the backup is restored and the drafts are
// requested.
QCoro::Task<void> ChatProvider::startHistory(QString username, QString password)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    co_await loadLocalHistory();
    if (!self || self->_stateEpoch != epoch)
        co_return;
    _historyBackup().init(password, username);
    _entwuerfe().init(password, username);
    co_await self->restoreHistory();
    if (!self || self->_stateEpoch != epoch)
        co_return;
    _entwuerfe().anfordern();
}

QCoro::Task<DeviceSearchResult> ChatProvider::sucheUeberGeraete(QString query)
{
    Self self(this);
    const SearchRefresh refreshed = co_await _geraeteSuche().refresh();
    if (!self)
        co_return DeviceSearchResult{};
    // Collects the ids of all messages held in memory; both search paths receive them along with
    // the query.
    QSet<QString> ids;
    for (const auto &list : std::as_const(_s.messagesByJid))
        for (const Message &m : list)
            ids.insert(m.id());
    if (refreshed.otherDevices == OtherDevices::searched)
        co_return DeviceSearchResult{_geraeteSuche().suche(query, ids), OtherDevices::searched};
    // The backup could not be searched: this device's own messages still can.
    QList<RestoredMessage> own;
    const QString ownJid = _s.currentUserJid ? normalizeJid(*_s.currentUserJid) : QString();
    for (auto it = _s.messagesByJid.constBegin(); it != _s.messagesByJid.constEnd(); ++it)
        for (const Message &m : *it) {
            // Leaves out notices, expired vapor messages and anything that is not text.
            if (m.type() != MessageType::text || m.metadataValue("system") || m.metadataFlag("vaporExpired"))
                continue;
            const bool sent = normalizeJid(m.fromJid()) == ownJid;
            own.append(RestoredMessage{m.id(), jidUserName(it.key()),
                                       sent ? QStringLiteral("sent") : QStringLiteral("received"), m.timestamp(),
                                       m.body()});
        }
    // Newest first. The stable sort keeps messages with equal timestamps in the order they were
    // gathered.
    std::stable_sort(own.begin(), own.end(),
                     [](const RestoredMessage &a, const RestoredMessage &b) { return a.timestamp > b.timestamp; });
    co_return DeviceSearchResult{CrossDeviceSearch::matching(own, query, ids), refreshed.otherDevices};
}

void ChatProvider::clearLocalState()
{
    // Raised before anything is cleared, so a coroutine that resumes later sees the change and
    // does not refill the state. lastSyncByAccount is kept, since its marks are held per account.
    ++_stateEpoch;
    _s.clearMessages();
    _s.conversationsByJid.clear();
    _s.onlineUsers.clear();
    // Nor may a typing mark of the previous account end one of the next.
    _typingSeen.clear();
    _typingTimer.stop();
    // Reactions still being sent stay with that status in the account's store.
    _unsentReactions.clear();
    _knockSeen.clear();
    _heldWithoutKeys.clear();
    _s.currentChatJid.reset();
    // Reactions parked for the previous account's messages must not land on the next one's.
    _s.pendingReactions.clear();
    _parkedDropLogged = false;
    _longReactionLogged = false;
    _s.readStateCounts.clear();
    // The marks already stand before what was left unread; the next sign-in asks from there.
    _s.unreadSince.clear();
    _s.conversationListArrived = false;
    // The search was built on the backup service, so it has to go before that service does.
    _searchService.reset();
    _draftService.reset();
    _historyBackupService.reset();
    // With both flags down, the next account needs a newly authenticated line and its own store
    // switch before anything is flushed or requested.
    _authReactionPending = false;
    _storeSwitched = false;
    _s.pending = ChatChange{.everything = true};
    _notify();
}

// ---- Lifecycle ---------------------------------------------------------------------------------

void ChatProvider::_onConnectionState(ConnectionState state)
{
    if (state != ConnectionState::authenticated) {
        // Frames sent on a lost connection may never have arrived: the next flush sends
        // their entries again.
        _awaitingAck.clear();
        // Without the service nothing is known of anyone's presence: a peer is not shown online
        // until the service says so again after the next authentication.
        if (!_s.onlineUsers.isEmpty()) {
            // The peers are noted before the set is cleared, so that the notification can name who
            // went offline.
            for (const QString &jid : std::as_const(_s.onlineUsers))
                _s.pending.presence.insert(jid);
            _s.onlineUsers.clear();
            _notify();
        }
        return;
    }
    // A new line: what a flush sends from now on must not overtake what went out on the old one.
    ++_lineEpoch;
    // Only remembers that the reaction is due. If the account is not ready yet, setCurrentUser()
    // or switchAccount() tries again later.
    _authReactionPending = true;
    _maybeRunAuthReaction();
}

// True only when the engine, the client's login, the message store and the encryption service all
// stand for the same account. They change at different moments of a sign-in, and acting in between
// would mix two accounts.
bool ChatProvider::_accountReady() const
{
    if (!_bridge || !_bridge->client() || !_s.currentUserJid || _s.currentUserJid->isEmpty())
        return false;
    const std::optional<QString> &signedIn = _bridge->client()->username();
    if (!signedIn || normalizeJid(*signedIn) != *_s.currentUserJid)
        return false;
    if (!_storeSwitched || _storeAccount != *_s.currentUserJid)
        return false;
    // Both names go through sessionKey() so that they are compared in the same form.
    return EncryptionServiceBase::sessionKey(_encryption.username()) ==
           EncryptionServiceBase::sessionKey(*_s.currentUserJid);
}

// Called wherever one of the conditions may just have been met, so the order of connecting, naming
// the user and opening the store does not matter.
void ChatProvider::_maybeRunAuthReaction()
{
    if (!_authReactionPending || _disposed || !_bridge ||
        _bridge->connectionState() != ConnectionState::authenticated || !_accountReady())
        return;
    // Cleared before the run, so the reaction happens once per authentication however often this
    // is called.
    _authReactionPending = false;
    _runAuthReaction();
}

void ChatProvider::_runAuthReaction()
{
    // Started but not awaited, so the catch-up requests below go out without waiting for the
    // outbox.
    startDetached(flushOutbox());
    requestMessagesSince(lastSync());
    if (WebSocketBridgeService *bridge = _bridge) {
        if (WebSocketClient *client = bridge->client()) {
            client->requestConversationReads();
            client->setPresenceShared();
            client->requestDrafts();
        }
    }
    _startSyncTimer();
}

// Restarts the timer, so the first tick comes a full interval after the catch-up that was just
// requested.
void ChatProvider::_startSyncTimer()
{
    _syncTimer.stop();
    _syncTimer.setInterval(_syncInterval);
    _syncTimer.start();
}

// Both ticks act only for the account the engine has been switched to: a tick that falls between
// a new sign-in and the store's switch would otherwise flush the previous account's outbox, or
// ask for its catch-up, over the new login.
void ChatProvider::_onSyncTick()
{
    if (_bridge && _bridge->connectionState() == ConnectionState::authenticated && _accountReady())
        requestMessagesSince(lastSync());
}

void ChatProvider::_onRefreshTick()
{
    if (!_bridge || _bridge->connectionState() != ConnectionState::authenticated || !_accountReady())
        return;
    requestConversations();
    startDetached(flushOutbox());
    // Only the open chat has its history asked for again; the others are covered by the
    // conversation list.
    if (_s.currentChatJid)
        loadHistory(*_s.currentChatJid);
}

// Answers false without a bridge or client, so the caller can tell that the frame did not go out.
bool ChatProvider::_sendRaw(Json frame)
{
    if (!_bridge || !_bridge->client())
        return false;
    return _bridge->client()->sendRaw(frame);
}

} // namespace korvelin
