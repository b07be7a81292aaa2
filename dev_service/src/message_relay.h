#pragma once
// End-to-end messages: "encrypted_message" {destinationUser, message, messageType} goes to every
// session of the recipient as "encrypted_message" {from, message, messageType, id, timestamp}
// and into the message log, which keeps it for the recipient's catch-up, the history and the
// conversation list. The sender gets "message_ack" {serverId, originalId, status}: "delivered"
// when a session of the recipient got it, "sent" when it was only kept.
//
// A resend under an id that this sender already used for this recipient (an outbox flush whose
// acknowledgement was lost) is acknowledged again with the first answer and neither kept nor
// relayed twice. A frame without an id, with a "messageType" other than "normal", or under an id
// that another message in the log already carries gets "error" and is neither kept nor relayed:
// ids are unique in the log, since a deletion names a message by its id alone.
//
// The sender is the authenticated connection's user; the payload's own members (a "token", a
// "from") are never passed on. The service sees only the base64 envelope, never a plaintext.

#include "message_log.h"
#include "ws_hub.h"

#include <QJsonObject>
#include <QObject>

namespace korvelin::devservice {

class MessageRelay : public QObject {
    Q_OBJECT
public:
    MessageRelay(WebSocketHub &hub, MessageLog &log, QObject *parent = nullptr);

signals:
    // The first message between two users was kept: from now on they share a conversation.
    void conversationStarted(const QString &from, const QString &to);
    // A new message of `from` was kept (a resend under a known id is none).
    void messageKept(const QString &from);

private:
    void onEncrypted(Session &session, const QJsonObject &frame);

    WebSocketHub &_hub;
    MessageLog &_log;
};

} // namespace korvelin::devservice
