#pragma once
// The chat engine as the application root and the screens use it.
//
// The root and the screens never reach the engine's inner parts; they call these operations
// and redraw on changed(). The real engine (ChatProvider) is adapted to this in
// chat_provider_engine.h; tests hand in a small fake. GUI thread only.
//
// Change notifications. Every changed() of the real engine comes right after a changedIn()
// that says what changed since the previous notification (providers/chat/chat_change.h): the
// conversation entries that changed, and per conversation the ids of the messages added,
// changed (a new copy: status, reactions, an expired vapor message) or removed, or that its
// list was replaced or reordered; the JIDs whose presence changed; `other` for drafts and the
// presence sharing; `everything` when the engine cannot say (sign-out, the local history read
// again). A screen that shows one conversation's messages updates them only when changedIn()
// names that conversation's messages; one that lists conversations updates only the rows of the
// conversations named. A changed() without a changedIn() before it (an engine that does not
// tell, such as a test double) means that anything may have changed.

#include <QCoro/QCoroTask>

#include "providers/chat/call_sounds.h"

#include "model/conversation.h"
#include "model/message.h"
#include "model/signal_reaction.h"
#include "providers/chat/chat_change.h"
#include "services/cross_device_search.h"
#include "services/draft_sync_service.h"
#include "util/json.h"
#include "util/timestamp.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvelin {

class PreferencesService;
class ProfileService;

class ChatEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChatEngine() override = default;

    // The root hands these over once they exist; not owned.
    virtual void attachProfileService(ProfileService *) {}
    virtual void attachPreferences(const PreferencesService *) {}
    // The call tones the engine starts for received call frames and knocks, and whether a call
    // frame's or a knock's tones concern the call service's call (type, payload).
    virtual void attachCallSounds(ChatCallSounds *, std::function<bool(const std::string &, const Json &)>) {}
    // The screens' clock, on which the countdowns of vapor messages are told (not owned).
    virtual void attachCountdownClock(const Clock *) {}

    // ---- Account (the root's sign-in and sign-out steps) -----------------------------------
    virtual void setCurrentUser(const QString &user) = 0;
    virtual QCoro::Task<void> switchAccount(QString user) = 0;
    virtual QCoro::Task<void> startHistory(QString username, QString password) = 0;
    virtual QCoro::Task<void> loadLocalHistory() = 0;
    virtual void requestConversations() = 0;
    virtual void clearLocalState() = 0;
    virtual void dispose() = 0;

    // ---- Reads -------------------------------------------------------------------------------
    [[nodiscard]] virtual std::optional<QString> currentUserJid() const = 0;
    [[nodiscard]] virtual std::optional<QString> currentChatJid() const = 0;
    [[nodiscard]] virtual QMap<QString, Conversation> conversations() const = 0;
    [[nodiscard]] virtual std::optional<Conversation> getConversation(const QString &jid) const = 0;
    [[nodiscard]] virtual QList<Message> getMessagesForConversation(const QString &jid) const = 0;
    [[nodiscard]] virtual bool isUserOnline(const QString &jid) const = 0;
    [[nodiscard]] virtual std::optional<Draft> entwurfFuer(const QString &jid) const = 0;
    // Whether the service's conversation list has arrived since the sign-in (conversationList-
    // Received() tells when). Until then the conversations known may be only the stored ones.
    [[nodiscard]] virtual bool hasConversationList() const { return false; }
    // Whether the own presence is shared, as the service last answered (true until it has).
    [[nodiscard]] virtual bool anwesenheitGeteilt() const { return true; }
    // Asks the service to share the own presence or not; the flag above follows its answer.
    virtual void zeigeAnwesenheit(bool shared) { Q_UNUSED(shared); }

    // ---- Actions -----------------------------------------------------------------------------
    virtual void loadHistory(const QString &jid) = 0;
    virtual void setCurrentChatJid(const std::optional<QString> &jid) = 0;
    // Whether the user sees the open chat: its window is active and the chat is the page on top.
    // Only what is seen counts as read; the main screen tells at every change.
    virtual void setOpenChatSeen(bool seen) { Q_UNUSED(seen); }
    virtual QCoro::Task<void> merkeEntwurf(QString jid, QString text) = 0;
    virtual void klopfe(const QString &jid) = 0;
    // Tells the peer that the user is typing; nothing goes out while the user's typing
    // indicator is off. An engine without it does nothing.
    virtual void sendTypingIndicator(const QString &jid) { Q_UNUSED(jid); }
    // What the search over all devices found; when the other devices could not be searched, the
    // hits of this device and why.
    virtual QCoro::Task<DeviceSearchResult> sucheUeberGeraete(QString query) = 0;
    // Each answers whether the message was sent or queued.
    virtual QCoro::Task<bool> sendMessage(QString jid, QString text) = 0;
    virtual QCoro::Task<bool> sendReply(QString jid, QString text, Message quoted) = 0;
    virtual QCoro::Task<bool> sendVaporMessage(QString jid, QString text, int seconds,
                                               std::optional<Message> quoted) = 0;
    virtual void markVaporRead(const QString &messageId) = 0;
    // How far the countdown of a vapor message with a lifetime has run, in its own seconds'
    // milliseconds, kept per message id: a received message's begins when it is first asked
    // for (first shown), so showing it again counts on; when it ends the engine expires the
    // message. None when the engine keeps no such countdown (the bubble then counts its own).
    [[nodiscard]] virtual std::optional<std::chrono::milliseconds> vaporCountdown(const QString &messageId)
    {
        Q_UNUSED(messageId);
        return std::nullopt;
    }
    // Replaces a vapor message by its expiry notice, for good (the message store keeps the
    // notice). An engine without it does nothing.
    virtual void expireVaporMessage(const QString &jid, const QString &messageId)
    {
        Q_UNUSED(jid);
        Q_UNUSED(messageId);
    }
    // Upload the bytes, then send the message (a file message's type follows the MIME type's
    // prefix; a voice message is a WAV named after the time). Each answers whether it was sent or
    // queued: false when the upload failed, and then nothing shows as sent. An engine without
    // them answers false.
    virtual QCoro::Task<bool> sendFileMessage(QString jid, QByteArray bytes, QString fileName, QString mimeType)
    {
        Q_UNUSED(jid);
        Q_UNUSED(bytes);
        Q_UNUSED(fileName);
        Q_UNUSED(mimeType);
        co_return false;
    }
    virtual QCoro::Task<bool> sendVoiceMessage(QString jid, QByteArray wavBytes, int durationSeconds)
    {
        Q_UNUSED(jid);
        Q_UNUSED(wavBytes);
        Q_UNUSED(durationSeconds);
        co_return false;
    }
    // The message actions of the timeline. An engine without them does nothing and answers
    // false, so a screen shows the action as not done.
    virtual QCoro::Task<bool> sendReaction(QString jid, QString messageId, SignalReaction reaction)
    {
        Q_UNUSED(jid);
        Q_UNUSED(messageId);
        Q_UNUSED(reaction);
        co_return false;
    }
    virtual QCoro::Task<void> deleteMessage(QString jid, QString messageId)
    {
        Q_UNUSED(jid);
        Q_UNUSED(messageId);
        co_return;
    }
    virtual QCoro::Task<bool> recallMessage(QString jid, QString messageId)
    {
        Q_UNUSED(jid);
        Q_UNUSED(messageId);
        co_return false;
    }
    // Sends the message's body to another conversation under a new id (through the outbox while
    // no session exists) and keeps a local copy marked as forwarded; answers whether it went out
    // or was queued.
    virtual QCoro::Task<bool> forwardMessage(QString jid, Message message)
    {
        Q_UNUSED(jid);
        Q_UNUSED(message);
        co_return false;
    }
    // Forgets the conversation here, in the store and at the service.
    virtual QCoro::Task<void> deleteConversation(QString jid)
    {
        Q_UNUSED(jid);
        co_return;
    }
    // False only when the service answers that no such user exists; any failure counts as existing.
    virtual QCoro::Task<bool> checkUserExists(QString name)
    {
        Q_UNUSED(name);
        co_return true;
    }

signals:
    void changed();
    // A received call frame for the call service: {"type"} and the members of its payload.
    void callEvents(const korvelin::Json &event);
    // The account's message store was damaged, kept aside and replaced by a new one.
    void messageStoreReplaced(const QString &setAsidePath);
    // A message to the peer waits unsent: no session could be set up with the peer (the service
    // knows no keys of the peer). Once per message.
    void heldWithoutKeys(const QString &jid);
    // What the next changed() is about; see the head of this file.
    void changedIn(const korvelin::ChatChange &change);
    void conversationListReceived();
};

} // namespace korvelin
