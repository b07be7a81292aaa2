/*
 * Turns calls on the ChatEngine interface into calls on the one ChatProvider it holds, keeping no
 * chat state of its own. Preferences, clock and call sounds go in through setters, queries come
 * back by value, and commands and coroutine tasks are handed straight on. The logic added here is
 * small: it guards against a preferences service that goes away and against a missing clock.
 */
#pragma once
// The chat engine of this build (ChatProvider) behind the root's and the screens' interface.
// Owns the engine; the services it was made with belong to the root and outlive it.

#include "app/chat_engine.h"
#include "providers/chat_provider.h"
#include "services/preferences_service.h"

#include <QPointer>

#include <memory>

namespace korvelin {

// Left open for derivation: DriverChatEngine overrides switchAccount, runs the one of this class
// and then holds its completion.
class ChatProviderEngine : public ChatEngine {
    Q_OBJECT
public:
    // The parent is for this adapter alone; the provider is made without one, so the unique_ptr
    // stays its single owner.
    ChatProviderEngine(EncryptionServiceBase &encryption, FileUploadServiceBase &upload, MessageRecallService &recall,
                       PreKeyServiceBase &preKeys, SessionService &session, WebSocketBridgeService &bridge,
                       QObject *parent = nullptr);
    ~ChatProviderEngine() override;

    // The reference is valid as long as this object lives; calls made through it act on the same
    // state as the interface's methods.
    [[nodiscard]] ChatProvider &provider() { return *_provider; }

    void attachProfileService(ProfileService *profile) override { _provider->setProfileService(profile); }
    void attachPreferences(const PreferencesService *preferences) override
    {
        // Read at each use, so a changed setting counts at once; defaults once the service is gone.
        QPointer<const PreferencesService> source(preferences);
        // The lambda holds its own copy of the QPointer, so it stays callable after this method
        // returns and after the service is deleted; a null argument gives the default model from
        // the start.
        _provider->setPreferenceSource([source] { return source ? source->model() : PreferencesModel(); });
    }

    void attachCountdownClock(const Clock *clock) override
    {
        // A null clock changes nothing: the setter is not called, since there would be nothing to
        // dereference.
        if (clock)
            _provider->setCountdownClock(*clock);
    }
    void attachCallSounds(ChatCallSounds *sounds,
                          std::function<bool(const std::string &, const Json &)> gate) override
    {
        _provider->setCallSounds(sounds);
        _provider->setCallToneGate(std::move(gate));
    }

    void setCurrentUser(const QString &user) override { _provider->setCurrentUser(user); }
    // No co_await here: the provider's task is returned as it is, so a failure inside it surfaces
    // where the caller awaits, and no second coroutine frame stands between. The same holds for
    // the task methods below.
    QCoro::Task<void> switchAccount(QString user) override { return _provider->switchAccount(std::move(user)); }
    QCoro::Task<void> startHistory(QString username, QString password) override
    {
        return _provider->startHistory(std::move(username), std::move(password));
    }
    QCoro::Task<void> loadLocalHistory() override { return _provider->loadLocalHistory(); }
    void requestConversations() override { _provider->requestConversations(); }
    void clearLocalState() override { _provider->clearLocalState(); }
    void dispose() override { _provider->dispose(); }

    [[nodiscard]] std::optional<QString> currentUserJid() const override { return _provider->currentUserJid(); }
    // Empty while no chat is open, so test it before use, as the root does before it reloads the
    // open chat's history.
    [[nodiscard]] std::optional<QString> currentChatJid() const override { return _provider->currentChatJid(); }
    // A QMap by value is a snapshot: implicit sharing makes the copy cheap, and later changes in
    // the provider do not show in it. Ask again after a change signal.
    [[nodiscard]] QMap<QString, Conversation> conversations() const override { return _provider->conversations(); }
    [[nodiscard]] std::optional<Conversation> getConversation(const QString &jid) const override
    {
        return _provider->getConversation(jid);
    }
    [[nodiscard]] QList<Message> getMessagesForConversation(const QString &jid) const override
    {
        return _provider->getMessagesForConversation(jid);
    }
    [[nodiscard]] bool isUserOnline(const QString &jid) const override { return _provider->isUserOnline(jid); }
    [[nodiscard]] std::optional<Draft> entwurfFuer(const QString &jid) const override
    {
        return _provider->entwurfFuer(jid);
    }
    [[nodiscard]] bool hasConversationList() const override { return _provider->hasConversationList(); }
    [[nodiscard]] bool anwesenheitGeteilt() const override { return _provider->anwesenheitGeteilt(); }
    void zeigeAnwesenheit(bool shared) override { _provider->zeigeAnwesenheit(shared); }

    void loadHistory(const QString &jid) override { _provider->loadHistory(jid); }
    void setCurrentChatJid(const std::optional<QString> &jid) override { _provider->setCurrentChatJid(jid); }
    void setOpenChatSeen(bool seen) override { _provider->setOpenChatSeen(seen); }
    QCoro::Task<void> merkeEntwurf(QString jid, QString text) override
    {
        return _provider->merkeEntwurf(std::move(jid), std::move(text));
    }
    void klopfe(const QString &jid) override { _provider->klopfe(jid); }
    void sendTypingIndicator(const QString &jid) override { _provider->sendTypingIndicator(jid); }
    QCoro::Task<DeviceSearchResult> sucheUeberGeraete(QString query) override
    {
        return _provider->sucheUeberGeraete(std::move(query));
    }
    QCoro::Task<bool> sendMessage(QString jid, QString text) override
    {
        return _provider->sendMessage(std::move(jid), std::move(text));
    }
    QCoro::Task<bool> sendReply(QString jid, QString text, Message quoted) override
    {
        return _provider->sendReply(std::move(jid), std::move(text), std::move(quoted));
    }
    // The quoted message is optional here, whereas a plain message with a quotation goes through
    // sendReply; one method thus covers vapor messages with and without one.
    QCoro::Task<bool> sendVaporMessage(QString jid, QString text, int seconds, std::optional<Message> quoted) override
    {
        return _provider->sendVaporMessage(std::move(jid), std::move(text), seconds, std::move(quoted));
    }
    void markVaporRead(const QString &messageId) override { _provider->markVaporRead(messageId); }
    // An empty result means there is no countdown to show, which differs from zero milliseconds
    // left.
    [[nodiscard]] std::optional<std::chrono::milliseconds> vaporCountdown(const QString &messageId) override
    {
        return _provider->vaporCountdown(messageId);
    }
    void expireVaporMessage(const QString &jid, const QString &messageId) override
    {
        _provider->expireVaporMessage(jid, messageId);
    }
    QCoro::Task<bool> sendFileMessage(QString jid, QByteArray bytes, QString fileName, QString mimeType) override
    {
        return _provider->sendFileMessage(std::move(jid), std::move(bytes), std::move(fileName), std::move(mimeType));
    }
    QCoro::Task<bool> sendVoiceMessage(QString jid, QByteArray wavBytes, int durationSeconds) override
    {
        return _provider->sendVoiceMessage(std::move(jid), std::move(wavBytes), durationSeconds);
    }
    QCoro::Task<bool> sendReaction(QString jid, QString messageId, SignalReaction reaction) override
    {
        return _provider->sendReaction(std::move(jid), std::move(messageId), reaction);
    }
    QCoro::Task<void> deleteMessage(QString jid, QString messageId) override
    {
        return _provider->deleteMessage(std::move(jid), std::move(messageId));
    }
    QCoro::Task<bool> recallMessage(QString jid, QString messageId) override
    {
        return _provider->recallMessage(std::move(jid), std::move(messageId));
    }
    QCoro::Task<bool> forwardMessage(QString jid, Message message) override
    {
        return _provider->forwardMessage(std::move(jid), std::move(message));
    }
    QCoro::Task<void> deleteConversation(QString jid) override
    {
        return _provider->deleteConversation(std::move(jid));
    }
    QCoro::Task<bool> checkUserExists(QString name) override
    {
        return _provider->checkUserExists(std::move(name));
    }

private:
    // Destroyed before the ChatEngine base, so the provider and its connections are gone before
    // the base's own teardown begins.
    std::unique_ptr<ChatProvider> _provider;
};

} // namespace korvelin
