#pragma once
// The frames that read and change what the message log keeps, for the authenticated user:
//
//   "conversations"      -> "conversations" {"conversations": [{jid, lastActivity, unreadCount,
//                           lastMessage {id, from, to, timestamp}}]}, latest activity first
//   "history" {contactJid, limit?}
//                        -> "history" {contactJid, messages: [entry]}: the newest `limit` (50
//                           when absent, at most 500) that fit in a page, oldest first
//   "messages_since" {since}
//                        -> "messages_since" {messages: [entry], since}: what reached the user
//                           strictly after "since", oldest first, in pages: several such frames,
//                           each a whole answer with the request's "since"
//   "conversation_read" {contactJid}: the peer's messages count as read; the user's other
//                           sessions get "conversation_read" {contactJid}
//   "conversation_reads" -> "conversation_reads" {"unread": {user name: count}}
//   "delete_message" {messageId}, "delete_conversation" {contactJid}: hide from this user only
//   "recall_message" {messageId, to} -> "recall_message_ack" {messageId, success}; within 60 s
//                           of its sending (the largest undo-send window) the message leaves
//                           the log and the recipient's sessions get "message_recalled"
//                           {from, messageId, clientId}
//
// An entry is {id, serverId, from, to, body, timestamp}, addresses as user@domain and "body"
// the compact JSON text {"message": base64 envelope, "messageType"}, which is how a client
// tells a kept envelope from a plaintext body. A malformed frame gets "error" and changes
// nothing. With the control interface, GET /_control/messages lists the log as it is.
//
// Pages: no answer outgrows what a client takes in one frame, whatever peers stored for the
// user. A page holds at most `maxPageEntries` entries and `maxPageBytes` of frame text; a single
// message larger than that goes alone in its page. The pages of a catch-up go out one after
// another as the connection takes them (the next one once less than a page waits to be
// written), so the service never holds the whole answer; they cover what was kept when the
// request came, and what arrived since goes out live anyway. With the control interface,
// POST /_control/pages {"bytes"} makes pages smaller (for tests; 0: the bound again).

#include "message_log.h"

#include <QJsonObject>
#include <QObject>

class QHttpServer;

namespace korvelin::devservice {

class Session;
class WebSocketHub;

class ConversationFrames : public QObject {
    Q_OBJECT
public:
    ConversationFrames(WebSocketHub &hub, MessageLog &log, QHttpServer *control, QObject *parent = nullptr);

    static constexpr int defaultHistoryLimit = 50;
    static constexpr int maxHistoryLimit = 500;
    static constexpr qsizetype maxPageBytes = 8 * 1024 * 1024;
    static constexpr int maxPageEntries = 2000;

signals:
    // The user asked for the history of the conversation with `peer` (another account): a
    // client does when its user opens that conversation.
    void conversationOpened(const QString &user, const QString &peer);

private:
    class CatchUp;
    [[nodiscard]] QJsonObject entry(const KeptMessage &m) const;
    [[nodiscard]] QByteArray entryText(const KeptMessage &m) const;
    // Sends pages of the catch-up while the connection takes them; at the end the catch-up is gone.
    void continueCatchUp(Session &s, CatchUp *catchUp);
    void onConversations(Session &s);
    void onHistory(Session &s, const QJsonObject &frame);
    void onMessagesSince(Session &s, const QJsonObject &frame);
    void onConversationRead(Session &s, const QJsonObject &frame);
    void onConversationReads(Session &s);
    void onDeleteMessage(Session &s, const QJsonObject &frame);
    void onDeleteConversation(Session &s, const QJsonObject &frame);
    void onRecall(Session &s, const QJsonObject &frame);
    // The user named by a text member (user name or user@domain of this service), or none after
    // answering "error".
    [[nodiscard]] std::optional<QString> userMember(Session &s, const QJsonObject &frame, const QJsonObject &payload,
                                                    const QString &key);

    WebSocketHub &_hub;
    MessageLog &_log;
    qsizetype _pageBytes = maxPageBytes;
};

} // namespace korvelin::devservice
