#include "message_relay.h"

#include "log.h"

#include <QUuid>

namespace korvelin::devservice {

MessageRelay::MessageRelay(WebSocketHub &hub, QObject *parent) : QObject(parent), _hub(hub)
{
    _hub.setAuthenticatedHandler(QStringLiteral("encrypted_message"),
                                 [this](Session &s, const QJsonObject &f) { onEncrypted(s, f); });
}

void MessageRelay::onEncrypted(Session &session, const QJsonObject &frame)
{
    const QJsonObject p = frame.value(QStringLiteral("payload")).toObject();
    const auto recipient = _hub.accounts().userOfAddress(p.value(QStringLiteral("destinationUser")).toString());
    if (!recipient || !_hub.accounts().exists(*recipient)) {
        WebSocketHub::sendError(session, QStringLiteral("Unknown recipient"));
        return;
    }
    const QJsonValue message = p.value(QStringLiteral("message"));
    if (!message.isString() || message.toString().isEmpty()) {
        WebSocketHub::sendError(session, QStringLiteral("encrypted_message without message"));
        return;
    }
    const QString originalId = frame.value(QStringLiteral("id")).toString();
    const QString serverId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString timestamp = nowIso();

    QJsonObject out{{QStringLiteral("from"), _hub.accounts().addressOf(session.user())},
                    {QStringLiteral("message"), message},
                    {QStringLiteral("messageType"), p.value(QStringLiteral("messageType")).toString(QStringLiteral("normal"))},
                    {QStringLiteral("id"), originalId},
                    {QStringLiteral("timestamp"), timestamp}};

    const QList<Session *> online = _hub.sessions().ofUser(*recipient);
    for (Session *to : online)
        WebSocketHub::sendFrame(*to, QStringLiteral("encrypted_message"), out, originalId);
    if (online.isEmpty()) {
        QJsonObject kept = out;
        kept.insert(QStringLiteral("to"), _hub.accounts().addressOf(*recipient));
        kept.insert(QStringLiteral("serverId"), serverId);
        _pending[*recipient].append(kept);
    }
    const QString status = online.isEmpty() ? QStringLiteral("sent") : QStringLiteral("delivered");
    qCInfo(lcDev).noquote() << QStringLiteral("encrypted_message from ") + session.user() + QStringLiteral(" to ") +
                                   *recipient + QStringLiteral(": ") + status;
    WebSocketHub::sendFrame(session, QStringLiteral("message_ack"),
                            {{QStringLiteral("serverId"), serverId},
                             {QStringLiteral("originalId"), originalId},
                             {QStringLiteral("status"), status}});
}

} // namespace korvelin::devservice
