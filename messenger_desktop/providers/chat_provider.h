#pragma once
// The chat engine: one long-lived observable that holds the signed-in account's conversations
// and message lists, turns the frames the bridge republishes into changes of them, and sends
// the user's messages and actions through the bridge.
//
// Its parts (providers/chat/): the shared state (ChatState), conversation actions and session
// set-up (conversation_actions.cpp), encrypted sending and the outbox (encrypted_sender.cpp), the
// frame dispatcher with incoming messages, catch-up, receipts, recalls, knocks, device notices
// and drafts (incoming_message_dispatcher.cpp, catch_up.cpp, receipts.cpp), vapor expiry
// (vapor_manager.cpp) and the kinds of outgoing message (outgoing_message_sender.cpp).
//
// Ownership and threads. GUI thread only. The six services passed to the constructor, the
// profile service, the preferences and the call tones belong to the application root and must
// outlive the engine (or be detached by dispose()). The engine owns its message store, its
// history backup, draft and search services and its timers. Listeners are notified through
// changed(), synchronously from the operation that changed the state, and right before it
// through changedIn() with what changed (chat_change.h); call events are broadcast through
// callEvents(). Every coroutine checks after each wait that the engine still exists, and one that
// acts for the account, that the account is still the same (_stateEpoch): what one account wrote
// never leaves under another, nor lands in another's state or store.
//
// Sign-in. On every authenticated state the engine flushes its outbox and asks for the messages
// since its last catch-up, the read marks, the presence scope and the drafts, and restarts its
// catch-up timer; at a sign-in that reaction waits until the engine has been switched to the
// signed-in account (current user, message store and keys), so one account's queue or catch-up
// never runs over another's login.
//
// Outbox. A text, reply, file, voice or forwarded message is queued before it is sent and leaves
// the queue only when the service acknowledged it ("message_ack"); a frame lost with the
// connection goes out again, under the same id, at the next flush. Every queued message leaves
// through the flush, oldest first and on one connection per run, so a peer receives them in the
// order they were written, also when a connection was lost under some of them.

#include <QCoro/QCoroTask>

#include "providers/chat/call_sounds.h"
#include "providers/chat/chat_state.h"

#include "connection_state.h"
#include "model/conversation.h"
#include "model/message.h"
#include "model/preferences_model.h"
#include "model/signal_reaction.h"
#include "profile/profile_service.h"
#include "services/cross_device_search.h"
#include "services/draft_sync_service.h"
#include "services/history_backup_service.h"
#include "services/keyed_serializer.h"
#include "services/message_store.h"
#include "services/websocket_bridge_service.h"
#include "util/json.h"
#include "util/timestamp.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcChat)

class EncryptionServiceBase;
class FileUploadServiceBase;
struct FileUploadResult;
class MessageRecallService;
class PreKeyServiceBase;
class SessionService;

class ChatProvider : public QObject {
    Q_OBJECT
public:
    ChatProvider(EncryptionServiceBase &encryptionService, FileUploadServiceBase &fileUploadService,
                 MessageRecallService &messageRecallService, PreKeyServiceBase &preKeyService,
                 SessionService &sessionService, WebSocketBridgeService &bridge, QObject *parent = nullptr);
    ~ChatProvider() override;

    // Stops both timers and the subscriptions, cancels the vapor timers, drops parked reactions
    // and ends the call-event stream. Nothing leaves the engine afterwards.
    void dispose();

    // ---- Set-up by the application root ----------------------------------------------------

    [[nodiscard]] ProfileService *profileService() const { return _profileService; }
    void setProfileService(ProfileService *profileService);
    // "Lesebestätigungen senden" and the typing indicator are honoured when set: the source is
    // read at each use (the root passes [&p] { return p.model(); } of its PreferencesService).
    void setPreferenceSource(std::function<PreferencesModel()> source) { _preferenceSource = std::move(source); }
    void setCallSounds(ChatCallSounds *callSounds) { _callSounds = callSounds; }
    // Whether the tones of a received call frame or knock (its type and payload) sound; unset:
    // always. The root asks the call service, so an invitation it would not announce does not
    // ring, signalling of another call neither stops the ring nor sounds the hang-up, and a knock
    // during a call does not ring.
    using CallToneGate = std::function<bool(const std::string &type, const Json &payload)>;
    void setCallToneGate(CallToneGate gate) { _callToneGate = std::move(gate); }
    // The application-support folder of the message store (tests); before the first use.
    void setStoreDirectory(const QString &directory);
    void setClock(const Clock &clock);
    // The clock the countdowns of vapor messages are told on (the screens' clock, which a driven
    // run moves); by default the engine's own. Not owned.
    void setCountdownClock(const Clock &clock) { _countdownClock = &clock; }

    // Durations; the defaults are the product's, tests set milliseconds.
    void setRefreshInterval(std::chrono::milliseconds d);            // 120 s
    void setSyncInterval(std::chrono::milliseconds d);               // 300 s
    void setTypingClearDelay(std::chrono::milliseconds d) { _typingClearDelay = d; } // 5 s
    void setRecallAckWait(std::chrono::milliseconds d) { _recallAckWait = d; }       // 8 s
    void setVaporReadDelay(std::chrono::milliseconds d) { _vaporReadDelay = d; }     // 5 s
    // Further knocks of a peer within this span of the one shown add nothing (10 s).
    void setKnockQuietSpan(std::chrono::milliseconds d) { _knockQuietSpan = d; }
    // The length of one second of a vapor lifetime (1 s).
    void setVaporSecond(std::chrono::milliseconds d) { _vaporSecond = d; }
    // How many reactions may wait for their message, and how many bytes they may hold together
    // (1,000 and 1 MiB); the oldest go first.
    void setParkedReactionBounds(qsizetype count, qsizetype bytes) { _s.pendingReactions.setBounds(count, bytes); }
    // How many entries of a catch-up answer are merged between two waits (128): one batch is one
    // turn of the window thread, so it stays short enough for the window to keep moving.
    void setCatchUpBatch(int entries) { _catchUpBatch = std::size_t(std::max(1, entries)); }
    [[nodiscard]] std::chrono::milliseconds refreshInterval() const { return _refreshInterval; }
    [[nodiscard]] std::chrono::milliseconds syncInterval() const { return _syncInterval; }

    // ---- Queries (no network, no waiting) --------------------------------------------------

    // A copy of the conversation map taken now, keyed by normalised JID.
    [[nodiscard]] QMap<QString, Conversation> conversations() const { return _s.conversationsByJid; }
    // Exactly under the key given (not normalised).
    [[nodiscard]] std::optional<Conversation> getConversation(const QString &jid) const;
    // The message list under exactly that key, oldest first; empty when there is none.
    [[nodiscard]] QList<Message> getMessagesForConversation(const QString &jid) const;
    [[nodiscard]] bool isUserOnline(const QString &jid) const;
    QCoro::Task<bool> checkUserExists(QString username);
    [[nodiscard]] std::optional<Draft> entwurfFuer(const QString &jid) const;
    // Whether the service's conversation list arrived since the last sign-out.
    [[nodiscard]] bool hasConversationList() const { return _s.conversationListArrived; }
    [[nodiscard]] bool canRecall() const;
    [[nodiscard]] bool anwesenheitGeteilt() const { return _s.anwesenheitGeteilt; }
    // Stores and notifies, also when unchanged.
    void setAnwesenheitGeteilt(bool shared);
    [[nodiscard]] const std::optional<QString> &currentUserJid() const { return _s.currentUserJid; }
    [[nodiscard]] const std::optional<QString> &currentChatJid() const { return _s.currentChatJid; }
    // The catch-up mark of the current account; none before its first catch-up.
    [[nodiscard]] std::optional<QString> lastSync() const;
    [[nodiscard]] bool flushing() const { return _flushing; }
    [[nodiscard]] const QSet<QString> &receiptsSent() const { return _s.receiptsSent; }
    [[nodiscard]] MessageStore &messageStore() { return *_messageStore; }

    // ---- Commands ------------------------------------------------------------------------

    // A user name or JID, normalised; "" clears it.
    void setCurrentUser(const QString &user);
    // The message store works on that account's file from now on (it is opened here; a damaged
    // one is set aside for a new one, see messageStoreReplaced()).
    QCoro::Task<void> switchAccount(QString user);
    // For a JID also marks the conversation read, when the open chat is seen.
    void setCurrentChatJid(const std::optional<QString> &jid);
    // Whether the user sees the open chat (its window is active and the chat is the page on top);
    // the screens tell, and until they do it counts as seen. What arrives in the open chat while
    // it is not seen counts as unread and gets no receipt; when it is seen again, it is read.
    void setOpenChatSeen(bool seen);
    [[nodiscard]] bool openChatSeen() const { return _openChatSeen; }
    void requestConversations();
    void loadHistory(const QString &jid);
    // "1970-01-01T00:00:00.000Z" when none.
    void requestMessagesSince(const std::optional<QString> &since);
    QCoro::Task<void> merkeEntwurf(QString jid, QString text);
    void zeigeAnwesenheit(bool shared);
    QCoro::Task<void> loadLocalHistory();
    QCoro::Task<void> startHistory(QString username, QString password);
    QCoro::Task<void> restoreHistory();
    // The backup's messages of every device; when they cannot be searched (no backup key, no
    // answer), this device's own, with the reason.
    QCoro::Task<DeviceSearchResult> sucheUeberGeraete(QString query);
    // Sign-out reset: conversations, messages, presence, open chat, parked reactions, the
    // history-backup, draft and search services; notifies.
    void clearLocalState();
    // Stores the message and hands it to the history backup, neither awaited. direction: "sent"
    // or "received".
    void persistAndBackup(const QString &jid, const Message &message, const QString &direction);
    // The same for several messages, stored in one transaction.
    void persistAllAndBackup(QList<StoredMessage> messages);
    // The same, awaited: whether the transaction was committed (a failure is logged).
    QCoro::Task<bool> storeAllAndBackup(QList<StoredMessage> messages);

    // ---- Sending ---------------------------------------------------------------------------
    // Each answers whether the message was sent or queued (false: the user must be told, it
    // was not sent; the local copy then stays with status sending).

    QCoro::Task<bool> sendMessage(QString jid, QString text);
    QCoro::Task<bool> sendReply(QString jid, QString text, Message quotedMessage);
    // seconds: the lifetime, -1 for after reading.
    QCoro::Task<bool> sendVaporMessage(QString jid, QString text, int seconds,
                                       std::optional<Message> quotedMessage = std::nullopt);
    QCoro::Task<bool> sendFileMessage(QString jid, QByteArray bytes, QString fileName, QString mimeType);
    QCoro::Task<bool> sendVoiceMessage(QString jid, QByteArray wavBytes, int durationSeconds);
    QCoro::Task<bool> forwardMessage(QString jid, Message message);
    QCoro::Task<bool> sendReaction(QString jid, QString messageId, SignalReaction reaction);
    // "typing" with "to" = the normalised JID; nothing when the typing indicator is off.
    void sendTypingIndicator(const QString &jid);

    // ---- Conversation actions --------------------------------------------------------------

    void markConversationRead(const QString &jid);
    QCoro::Task<void> deleteMessage(QString jid, QString messageId);
    QCoro::Task<void> deleteConversation(QString jid);
    // True when the service confirmed the recall within the wait.
    QCoro::Task<bool> recallMessage(QString jid, QString messageId);
    void klopfe(const QString &jid);
    // Replaces the message by its expiry notice, here and in the message store, so that its text
    // shows neither when the chat is opened again nor after a restart.
    void expireVaporMessage(const QString &jid, const QString &messageId);
    void markVaporRead(const QString &messageId);
    // How far the countdown of the vapor message with a lifetime has run, in its own seconds'
    // milliseconds; none when no such message is held (or it expired). One countdown per
    // message id: an own message's began when it was sent; any other's begins at the first
    // ask (when it is first shown), which also starts its expiry.
    std::optional<std::chrono::milliseconds> vaporCountdown(const QString &messageId);

    // ---- Receiving (the dispatcher; public for the tests) ------------------------------------

    // One decoded frame {"type", "payload"}. A frame whose members have the wrong type fails
    // alone: it is logged and the next frame is handled as usual.
    void handleIncomingMessage(const Json &frame);
    void updateMessageStatus(const QString &conversationJid, const QString &messageId, MessageStatus status);
    void addOrUpdateReactionToLocalMessage(const QString &conversationJid, const QString &messageId,
                                           const QString &username, const QString &emoji);
    // Ends every peer's typing mark whose latest "typing" frame is at least the clear delay old
    // on the engine's clock; the typing timer calls it when the next mark is due.
    void clearStaleTypingMarks();

    // ---- Sending core ------------------------------------------------------------------------

    // Sends what the outbox holds, oldest first; a peer's newer entries wait behind one that stays
    // queued. While a flush runs it returns at once, and the running flush goes over the outbox
    // once more when it ends.
    QCoro::Task<void> flushOutbox();
    // Envelope bytes, or none when no session exists and none could be set up.
    QCoro::Task<std::optional<QByteArray>> encryptForPeer(QString peerJid, QString text);
    // One set-up per user at a time; never fails.
    QCoro::Task<void> establishSession(QString username);

    // The id of the next plain text: milliseconds since the epoch, strictly increasing.
    [[nodiscard]] QString nextTextMessageId();

signals:
    void changed();
    // Right before every changed(): what changed since the previous notification.
    void changedIn(const korvelin::ChatChange &change);
    // The service's conversation list was applied ("conversations"); a change notification
    // follows it when it changed an entry.
    void conversationListReceived();
    // One call event: {"type": the frame's type} followed by every member of its payload.
    void callEvents(const korvelin::Json &event);
    // A message or reaction that could not be sent, or an upload that failed. kind: "vapor",
    // "reaction" or "upload"; messageId empty for a failed upload.
    void sendFailed(const QString &jid, const QString &messageId, const QString &kind);
    // The account's message store was damaged: it was kept as setAsidePath and a new one made;
    // the conversations come again from the service.
    void messageStoreReplaced(const QString &setAsidePath);
    // A queued message to the peer stays unsent: while signed in, no session could be set up
    // (the service has no key bundle for the peer: an unknown user, or one who never signed in).
    // Once per message for each run of the engine.
    void heldWithoutKeys(const QString &jid);

private:
    using Self = QPointer<ChatProvider>;

    // Tells the listeners what changed since the last time (changedIn, then changed).
    void _notify();
    [[nodiscard]] Timestamp _nowLocal() const;
    [[nodiscard]] QString _accountMarkKey() const;
    // A message of this time could not be read for want of the account's keys: the catch-up mark
    // stays before it until a sign-in with the keys brings it.
    void _leaveUnread(const Timestamp &time);
    // The catch-up mark of the account at `at`, or just before the first message it left unread.
    [[nodiscard]] QString _syncMarkAt(const QString &account, Timestamp at) const;
    [[nodiscard]] bool _readReceiptsOn() const;
    [[nodiscard]] bool _typingOn() const;

    // The stored copy of a message that changed in place (status, reactions) takes its new
    // state, not awaited; nothing when the message is not stored.
    void _keepExtras(const QString &jid, const Message &message);
    // The message as the store keeps it: an own reaction that is still being sent is kept with
    // that status beside the reaction that went out, so that it never reads back as sent.
    [[nodiscard]] Message _storedForm(const QString &jid, const Message &message) const;
    [[nodiscard]] static QString _unsentReactionKey(const QString &jid, const QString &messageId);
    // A message read back from the store with an own reaction that never went out (the account
    // changed or the program ended while it was sent) is put back to what went out; the store
    // follows. One that is still being sent in this run stays as shown.
    [[nodiscard]] Message _withUnsentReactionsDropped(const QString &jid, const Message &message);

    // Lifecycle.
    void _onConnectionState(ConnectionState state);
    void _maybeRunAuthReaction();
    [[nodiscard]] bool _accountReady() const;
    void _runAuthReaction();
    void _startSyncTimer();
    void _onSyncTick();
    void _onRefreshTick();
    HistoryBackupService &_historyBackup();
    DraftSyncService &_entwuerfe();
    CrossDeviceSearch &_geraeteSuche();

    // Sending core.
    QCoro::Task<void> _doEstablishSession(QString username);
    bool _sendEncryptedTo(const QString &peerJid, const QByteArray &envelope, const QString &messageId);
    // Encrypts for the peer and sends at once, past the outbox (vapor messages, reactions). What
    // cannot be encrypted is dropped, never sent as plaintext, with a line naming what it was.
    // True only when it went out.
    QCoro::Task<bool> _encryptAndSendNow(QString peerJid, QString body, QString messageId, QString what);
    // From `from`, or the current user when none is given.
    [[nodiscard]] Message _buildLocalOutgoing(const QString &body, const QString &id, const QString &peerJid,
                                              MessageType type = MessageType::text,
                                              std::optional<Json> metadata = std::nullopt,
                                              std::optional<QString> from = std::nullopt) const;
    // Stores the own copy of a message (not awaited) in the store open now.
    void _storeLocalOutgoing(const QString &peerJid, const Message &message);
    // Shows the own copy and hands it to the history backup; stores it too unless it is stored.
    void _appendLocalOutgoing(const QString &peerJid, const Message &message, bool stored = false);
    // Queue, encrypt and send a queueable body, storing the local copy when given before the
    // first wait; true when sent or queued. The caller shows the copy only when the account is
    // still the same afterwards (_stateEpoch).
    QCoro::Task<bool> _sendQueued(QString peer, QString id, QString body,
                                  std::optional<Message> localCopy = std::nullopt);
    // Sends the body of an uploaded file or voice message through the outbox and shows it locally
    // with the metadata the timeline needs.
    QCoro::Task<bool> _sendUploaded(QString peer, Json body, MessageType type, Json meta);
    // Fills a media message's body and metadata from the upload's answer.
    using UploadDescriber = std::function<void(const FileUploadResult &, Json &body, Json &meta)>;
    // Uploads the bytes, then sends what `describe` makes of the answer. An upload that ends after
    // a change of account queues its message, with its local copy, in the store of the account
    // that sent it, for that account's next sign-in.
    QCoro::Task<bool> _uploadAndSend(QString peer, QByteArray bytes, QString fileName, QString contentType,
                                     MessageType type, UploadDescriber describe);
    QCoro::Task<void> _flushOutboxRun();

    // Dispatcher. `frame` is the frame that holds the payload: a handler that works on after the
    // signal keeps it, shared, when its client is passing it on, rather than a copy.
    void _dispatch(const std::string &type, const Json &payload, const Json &frame);
    void _handleMessage(const Json &payload);
    void _handlePresence(const Json &payload);
    void _handleHistory(const Json &payload);
    void _handleContacts(const Json &payload);
    void _handleTyping(const Json &payload);
    void _armTypingTimer();
    void _handleMessageAck(const Json &payload);
    void _handleConversations(const Json &payload);
    void _handleCall(const std::string &type, const Json &payload);
    QCoro::Task<void> _handleEncryptedIncomingMessage(Json payload);
    // `frame` holds `payload` and keeps it while the answer is merged.
    QCoro::Task<void> _handleMessagesSince(std::shared_ptr<const Json> frame, const Json *payload);
    bool _applyIncomingReaction(const Message &message, const QString &jid);
    void _applyParkedReactions(const QString &jid, const QString &messageId);
    void _appendIncoming(const QString &jid, const Message &message, bool raiseUnread);
    void _handleReadReceipt(const Json &payload);
    void _applyRemoteRead(const QString &contactJid);
    void _applyReadState(const Json &payload);
    void _handleMessageRecalled(const Json &payload);
    void _handleRecallAck(const Json &payload);
    void _handleKnock(const Json &payload);
    void _handlePeerDeviceAdded(const Json &payload);
    QCoro::Task<void> _handleDraftPut(Json payload);
    QCoro::Task<void> _handleDrafts(Json payload);
    void _systemHinweis(const QString &jid, const QString &text, const QString &kind);

    // Actions.
    void _sendReadReceipts(const QString &jid);
    // The open conversation, while seen, has no unread messages: what arrives in it is read, and
    // the service is told, so its counts never raise the open conversation's badge.
    void _keepOpenChatRead(const QString &jid);
    // Whether this conversation is the open chat and the user sees it.
    [[nodiscard]] bool _seesChat(const QString &jid) const { return _openChatSeen && _s.currentChatJid == jid; }
    void _removeMessages(const QString &peer, const QSet<QString> &ids);
    void _startVaporTimer(const QString &peer, const QString &id, std::chrono::milliseconds after);
    // The conversation (as its list is keyed) and position of the first message with this id.
    [[nodiscard]] std::optional<std::pair<QString, qsizetype>> _findMessage(const QString &messageId) const;
    [[nodiscard]] const Clock &_countdownTime() const { return _countdownClock ? *_countdownClock : *_clock; }
    [[nodiscard]] bool _sendRaw(Json frame);

    chat::ChatState _s;

    EncryptionServiceBase &_encryption;
    FileUploadServiceBase &_fileUpload;
    MessageRecallService &_recall;
    PreKeyServiceBase &_preKeys;
    SessionService &_session;
    QPointer<WebSocketBridgeService> _bridge;
    QPointer<ProfileService> _profileService;
    std::function<PreferencesModel()> _preferenceSource;
    ChatCallSounds *_callSounds = nullptr;
    CallToneGate _callToneGate;
    const Clock *_clock;
    const Clock *_countdownClock = nullptr;

    std::unique_ptr<MessageStore> _messageStore;
    std::unique_ptr<HistoryBackupService> _historyBackupService;
    std::unique_ptr<DraftSyncService> _draftService;
    std::unique_ptr<CrossDeviceSearch> _searchService;

    QTimer _refreshTimer;
    QTimer _syncTimer;
    // When each peer's latest "typing" frame came (the clock's monotonic time, by the frame's
    // "from"); one timer wakes the engine when the oldest of them is due.
    QHash<QString, std::chrono::microseconds> _typingSeen;
    QTimer _typingTimer;
    // When each peer's latest shown knock came (the clock's monotonic time, by normalised JID).
    QHash<QString, std::chrono::microseconds> _knockSeen;
    QList<QMetaObject::Connection> _subscriptions;
    bool _disposed = false;
    bool _openChatSeen = true;
    // The bound of the parked reactions dropped some since the last reset, and it was logged.
    bool _parkedDropLogged = false;
    // A reaction longer than any emoji was dropped since the last reset, and it was logged.
    bool _longReactionLogged = false;

    // Session set-ups in flight, by account epoch and user name as passed; each fires finished()
    // once.
    QHash<QString, QPointer<QObject>> _sessionSetups;
    bool _flushing = false;
    // A flush was asked for while one ran: the running one goes over the outbox once more.
    bool _flushAgain = false;
    // Own reactions being sent, by conversation and message id: the own reaction the peer has
    // (what went out last; none: no reaction) and how many sends of it are under way.
    struct UnsentReaction {
        std::optional<QString> sent;
        int inFlight = 0;
    };
    QHash<QString, UnsentReaction> _unsentReactions;
    // Outbox ids being sent by their own operation, and ids sent on this connection whose
    // acknowledgement is awaited: a flush skips both.
    QSet<QString> _inFlight;
    QSet<QString> _awaitingAck;
    // Outbox entries told as held for want of the peer's keys (heldWithoutKeys).
    QSet<QString> _heldWithoutKeys;
    // Moves on at every authentication: a flush that waited across a new one stops, and the flush
    // that the new connection asks for sends the outbox from its oldest entry again.
    std::uint64_t _lineEpoch = 0;
    // An authenticated state seen before the engine was switched to that account.
    bool _authReactionPending = false;
    QString _storeAccount; // normalised own JID the store was last switched to
    bool _storeSwitched = false;
    std::int64_t _lastTextId = 0;
    // One sender's encrypted frames are handled one after another, in the order they arrived:
    // each one's store look-up and decryption may finish sooner or later than the one before,
    // and its message must still land after it.
    KeyedSerializer _receiveTurns;
    // The pages of a catch-up ("messages_since", several frames for a long one) are merged one
    // after another, in the order they arrived: a peer's messages must reach its session in the
    // order of its ratchet, and one far ahead of the one before it (a page ahead) cannot be
    // decrypted.
    KeyedSerializer _catchUpTurns;
    // Moves on at every reset and change of account: a receiving run that waited across one
    // belongs to the state before it and must not add to the state after it.
    std::uint64_t _stateEpoch = 0;

    std::chrono::milliseconds _refreshInterval{std::chrono::seconds(120)};
    std::chrono::milliseconds _syncInterval{std::chrono::seconds(300)};
    std::chrono::milliseconds _typingClearDelay{std::chrono::seconds(5)};
    std::chrono::milliseconds _recallAckWait{std::chrono::seconds(8)};
    std::chrono::milliseconds _vaporReadDelay{std::chrono::seconds(5)};
    std::chrono::milliseconds _knockQuietSpan{std::chrono::seconds(10)};
    std::chrono::milliseconds _vaporSecond{std::chrono::seconds(1)};
    std::size_t _catchUpBatch = 128;
};

} // namespace korvelin
