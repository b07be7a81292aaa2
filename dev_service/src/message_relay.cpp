/*
 * Checks an "encrypted_message" frame, sends it to the recipient's sessions, keeps it in the log
 * and answers the sender. The constructor hooks onEncrypted() into the hub, and one call of it
 * carries a frame from start to end. The checks come first and each can end the call, so nothing
 * is relayed or kept until the last has passed. From there the order matters: the peers are looked
 * up before the log gains the record, the signals follow once it is added, and the acknowledgement
 * goes out last.
 */
#include "message_relay.h"

#include "iso_time.h"
#include "log.h"

#include <QUuid>

namespace korvelin::devservice {

MessageRelay::MessageRelay(WebSocketHub &hub, MessageLog &log, QObject *parent) : QObject(parent), _hub(hub), _log(log)
{
    // The hub holds a callback with this object's address, so the relay must live for as long as
    // the hub may dispatch frames.
    _hub.setAuthenticatedHandler(QStringLiteral("encrypted_message"),
                                 [this](Session &s, const QJsonObject &f) { onEncrypted(s, f); });
}

void MessageRelay::onEncrypted(Session &session, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(session, frame);
    // Asked before the log is searched, so a resend has to be admitted just like a new message.
    if (!p || !_hub.admitRelay(session, frame))
        return;
    const auto recipient = _hub.accounts().userOfAddress(p->value(QStringLiteral("destinationUser")).toString());
    if (!recipient || !_hub.accounts().exists(*recipient)) {
        WebSocketHub::sendError(session, QStringLiteral("Unknown recipient"));
        return;
    }
    const QJsonValue message = p->value(QStringLiteral("message"));
    if (!message.isString() || message.toString().isEmpty()) {
        WebSocketHub::sendError(session, QStringLiteral("encrypted_message without message"));
        return;
    }
    const QJsonValue typeValue = p->value(QStringLiteral("messageType"));
    // An absent messageType passes as "normal"; a JSON null is not absent and is refused.
    if (!typeValue.isUndefined() && typeValue != QJsonValue(QStringLiteral("normal"))) {
        WebSocketHub::sendInvalid(session, frame, QStringLiteral("messageType must be \"normal\""));
        return;
    }
    // The frame's id is the message's: what acknowledgements, receipts, recalls and deletions name.
    const QJsonValue idValue = frame.value(QStringLiteral("id"));
    if (!idValue.isString() || idValue.toString().isEmpty()) {
        WebSocketHub::sendInvalid(session, frame, QStringLiteral("id must be a text"));
        return;
    }
    const QString originalId = idValue.toString();

    if (const auto earlier = _log.findById(originalId)) {
        // If alice sent "m1" to bob, only alice to bob may use "m1" again; alice to carol or bob
        // to alice is refused. The envelope is not compared.
        if (earlier->from != session.user() || earlier->to != *recipient) {
            // A deletion names the id alone: two messages under one id would go together.
            qCInfo(lcDev).noquote() << QStringLiteral("encrypted_message from ") + session.user() +
                                           QStringLiteral(" under an id already in use: refused");
            WebSocketHub::sendInvalid(session, frame, QStringLiteral("id already used"));
            return;
        }
        qCInfo(lcDev).noquote() << QStringLiteral("encrypted_message from ") + session.user() +
                                       QStringLiteral(" resent under a known id: acknowledged again");
        // The status is read from the kept record, not from who is online now: a first "sent"
        // stays "sent" on a resend.
        WebSocketHub::sendFrame(session, QStringLiteral("message_ack"),
                                {{QStringLiteral("serverId"), earlier->serverId},
                                 {QStringLiteral("originalId"), originalId},
                                 {QStringLiteral("status"), earlier->ackStatus}});
        return;
    }

    KeptMessage kept;
    kept.serverId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    kept.id = originalId;
    kept.from = session.user();
    kept.to = *recipient;
    kept.envelope = message.toString();
    kept.messageType = QStringLiteral("normal");
    // Stamped once, so the live frame and the kept record carry the same time.
    kept.timeMicros = _log.stamp();

    const QJsonObject out{{QStringLiteral("from"), _hub.accounts().addressOf(kept.from)},
                          {QStringLiteral("message"), kept.envelope},
                          {QStringLiteral("messageType"), kept.messageType},
                          {QStringLiteral("id"), kept.id},
                          {QStringLiteral("timestamp"), isoFromMicros(kept.timeMicros)}};
    const QList<Session *> online = _hub.sessions().ofUser(*recipient);
    for (Session *to : online)
        WebSocketHub::sendFrame(*to, QStringLiteral("encrypted_message"), out, kept.id);

    // Decided by the same list the frames went to: three sessions give one "delivered", an empty
    // list gives "sent".
    const QString status = online.isEmpty() ? QStringLiteral("sent") : QStringLiteral("delivered");
    kept.ackStatus = status;
    // Copied out because add() below takes the record by move, after which kept must not be read.
    const QString serverId = kept.serverId;
    // Must be asked before add(): afterwards the new message itself would make the two peers.
    const bool firstBetweenThem = !_log.peersOf(kept.from).contains(kept.to);
    _log.add(std::move(kept));
    qCInfo(lcDev).noquote() << QStringLiteral("encrypted_message from ") + session.user() + QStringLiteral(" to ") +
                                   *recipient + QStringLiteral(": ") + status;
    if (firstBetweenThem)
        emit conversationStarted(session.user(), *recipient);
    emit messageKept(session.user());
    WebSocketHub::sendFrame(session, QStringLiteral("message_ack"),
                            {{QStringLiteral("serverId"), serverId},
                             {QStringLiteral("originalId"), originalId},
                             {QStringLiteral("status"), status}});
}

} // namespace korvelin::devservice
