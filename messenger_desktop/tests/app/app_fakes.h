#pragma once
// A chat engine that records what the root and the screens ask of it, holds conversations and
// drafts in memory, and (when given a bridge) sends the conversation-list request for real; and a
// secure store whose reads can be held.

#include <QCoro/QCoroTask>

#include "app/chat_engine.h"
#include "model/jid.h"
#include "services/platform/secure_store.h"
#include "services/websocket_bridge_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QStringList>

namespace korvelin::test {

class FakeChatEngine final : public ChatEngine {
    Q_OBJECT
public:
    explicit FakeChatEngine(WebSocketBridgeService *bridge = nullptr) : _bridge(bridge) {}

    QStringList calls;
    QMap<QString, Conversation> convs;
    QMap<QString, QList<Message>> messages;
    QMap<QString, Draft> drafts;
    QList<std::pair<QString, QString>> savedDrafts; // (jid, text) in call order
    QList<std::pair<QString, QString>> sent;        // (jid, text): plain texts
    QList<std::pair<QString, QString>> replies;     // (jid, text)
    QList<std::tuple<QString, QString, int, std::optional<QString>>> vapors; // jid, text, seconds, quoted id
    QList<std::tuple<QString, QByteArray, QString, QString>> files; // jid, bytes, file name, MIME type
    QList<std::tuple<QString, QByteArray, int>> voices;             // jid, WAV, seconds
    // What the vapor, file and voice sends answer.
    bool sendsGoOut = true;
    QStringList knocks;
    QStringList typing; // the JIDs told that the user types, in call order
    QStringList searches;
    QList<SearchHit> searchResult;
    // What the screens told last: whether the user sees the open chat.
    std::optional<bool> openChatSeen;
    OtherDevices searchOtherDevices = OtherDevices::searched;
    std::optional<QString> userJid;
    std::optional<QString> chatJid;

    void setCurrentUser(const QString &user) override
    {
        calls << QStringLiteral("setCurrentUser:") + user;
        userJid = user.isEmpty() ? QString() : normalizeJid(user);
    }
    // While set, a switch waits (after it was recorded) until it is cleared.
    bool holdSwitch = false;
    int waitingSwitches = 0;
    QCoro::Task<void> switchAccount(QString user) override
    {
        calls << QStringLiteral("switchAccount:") + user;
        ++waitingSwitches;
        while (holdSwitch)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        --waitingSwitches;
    }
    QCoro::Task<void> startHistory(QString username, QString password) override
    {
        calls << QStringLiteral("startHistory:") + username + QLatin1Char(':') + password;
        co_return;
    }
    QCoro::Task<void> loadLocalHistory() override
    {
        calls << QStringLiteral("loadLocalHistory");
        co_return;
    }
    void requestConversations() override
    {
        calls << QStringLiteral("requestConversations");
        if (_bridge)
            _bridge->requestConversations();
    }
    void clearLocalState() override
    {
        calls << QStringLiteral("clearLocalState");
        convs.clear();
        messages.clear();
        chatJid.reset();
        emit changed();
    }
    void dispose() override { calls << QStringLiteral("dispose"); }
    void attachCallSounds(ChatCallSounds *sounds,
                          std::function<bool(const std::string &, const Json &)> gate) override
    {
        callSounds = sounds;
        callToneGate = std::move(gate);
    }
    ChatCallSounds *callSounds = nullptr;
    std::function<bool(const std::string &, const Json &)> callToneGate;

    [[nodiscard]] std::optional<QString> currentUserJid() const override { return userJid; }
    [[nodiscard]] std::optional<QString> currentChatJid() const override { return chatJid; }
    [[nodiscard]] QMap<QString, Conversation> conversations() const override { return convs; }
    [[nodiscard]] std::optional<Conversation> getConversation(const QString &jid) const override
    {
        if (convs.contains(jid))
            return convs.value(jid);
        return std::nullopt;
    }
    [[nodiscard]] QList<Message> getMessagesForConversation(const QString &jid) const override
    {
        return messages.value(jid);
    }
    QStringList onlineJids;
    [[nodiscard]] bool isUserOnline(const QString &jid) const override { return onlineJids.contains(jid); }
    // The presence flag as the service answered it, and what was asked of the service.
    bool presenceShared = true;
    QList<bool> presenceAsks;
    [[nodiscard]] bool anwesenheitGeteilt() const override { return presenceShared; }
    void zeigeAnwesenheit(bool shared) override { presenceAsks << shared; }
    [[nodiscard]] std::optional<Draft> entwurfFuer(const QString &jid) const override
    {
        const QString key = jid.section(QLatin1Char('@'), 0, 0);
        if (drafts.contains(key))
            return drafts.value(key);
        return std::nullopt;
    }

    void loadHistory(const QString &jid) override { calls << QStringLiteral("loadHistory:") + jid; }
    void setCurrentChatJid(const std::optional<QString> &jid) override
    {
        calls << QStringLiteral("setCurrentChatJid:") + jid.value_or(QString());
        chatJid = jid;
    }
    void setOpenChatSeen(bool seen) override { openChatSeen = seen; }
    QCoro::Task<void> merkeEntwurf(QString jid, QString text) override
    {
        savedDrafts.append({jid, text});
        const QString key = jid.section(QLatin1Char('@'), 0, 0);
        if (text.trimmed().isEmpty())
            drafts.remove(key);
        else
            drafts.insert(key, Draft{text, QString(), Timestamp()});
        co_return;
    }
    void klopfe(const QString &jid) override { knocks << jid; }
    void sendTypingIndicator(const QString &jid) override { typing << jid; }
    QCoro::Task<DeviceSearchResult> sucheUeberGeraete(QString query) override
    {
        searches << query;
        co_return DeviceSearchResult{searchResult, searchOtherDevices};
    }
    QCoro::Task<bool> sendMessage(QString jid, QString text) override
    {
        sent.append({jid, text});
        co_return true;
    }
    QCoro::Task<bool> sendReply(QString jid, QString text, Message) override
    {
        replies.append({jid, text});
        co_return true;
    }
    QCoro::Task<bool> sendVaporMessage(QString jid, QString text, int seconds, std::optional<Message> quoted) override
    {
        vapors.append({jid, text, seconds, quoted ? std::optional<QString>(quoted->id()) : std::nullopt});
        co_return sendsGoOut;
    }
    QCoro::Task<bool> sendFileMessage(QString jid, QByteArray bytes, QString fileName, QString mimeType) override
    {
        files.append({jid, bytes, fileName, mimeType});
        co_return sendsGoOut;
    }
    QCoro::Task<bool> sendVoiceMessage(QString jid, QByteArray wavBytes, int durationSeconds) override
    {
        voices.append({jid, wavBytes, durationSeconds});
        co_return sendsGoOut;
    }
    void markVaporRead(const QString &) override {}
    // The message actions: (jid, message id) in call order; a recall answers `recallAnswer`.
    QList<std::pair<QString, QString>> forwarded, deletedMessages, recalled;
    bool recallAnswer = true;
    QCoro::Task<bool> forwardMessage(QString jid, Message message) override
    {
        forwarded.append({jid, message.id()});
        co_return true;
    }
    QCoro::Task<void> deleteMessage(QString jid, QString messageId) override
    {
        deletedMessages.append({jid, messageId});
        QList<Message> &list = messages[normalizeJid(jid)];
        list.removeIf([&](const Message &m) { return m.id() == messageId; });
        emit changed();
        co_return;
    }
    QCoro::Task<bool> recallMessage(QString jid, QString messageId) override
    {
        recalled.append({jid, messageId});
        co_return recallAnswer;
    }
    QStringList deleted;
    QCoro::Task<void> deleteConversation(QString jid) override
    {
        deleted << jid;
        convs.remove(jid);
        messages.remove(jid);
        if (chatJid == jid)
            chatJid.reset();
        emit changed();
        co_return;
    }
    // Names the check says do not exist; the check waits while `holdChecks` is set.
    QStringList unknownUsers;
    QStringList checked;
    bool holdChecks = false;
    QCoro::Task<bool> checkUserExists(QString name) override
    {
        checked << name;
        while (holdChecks)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return !unknownUsers.contains(name.section(QLatin1Char('@'), 0, 0));
    }
    bool listArrived = false;
    [[nodiscard]] bool hasConversationList() const override { return listArrived; }
    // The service's conversation list arrived.
    void arriveList()
    {
        listArrived = true;
        emit conversationListReceived();
    }

    void notify() { emit changed(); }
    // A notification that says what it is about, as the real engine's do.
    void notify(const ChatChange &change)
    {
        emit changedIn(change);
        emit changed();
    }

private:
    QPointer<WebSocketBridgeService> _bridge;
};

// A secure store in memory whose reads of one entry can be held: the answer waits (after it was
// read) until the hold ends.
class HeldSecureStore final : public QObject, public SecureStore {
    Q_OBJECT
public:
    InMemorySecureStore inner;
    QString heldEntry;
    bool holding = false;
    int waiting = 0;
    void release()
    {
        holding = false;
        emit released();
    }
    QCoro::Task<std::optional<QByteArray>> read(QString key) override
    {
        std::optional<QByteArray> value = co_await inner.read(key);
        if (holding && key == heldEntry) {
            ++waiting;
            co_await qCoro(this, &HeldSecureStore::released);
            --waiting;
        }
        co_return value;
    }
    QCoro::Task<void> write(QString key, QByteArray value) override { return inner.write(std::move(key), std::move(value)); }
    QCoro::Task<void> remove(QString key) override { return inner.remove(std::move(key)); }
signals:
    void released();
};

} // namespace korvelin::test
