#pragma once
// Stands in for the chat engine while it is not in the build: it keeps no conversations and
// sends nothing but the conversation-list and history requests through the bridge, so the
// program signs in and shows its pages against the real service. Replaced by
// ChatProviderEngine as soon as ChatProvider is available.

#include "app/chat_engine.h"

#include <QPointer>

namespace korvelin {

class WebSocketBridgeService;

class PendingChatEngine final : public ChatEngine {
    Q_OBJECT
public:
    explicit PendingChatEngine(WebSocketBridgeService &bridge, QObject *parent = nullptr);

    void setCurrentUser(const QString &user) override;
    QCoro::Task<void> switchAccount(QString user) override;
    QCoro::Task<void> startHistory(QString username, QString password) override;
    QCoro::Task<void> loadLocalHistory() override;
    void requestConversations() override;
    void clearLocalState() override;
    void dispose() override { _disposed = true; }

    [[nodiscard]] std::optional<QString> currentUserJid() const override { return _currentUserJid; }
    [[nodiscard]] std::optional<QString> currentChatJid() const override { return _currentChatJid; }
    [[nodiscard]] QMap<QString, Conversation> conversations() const override { return {}; }
    [[nodiscard]] std::optional<Conversation> getConversation(const QString &) const override { return {}; }
    [[nodiscard]] QList<Message> getMessagesForConversation(const QString &) const override { return {}; }
    [[nodiscard]] bool isUserOnline(const QString &) const override { return false; }
    [[nodiscard]] std::optional<Draft> entwurfFuer(const QString &) const override { return {}; }

    void loadHistory(const QString &jid) override;
    void setCurrentChatJid(const std::optional<QString> &jid) override;
    QCoro::Task<void> merkeEntwurf(QString jid, QString text) override;
    void klopfe(const QString &jid) override;
    QCoro::Task<QList<SearchHit>> sucheUeberGeraete(QString query) override;
    QCoro::Task<bool> sendMessage(QString jid, QString text) override;
    QCoro::Task<bool> sendReply(QString jid, QString text, Message quoted) override;
    QCoro::Task<bool> sendVaporMessage(QString jid, QString text, int seconds,
                                       std::optional<Message> quoted) override;
    void markVaporRead(const QString &) override {}

private:
    QPointer<WebSocketBridgeService> _bridge;
    std::optional<QString> _currentUserJid;
    std::optional<QString> _currentChatJid;
    bool _disposed = false;
};

} // namespace korvelin
