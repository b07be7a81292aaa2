#include "device_notices.h"

#include "log.h"
#include "ws_hub.h"

namespace korvelin::devservice {

DeviceNotices::DeviceNotices(WebSocketHub &hub, QObject *parent) : QObject(parent)
{
    connect(&hub, &WebSocketHub::sessionAuthenticated, this, [this, &hub](Session *session) {
        QSet<QString> &known = _known[session->user()];
        if (known.contains(session->deviceId()))
            return;
        known.insert(session->deviceId());
        QJsonObject notice{{QStringLiteral("contactJid"), hub.accounts().addressOf(session->user())}};
        if (!session->deviceName().isEmpty())
            notice.insert(QStringLiteral("deviceName"), session->deviceName());
        if (!session->platform().isEmpty())
            notice.insert(QStringLiteral("platform"), session->platform());
        int told = 0;
        for (Session *other : hub.sessions().ofUser(session->user())) {
            if (other == session)
                continue;
            WebSocketHub::sendFrame(*other, QStringLiteral("peer_device_added"), notice);
            ++told;
        }
        qCInfo(lcDev).noquote() << QStringLiteral("new device for ") + session->user() + QStringLiteral(", ") +
                                       QString::number(told) + QStringLiteral(" sessions told");
    });
}

} // namespace korvelin::devservice
