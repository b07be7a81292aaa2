#pragma once
// End-to-end messages: "encrypted_message" {destinationUser, message, messageType} goes to every
// session of the recipient as "encrypted_message" {from, message, messageType, id, timestamp},
// or is kept in memory for the recipient's catch-up when none is online. The sender gets
// "message_ack" {serverId, originalId, status}: "delivered" when a session of the recipient got
// it, "sent" when it was kept.
//
// The sender is the authenticated connection's user; the payload's own members (a "token", a
// "from") are never passed on. The service sees only the base64 envelope, never a plaintext.

#include "ws_hub.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

namespace korvelin::devservice {

class MessageRelay : public QObject {
    Q_OBJECT
public:
    explicit MessageRelay(WebSocketHub &hub, QObject *parent = nullptr);

    // Messages kept for users that were offline, by lower-case user name, oldest first.
    [[nodiscard]] const QHash<QString, QList<QJsonObject>> &pending() const { return _pending; }

private:
    void onEncrypted(Session &session, const QJsonObject &frame);

    WebSocketHub &_hub;
    QHash<QString, QList<QJsonObject>> _pending;
};

} // namespace korvelin::devservice
