#include "conversation_frames.h"

#include "iso_time.h"
#include "log.h"
#include "ws_hub.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <functional>

namespace korvelin::devservice {

ConversationFrames::ConversationFrames(WebSocketHub &hub, MessageLog &log, QHttpServer *control, QObject *parent)
    : QObject(parent), _hub(hub), _log(log)
{
    const auto add = [this](const char *type, void (ConversationFrames::*handler)(Session &, const QJsonObject &)) {
        _hub.setAuthenticatedHandler(QString::fromLatin1(type),
                                     [this, handler](Session &s, const QJsonObject &f) { (this->*handler)(s, f); });
    };
    _hub.setAuthenticatedHandler(QStringLiteral("conversations"),
                                 [this](Session &s, const QJsonObject &) { onConversations(s); });
    _hub.setAuthenticatedHandler(QStringLiteral("conversation_reads"),
                                 [this](Session &s, const QJsonObject &) { onConversationReads(s); });
    add("history", &ConversationFrames::onHistory);
    add("messages_since", &ConversationFrames::onMessagesSince);
    add("conversation_read", &ConversationFrames::onConversationRead);
    add("delete_message", &ConversationFrames::onDeleteMessage);
    add("delete_conversation", &ConversationFrames::onDeleteConversation);
    add("recall_message", &ConversationFrames::onRecall);

    if (!control)
        return;
    // A GET under /_control/ that answers the loopback only.
    const auto inspect = [control](const char *path,
                                   std::function<QJsonObject(const QHttpServerRequest &)> read) {
        control->route(
            QString::fromLatin1(path), QHttpServerRequest::Method::Get,
            [read = std::move(read)](const QHttpServerRequest &request) {
                if (!request.remoteAddress().isLoopback())
                    return QHttpServerResponse(
                        QJsonObject{{QStringLiteral("error"), QStringLiteral("control is loopback only")}},
                        QHttpServerResponse::StatusCode::Forbidden);
                return QHttpServerResponse(read(request));
            });
    };
    inspect("/_control/messages", [this](const QHttpServerRequest &) {
        QJsonArray out;
        for (const KeptMessage &m : _log.all())
            out.append(entry(m));
        return QJsonObject{{QStringLiteral("messages"), out}};
    });
    // What "conversation_reads" would answer the user now.
    inspect("/_control/unread", [this](const QHttpServerRequest &request) {
        const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
        QJsonObject unread;
        for (const ConversationSummary &c : _log.conversationsOf(user))
            unread.insert(c.peer, c.unread);
        return QJsonObject{{QStringLiteral("unread"), unread}};
    });
}

QJsonObject ConversationFrames::entry(const KeptMessage &m) const
{
    const QJsonObject body{{QStringLiteral("message"), m.envelope}, {QStringLiteral("messageType"), m.messageType}};
    return {{QStringLiteral("id"), m.id},
            {QStringLiteral("serverId"), m.serverId},
            {QStringLiteral("from"), _hub.accounts().addressOf(m.from)},
            {QStringLiteral("to"), _hub.accounts().addressOf(m.to)},
            {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))},
            {QStringLiteral("timestamp"), isoFromMicros(m.timeMicros)}};
}

std::optional<QString> ConversationFrames::userMember(Session &s, const QJsonObject &frame, const QJsonObject &payload,
                                                      const QString &key)
{
    const QJsonValue value = payload.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, key + QStringLiteral(" must be a text"));
        return std::nullopt;
    }
    const auto user = _hub.accounts().userOfAddress(value.toString());
    if (!user || !_hub.accounts().exists(*user)) {
        WebSocketHub::sendError(s, QStringLiteral("Unknown contact"));
        return std::nullopt;
    }
    return user;
}

void ConversationFrames::onConversations(Session &s)
{
    QJsonArray list;
    for (const ConversationSummary &c : _log.conversationsOf(s.user())) {
        const QJsonObject last{{QStringLiteral("id"), c.last.id},
                               {QStringLiteral("from"), _hub.accounts().addressOf(c.last.from)},
                               {QStringLiteral("to"), _hub.accounts().addressOf(c.last.to)},
                               {QStringLiteral("timestamp"), isoFromMicros(c.last.timeMicros)}};
        list.append(QJsonObject{{QStringLiteral("jid"), _hub.accounts().addressOf(c.peer)},
                                {QStringLiteral("lastActivity"), isoFromMicros(c.last.timeMicros)},
                                {QStringLiteral("unreadCount"), c.unread},
                                {QStringLiteral("lastMessage"), last}});
    }
    WebSocketHub::sendFrame(s, QStringLiteral("conversations"), {{QStringLiteral("conversations"), list}});
}

void ConversationFrames::onHistory(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    int limit = defaultHistoryLimit;
    const QJsonValue limitValue = p->value(QStringLiteral("limit"));
    if (!limitValue.isUndefined() && !limitValue.isNull()) {
        const double asked = limitValue.toDouble(-1);
        // Whole-number test and bound on the double: converting one beyond the integer's range
        // first would be undefined.
        if (!limitValue.isDouble() || !(asked >= 1) || std::trunc(asked) != asked) {
            WebSocketHub::sendInvalid(s, frame, QStringLiteral("limit must be a positive integer"));
            return;
        }
        limit = asked > maxHistoryLimit ? maxHistoryLimit : static_cast<int>(asked);
    }
    const auto peer = userMember(s, frame, *p, QStringLiteral("contactJid"));
    if (!peer)
        return;
    QJsonArray messages;
    for (const KeptMessage &m : _log.conversation(s.user(), *peer, limit))
        messages.append(entry(m));
    WebSocketHub::sendFrame(s, QStringLiteral("history"),
                            {{QStringLiteral("contactJid"), _hub.accounts().addressOf(*peer)},
                             {QStringLiteral("messages"), messages}});
    if (*peer != s.user())
        emit conversationOpened(s.user(), *peer);
}

void ConversationFrames::onMessagesSince(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const QJsonValue sinceValue = p->value(QStringLiteral("since"));
    const auto since = sinceValue.isString() ? microsFromIso(sinceValue.toString()) : std::nullopt;
    if (!since) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("since must be an ISO-8601 time"));
        return;
    }
    QJsonArray messages;
    for (const KeptMessage &m : _log.receivedAfter(s.user(), *since))
        messages.append(entry(m));
    qCInfo(lcDev).noquote() << QStringLiteral("messages_since for ") + s.user() + QStringLiteral(": ") +
                                   QString::number(messages.size()) + QStringLiteral(" kept messages");
    WebSocketHub::sendFrame(s, QStringLiteral("messages_since"),
                            {{QStringLiteral("messages"), messages}, {QStringLiteral("since"), sinceValue}});
}

void ConversationFrames::onConversationRead(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const auto peer = userMember(s, frame, *p, QStringLiteral("contactJid"));
    if (!peer)
        return;
    _log.markRead(s.user(), *peer);
    const QJsonObject echo{{QStringLiteral("contactJid"), _hub.accounts().addressOf(*peer)}};
    for (Session *other : _hub.sessions().ofUser(s.user())) {
        if (other != &s)
            WebSocketHub::sendFrame(*other, QStringLiteral("conversation_read"), echo);
    }
}

void ConversationFrames::onConversationReads(Session &s)
{
    QJsonObject unread;
    for (const ConversationSummary &c : _log.conversationsOf(s.user()))
        unread.insert(c.peer, c.unread);
    WebSocketHub::sendFrame(s, QStringLiteral("conversation_reads"), {{QStringLiteral("unread"), unread}});
}

void ConversationFrames::onDeleteMessage(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const QJsonValue id = p->value(QStringLiteral("messageId"));
    if (!id.isString() || id.toString().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("messageId must be a text"));
        return;
    }
    // A message the service never kept (one still in the client's outbox) is no fault.
    _log.hideMessage(s.user(), id.toString());
}

void ConversationFrames::onDeleteConversation(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const auto peer = userMember(s, frame, *p, QStringLiteral("contactJid"));
    if (!peer)
        return;
    _log.hideConversation(s.user(), *peer);
    qCInfo(lcDev).noquote() << QStringLiteral("conversation of ") + s.user() + QStringLiteral(" with ") + *peer +
                                   QStringLiteral(" deleted for ") + s.user();
}

void ConversationFrames::onRecall(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const QJsonValue id = p->value(QStringLiteral("messageId"));
    if (!id.isString() || id.toString().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("messageId must be a text"));
        return;
    }
    // The client waits for "recall_message_ack" alone: a recall it cannot place is a failed one,
    // answered once.
    const QJsonValue to = p->value(QStringLiteral("to"));
    const auto peer = to.isString() ? _hub.accounts().userOfAddress(to.toString()) : std::nullopt;
    if (!peer || !_hub.accounts().exists(*peer)) {
        WebSocketHub::sendFrame(s, QStringLiteral("recall_message_ack"),
                                {{QStringLiteral("messageId"), id}, {QStringLiteral("success"), false}});
        return;
    }
    // Only the sender can recall, only what it sent to that recipient, and only within a minute.
    const auto recalled = _log.recall(s.user(), *peer, id.toString(), nowMicros());
    qCInfo(lcDev).noquote() << QStringLiteral("recall by ") + s.user() + QStringLiteral(": ") +
                                   (recalled ? QStringLiteral("done") : QStringLiteral("no such message or too late"));
    WebSocketHub::sendFrame(s, QStringLiteral("recall_message_ack"),
                            {{QStringLiteral("messageId"), id}, {QStringLiteral("success"), recalled.has_value()}});
    if (!recalled)
        return;
    const QJsonObject notice{{QStringLiteral("from"), _hub.accounts().addressOf(s.user())},
                             {QStringLiteral("messageId"), recalled->id},
                             {QStringLiteral("clientId"), recalled->id}};
    for (Session *to : _hub.sessions().ofUser(*peer))
        WebSocketHub::sendFrame(*to, QStringLiteral("message_recalled"), notice);
}

} // namespace korvelin::devservice
